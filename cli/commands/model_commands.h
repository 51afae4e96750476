// The models and check subcommands: what the updater knows of device models, and which of them
// an image is for, without talking to any device.
#pragma once

#include <CLI/CLI.hpp>

#include <vector>

#include "command_line.h"

// Registers models and check on app. check's run returns 0 when the image carries the named
// model's signature (without --device: any model's), else 1 with the update's message on stderr.
std::vector<Command> AddModelCommands(CLI::App& app);
