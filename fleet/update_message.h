// How the fleet words the end of an update, the same for one device and for many.
#pragma once

#include <string>

#include "firmware_update.h"

// The window's message for report; when the device ended the upload with an ERROR, its own
// words follow (the window gives the code only), and where the block numbering after 65535 is
// the likely cause, the --rollover to try. Call right after the update, while the module still
// holds the device's message.
std::string UpdateMessage(const UpdateReport& report);
