// Running vennic-cli as a separate process, the way scripts do. Linux only.
#pragma once

#include <string>
#include <vector>

struct CliRun {
    int exit_code = -1;  // 124 when the run was stopped for taking too long
    std::string out;
    std::string err;
    std::string output() const { return out + err; }
    // Lines printed on both streams together.
    long LineCount() const;
};

std::string ShellQuote(const std::string& text);

// Runs program with args, a command-line tail already quoted for the shell, with no input.
// A run that hangs is stopped after timeout_seconds, so a hang fails the test instead of
// stopping it.
CliRun RunCliLine(const std::string& program, const std::string& args, int timeout_seconds = 60);
// The same, with each argument quoted here.
CliRun RunCli(const std::string& program, const std::vector<std::string>& args,
              int timeout_seconds = 60);
