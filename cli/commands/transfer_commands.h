// The put and get subcommands: plain transfers to and from a TFTP server.
#pragma once

#include <CLI/CLI.hpp>

#include <vector>

#include "command_line.h"

// Registers put and get on app.
std::vector<Command> AddTransferCommands(CLI::App& app);
