// vennic-cli: the updater's command-line front end, for scripts and machines without a display.
#include <CLI/CLI.hpp>

#include "transfer_commands.h"
#include "update_command.h"
#include "vennic_version.h"

int main(int argc, char** argv) {
    CLI::App app{"Vennic firmware updater: TFTP transfers to and from a device", "vennic-cli"};
    app.set_version_flag("--version", "vennic-cli " VENNIC_VERSION);
    app.require_subcommand(1);
    int exit_code = kExitSuccess;
    AddTransferCommands(app, &exit_code);
    AddUpdateCommand(app, &exit_code);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints help, the version, or the error
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    return exit_code;
}
