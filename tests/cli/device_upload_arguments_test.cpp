// The command line of an upload process: every transfer option of the update command reaches it
// with its value, and the upload process reads back the same settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_upload_command.h"
#include "transfer_options.h"
#include "update_command.h"

namespace {

// Every option of the update command is either about the whole run or a transfer option, and
// every transfer option reaches each upload process with its value.
TEST(DeviceUploadArguments, ForwardEveryTransferOptionOfTheUpdateCommand) {
    const std::set<std::string> whole_run = {
        "--help",    "--address",         "--addresses-file", "--file",         "--device",
        "--jobs",    "--report",          "--canary",         "--max-failures", "--retry-failed",
        "--dry-run", "--end-with-parent", "--records",        "--force"};
    CLI::App app;
    const Command update = AddUpdateCommand(app);
    std::set<std::string> transfer_options;
    for (const CLI::Option* option : update.app->get_options()) {
        const std::string name = option->get_name();
        if (whole_run.count(name) == 0) {
            transfer_options.insert(name);
        }
    }
    const std::vector<std::string> names = TransferOptionNames();
    EXPECT_EQ(transfer_options, std::set<std::string>(names.begin(), names.end()))
        << "an option of update is neither about the whole run nor forwarded to the uploads";

    // A value other than the default for each, as an operator would type it.
    const std::map<std::string, std::string> typed = {
        {"--timeout-ms", "250"}, {"--retries", "7"},    {"--retransmit", "adaptive"},
        {"--windowsize", "16"},  {"--blksize", "1428"}, {"--rollover", "0"},
    };
    std::vector<std::string> command_line = {"update"};
    for (const std::string& name : names) {
        ASSERT_EQ(typed.count(name), 1u) << name << " has no value in this test";
        command_line.push_back(name);
        command_line.push_back(typed.at(name));
    }
    CLI::App parent;
    TransferSettings given;
    AddTransferOptions(parent.add_subcommand("update"), &given);
    std::vector<std::string> reversed(command_line.rbegin(), command_line.rend());
    ASSERT_NO_THROW(parent.parse(reversed));

    UpdateRequest request;
    request.firmware_path = "fw.bin";
    request.address = "10.0.0.1:6969";
    request.device_name = "Kel Ora NX";
    request.transfer = given;
    const std::vector<std::string> args = DeviceUploadArguments(request, tftp_file_identity());
    ASSERT_EQ(args[0], kDeviceUploadCommand);
    for (const auto& [name, value] : typed) {
        const auto at = std::find(args.begin(), args.end(), name);
        ASSERT_NE(at, args.end()) << name << " is not forwarded";
        ASSERT_NE(at + 1, args.end());
        EXPECT_EQ(*(at + 1), value) << name;
    }

    // The upload process understands what it is given, and reads back the same settings.
    CLI::App child;
    const Command upload = AddDeviceUploadCommand(child);
    reversed.assign(args.rbegin(), args.rend());
    EXPECT_NO_THROW(child.parse(reversed));
    EXPECT_TRUE(upload.app->parsed());
    EXPECT_TRUE(upload.app->remaining().empty());
    CLI::App again;
    TransferSettings read_back;
    AddTransferOptions(again.add_subcommand("x"), &read_back);
    std::vector<std::string> forwarded = TransferArguments(given);
    forwarded.insert(forwarded.begin(), "x");
    reversed.assign(forwarded.rbegin(), forwarded.rend());
    ASSERT_NO_THROW(again.parse(reversed));
    EXPECT_EQ(TransferArguments(read_back), TransferArguments(given));
}

}  // namespace
