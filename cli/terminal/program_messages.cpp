/*
 * Words the messages and writes them through one helper, which escapes the whole line after the
 * prefix is joined, so the command name is escaped as well as the text.
 */
#include "program_messages.h"

#include <cstdio>

#include "terminal_text.h"

namespace {

void PrintVisibleLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", VisibleText(text).c_str());
}

}  // namespace

std::string ProgramMessage(const std::string& command, const std::string& text) {
    return (command.empty() ? std::string("vennic-cli: ") : "vennic-cli " + command + ": ") + text;
}

void PrintProgramMessage(const std::string& command, const std::string& text) {
    PrintVisibleLine(ProgramMessage(command, text));
}

void PrintFinding(const std::string& text) {
    PrintVisibleLine(text);
}
