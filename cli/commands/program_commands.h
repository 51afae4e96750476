// vennic-cli's whole command line as one table: the program's description, its top-level flags
// and every command with its options. The program parses with it, and its manual page and its
// shell completion are made from it, so that neither lists an option the program lacks or
// misses one it has.
#pragma once

#include <CLI/CLI.hpp>

#include <vector>

#include "command_line.h"

// Describes vennic-cli on app and registers its commands, in the order --help lists them.
std::vector<Command> AddProgramCommands(CLI::App& app);
