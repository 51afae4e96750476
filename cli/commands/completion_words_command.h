// What the shell's completion of vennic-cli asks the program itself, so that it always offers
// the commands and options of the program it completes: a command that is not shown in the
// help and prints, one a line,
//   command NAME                  each command a user types, in the help's order
//   option COMMAND --NAME [TYPE]  each option of each such command (COMMAND "vennic-cli" for
//                                 the program's own); TYPE is what --help shows for its value,
//                                 none for a flag: MODEL, FIRMWARE, FILE, a|b|c for a choice...
//   model NAME                    each device model's display name, blanks included
#pragma once

#include <CLI/CLI.hpp>

#include "command_line.h"

constexpr const char* kCompletionWordsCommand = "completion-words";

// Registers the command on app, which it describes; app must outlive the parse.
Command AddCompletionWordsCommand(CLI::App& app);
