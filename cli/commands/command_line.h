// What vennic-cli says about a command line it cannot follow: each message names what was typed
// and what is wrong with it (with the nearest command or option to a mistyped one), prefixed as
// program_messages.h says, and the exit code is kExitUsage.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Exit codes shared by every subcommand: 0 done; 1 the command ran and a check of its values, the
// name lookup or the transfer failed; 2 the command line itself was not understood, and nothing
// was read or sent.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What an option's value is, as --help and the manual page show it after the option's name. The
// shell completion of vennic-cli offers *.bin images, files, folders or the models' names by
// these.
constexpr const char* kFirmwareValue = "FIRMWARE";
constexpr const char* kFileValue = "FILE";
constexpr const char* kReportValue = "REPORT";
constexpr const char* kFolderValue = "DIR";
constexpr const char* kModelValue = "MODEL";
constexpr const char* kAddressValue = "ADDRESS";

// One subcommand as main runs it: only after the whole command line was understood.
struct Command {
    CLI::App* app = nullptr;
    std::vector<CLI::Option*> required;
    std::function<int()> run;  // returns the exit code
};

// The commands a user types (those --help lists), in their order.
std::vector<const CLI::App*> ListedCommands(const CLI::App& app);

// Accepts only whole decimal numbers from min to max (leading zeros decimal, no sign, no "0x") and
// hands the number on without leading zeros, so that no later reader takes it for octal.
CLI::Validator DecimalInRange(int64_t min, int64_t max);

// Accepts the display name of a device model, letter case ignored, and no name at all (which the
// update's checks answer as the window does); any other name is refused with the names of the
// models, as vennic-cli models lists them.
CLI::Validator DeviceModelName();

// Marks an option as required in its help text. Whether it was given is checked by
// CheckCommandLine, after the unknown words, so that a misspelt option is named first.
CLI::Option* MarkRequired(CLI::Option* option);

// After a parse that let unknown words through: the first unknown command, option or argument,
// else the first required option missing. Returns an empty string when all is well, else the
// message to print.
std::string CheckCommandLine(const CLI::App& app, const CLI::App* command,
                             const std::vector<CLI::Option*>& required);

// The name of the command that the parse reached ("update"), or an empty string when it reached
// none; for the prefix of a message about the command line.
std::string ParsedCommandName(const CLI::App& app);

// Prints message and the hint to --help on stderr and returns kExitUsage.
int UsageError(const std::string& message);
