#include "transfer_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "firmware_update.h"
#include "program_messages.h"
#include "progress_bar.h"
#include "run_interruption.h"
#include "tftp.h"
#include "transfer_failure.h"
#include "transfer_options.h"

namespace {

struct FileTransfer {
    std::string address;
    std::string file;
    std::string remote;
    TransferSettings transfer;
};

constexpr const char* kPut = "put";
constexpr const char* kGet = "get";

// The file to upload is tried before anything is sent, so that a local problem is never
// mistaken for the device's answer. False after printing why.
bool CheckFileToSend(const std::string& path) {
    tftp_local_file_status status = TFTP_LOCAL_FILE_OK;
    FILE* file = tftp_open_local_file(path.c_str(), nullptr, &status);
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    const char* why = "cannot be opened for reading";
    if (status == TFTP_LOCAL_FILE_MISSING) {
        why = "does not exist";
    } else if (status == TFTP_LOCAL_FILE_NOT_REGULAR) {
        why = "is not a regular file (a folder, a device or a pipe)";
    }
    PrintProgramMessage(kPut, "the local file cannot be read: \"" + path + "\" " + why);
    return false;
}

int Run(const FileTransfer& o, bool upload) {
    if (upload && !CheckFileToSend(o.file)) {
        return kExitFailure;
    }
    // The same checks and messages as the update's, so that one address gives one answer.
    std::string host;
    UpdateReport failure;
    if (!CheckDeviceAddress(o.address, &host, &failure) || !ResolveDeviceHost(&host, &failure)) {
        PrintFinding(failure.text);
        return kExitFailure;
    }
    std::string remote = o.remote;
    if (remote.empty()) {
        // The module splits only at a backslash or a colon; here the folders go too.
        remote = std::filesystem::u8path(o.file).filename().u8string();
    }
    int result;
    const TransferSettings& t = o.transfer;
    {
        // Ctrl-C, SIGTERM or a hang-up mid-transfer: a download's temporary file goes, the file at
        // the local path stays as it was, and the exit status is an interrupted run's.
        CatchInterruptions();
        InterruptionWatch watch([] { tftp_remove_temporary_files(); });
        ProgressBar bar(t.retries, t.options.retransmit);
        bar.Start();
        result = tftp_transfer(host.c_str(), o.file.c_str(), remote.c_str(),
                               upload ? TFTP_WRQ : TFTP_RRQ, ProgressBar::Callback, t.timeout_ms,
                               t.retries, &bar, &t.options);
    }
    if (result == TFTP_OK) {
        return kExitSuccess;
    }
    PrintProgramMessage(upload ? kPut : kGet,
                        std::string(upload ? "upload" : "download") + " failed: " +
                            DescribeTransferFailure(result, tftp_last_error_message()));
    return kExitFailure;
}

// The device's address and the transfer's options, which put and get share.
void AddDeviceOptions(CLI::App* command, FileTransfer* o, std::vector<CLI::Option*>* required) {
    required->push_back(MarkRequired(
        command
            ->add_option("--address", o->address,
                         "Device address: HOST, HOST:PORT, [IPV6]:PORT or IPV6 (port 69)")
            ->type_name(kAddressValue)));
    AddTransferOptions(command, &o->transfer);
}

}  // namespace

std::vector<Command> AddTransferCommands(CLI::App& app) {
    std::vector<Command> commands(2);

    auto put_options = std::make_shared<FileTransfer>();
    Command& put = commands[0];
    put.app = app.add_subcommand(kPut, "Upload a file to a TFTP server");
    AddDeviceOptions(put.app, put_options.get(), &put.required);
    put.required.push_back(
        MarkRequired(put.app->add_option("--file", put_options->file, "Local file to send")
                         ->type_name(kFileValue)));
    put.app
        ->add_option("--remote", put_options->remote,
                     "File name on the server (default: the local file's name)")
        ->type_name("NAME");
    put.run = [put_options] { return Run(*put_options, true); };

    auto get_options = std::make_shared<FileTransfer>();
    Command& get = commands[1];
    get.app = app.add_subcommand(kGet, "Download a file from a TFTP server");
    AddDeviceOptions(get.app, get_options.get(), &get.required);
    get.required.push_back(
        MarkRequired(get.app->add_option("--remote", get_options->remote, "File name on the server")
                         ->type_name("NAME")));
    get.required.push_back(
        MarkRequired(get.app->add_option("--file", get_options->file, "Local file to write")
                         ->type_name(kFileValue)));
    get.run = [get_options] { return Run(*get_options, false); };
    return commands;
}
