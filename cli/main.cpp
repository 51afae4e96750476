// vennic-cli: the updater's command-line front end, for scripts and machines without a display.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_line.h"
#include "program_commands.h"
#include "program_messages.h"
#include "utf8_arguments.h"

// Parses the arguments against the command table, checks the result as a whole, and runs the
// command that was chosen; its return value is the exit code.
int main(int argc, char** argv) {
    CLI::App app;
    const std::vector<Command> commands = AddProgramCommands(app);
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) {
        // These pointers lead into the strings of args, which must stay unchanged until parsing is
        // done.
        arg_pointers.push_back(arg.data());
    }
    // CLI11 reports help and version requests as exceptions derived from ParseError, so they are
    // caught first; otherwise they would end as usage errors.
    try {
        app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(ProgramMessage(ParsedCommandName(app), e.what()));
    }
    const Command* chosen = nullptr;
    for (const Command& command : commands) {
        if (command.app->parsed()) {
            chosen = &command;
        }
    }
    // This check must report a problem when no command was chosen, since chosen is used below
    // without a test.
    const std::string problem =
        CheckCommandLine(app, chosen != nullptr ? chosen->app : nullptr,
                         chosen != nullptr ? chosen->required : std::vector<CLI::Option*>{});
    if (!problem.empty()) {
        return UsageError(problem);
    }
    return chosen->run();
}
