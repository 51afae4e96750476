// vennic-cli: the updater's command-line front end, for scripts and machines without a display.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "transfer_commands.h"
#include "update_command.h"
#include "utf8_arguments.h"
#include "vennic_version.h"

int main(int argc, char** argv) {
    CLI::App app{"Vennic firmware updater: TFTP transfers to and from a device", "vennic-cli"};
    app.set_version_flag("--version", "vennic-cli " VENNIC_VERSION);
    app.require_subcommand(1);
    int exit_code = kExitSuccess;
    AddTransferCommands(app, &exit_code);
    AddUpdateCommand(app, &exit_code);
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    try {
        app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints help, the version, or the error
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    return exit_code;
}
