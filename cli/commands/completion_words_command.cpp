#include "completion_words_command.h"

#include <cstdio>
#include <string>

#include "device_models.h"

namespace {

void PrintOptions(const std::string& command_name, const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& long_name : option->get_lnames()) {
            std::string line = "option " + command_name + " --" + long_name;
            // A flag takes no value and so has no type to show.
            if (option->get_type_size_max() > 0 && !option->get_type_name().empty()) {
                line += " " + option->get_type_name();
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

int PrintCompletionWords(const CLI::App& app) {
    const std::vector<const CLI::App*> commands = ListedCommands(app);
    for (const CLI::App* command : commands) {
        std::printf("command %s\n", command->get_name().c_str());
    }
    PrintOptions(app.get_name(), app);
    for (const CLI::App* command : commands) {
        PrintOptions(command->get_name(), *command);
    }
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        std::printf("model %s\n", kDeviceModels[i].display_name);
    }
    return kExitSuccess;
}

}  // namespace

Command AddCompletionWordsCommand(CLI::App& app) {
    Command command;
    // No group: the command is for the shell, not for the user, and stays out of the help.
    command.app = app.add_subcommand(kCompletionWordsCommand, "")->group("");
    const CLI::App* described = &app;
    command.run = [described] { return PrintCompletionWords(*described); };
    return command;
}
