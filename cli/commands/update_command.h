// The update subcommand: the window's firmware update without a window.
#pragma once

#include <CLI/CLI.hpp>

#include "command_line.h"

// Registers update on app. Its run returns 0 when the device took the image and 1 for every
// failure, with the update's own message on stderr.
Command AddUpdateCommand(CLI::App& app);
