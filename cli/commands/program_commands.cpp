#include "program_commands.h"

#include "completion_words_command.h"
#include "device_upload_command.h"
#include "model_commands.h"
#include "transfer_commands.h"
#include "update_command.h"
#include "vennic_version.h"

std::vector<Command> AddProgramCommands(CLI::App& app) {
    app.name("vennic-cli");
    app.description("Vennic firmware updater: TFTP transfers to and from a device");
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
    commands.push_back(AddCompletionWordsCommand(app));
    for (Command& command : commands) {
        command.app->allow_extras();
    }
    return commands;
}
