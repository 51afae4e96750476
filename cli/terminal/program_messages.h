// What vennic-cli writes on stderr about a run, by one rule:
// - A message of vennic-cli's own (a command line it does not understand, a file it cannot read
//   or write, a transfer of put or get that failed) begins with "vennic-cli COMMAND: ", naming
//   the command that was typed ("vennic-cli update: ", "vennic-cli put: "), or with
//   "vennic-cli: " while no command is known (none given, an unknown one, an option before it).
// - What an update or a check found (a check of its inputs, a device's result) is worded as the
//   window words it, with no prefix ("Communication with the device timed out."), so that one
//   failure reads the same in both front ends, and a script can match it.
// Both go through VisibleText on their way out: they may carry a device's or a file's words.
#pragma once

#include <string>

// "vennic-cli COMMAND: text", or "vennic-cli: text" when command is empty.
std::string ProgramMessage(const std::string& command, const std::string& text);

// Writes ProgramMessage(command, text) on stderr, as a line.
void PrintProgramMessage(const std::string& command, const std::string& text);

// Writes a finding in the window's words on stderr, as a line.
void PrintFinding(const std::string& text);
