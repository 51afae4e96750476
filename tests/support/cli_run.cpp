/*
 * Runs a program through the shell with both streams sent to files in a temporary folder, then
 * collects the files and the exit code; RunCli quotes its arguments and hands over to RunCliLine.
 */
#include "cli_run.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

long CliRun::LineCount() const {
    const std::string all = output();
    // Counts newlines, so a last line without one is not included.
    return static_cast<long>(std::count(all.begin(), all.end(), '\n'));
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so it closes, escapes and
        // reopens: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CliRun RunCliLine(const std::string& program, const std::string& args, int timeout_seconds) {
    TempDir dir;
    const std::string command = "timeout " + std::to_string(timeout_seconds) + " " +
                                ShellQuote(program) + " " + args + " >" +
                                ShellQuote((dir.path() / "out").string()) + " 2>" +
                                ShellQuote((dir.path() / "err").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    CliRun run;
    // Stays -1 when the shell itself was ended by a signal.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The files must be read before dir goes out of scope and deletes them.
    run.out = ReadText(dir.path() / "out");
    run.err = ReadText(dir.path() / "err");
    return run;
}

CliRun RunCli(const std::string& program, const std::vector<std::string>& args,
              int timeout_seconds) {
    std::string line;
    for (const std::string& arg : args) {
        line += " " + ShellQuote(arg);
    }
    return RunCliLine(program, line, timeout_seconds);
}
