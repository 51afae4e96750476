// vennic-cli: the updater's command-line front end, for scripts and machines without a display.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_line.h"
#include "device_upload_command.h"
#include "model_commands.h"
#include "program_messages.h"
#include "transfer_commands.h"
#include "update_command.h"
#include "utf8_arguments.h"
#include "vennic_version.h"

int main(int argc, char** argv) {
    CLI::App app{"Vennic firmware updater: TFTP transfers to and from a device", "vennic-cli"};
    app.set_version_flag("--version", "vennic-cli " VENNIC_VERSION);
    app.require_subcommand(0, 1);
    // Unknown words are let through the parse and named by CheckCommandLine, before any
    // complaint about a missing option, which is what a typing mistake usually causes.
    app.allow_extras();
    std::vector<Command> commands = AddTransferCommands(app);
    commands.push_back(AddUpdateCommand(app));
    const std::vector<Command> model_commands = AddModelCommands(app);
    commands.insert(commands.end(), model_commands.begin(), model_commands.end());
    commands.push_back(AddDeviceUploadCommand(app));
    for (Command& command : commands) {
        command.app->allow_extras();
    }
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) {
        arg_pointers.push_back(arg.data());
    }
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
    const std::string problem =
        CheckCommandLine(app, chosen != nullptr ? chosen->app : nullptr,
                         chosen != nullptr ? chosen->required : std::vector<CLI::Option*>{});
    if (!problem.empty()) {
        return UsageError(problem);
    }
    return chosen->run();
}
