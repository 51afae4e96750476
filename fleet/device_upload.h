// The child's side of an update of many devices: the process that the fleet starts for one
// device uploads the image that its parent checked, and tells the parent how it goes, one event
// a line on its standard output (upload_events.h). The parent's side is device_uploads.h.
#pragma once

#include <string>

#include "firmware_update.h"

// The checked image's identity as one word of the child's command line, and back; false when
// text is not such a word.
std::string ImageIdentityText(const tftp_file_identity& identity);
bool ParseImageIdentity(const std::string& text, tftp_file_identity* identity);

// Uploads request's image to its device, if it is still the file described by checked, and
// writes the events on standard output; interruptions are left to the parent. True when the
// device took the image.
bool UploadForParent(UpdateRequest request, const tftp_file_identity& checked);
