// The update subcommand: the window's firmware update without a window.
#pragma once

#include <CLI/CLI.hpp>

// Registers update on app; when it runs, its exit code goes to *exit_code: 0 when the device
// took the image, 1 for every failure (its message on stderr).
void AddUpdateCommand(CLI::App& app, int* exit_code);
