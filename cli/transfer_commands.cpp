/*
 * Defines the put and get subcommands and the options for TFTP transfers. AddTransferCommands
 * binds each command's options to a TransferOptions record and stores a run function; parsing
 * fills the record, and run later passes it to Run, which both commands share. Run goes from local
 * checks to the network: the file to upload, the address, the host lookup, then the transfer under
 * a progress bar. On failure it prints the reason on stderr, and it returns an exit code.
 */
#include "transfer_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "firmware_update.h"
#include "progress_bar.h"
#include "tftp.h"
#include "transfer_failure.h"

namespace {

struct TransferOptions {
    std::string address;
    std::string file;
    std::string remote;
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;
    int16_t retries = TFTP_UPDATE_RETRIES;
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
};

// The file to upload is tried before anything is sent, so that a local problem is never
// mistaken for the device's answer. False after printing why.
bool CheckFileToSend(const std::string& path) {
    tftp_local_file_status status = TFTP_LOCAL_FILE_OK;
    // Opened as a trial and closed at once; tftp_put gets the path, not this handle.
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
    std::fprintf(stderr, "vennic-cli: the local file cannot be read: \"%s\" %s\n", path.c_str(),
                 why);
    return false;
}

int Run(const TransferOptions& o, bool upload) {
    if (upload && !CheckFileToSend(o.file)) {
        return kExitFailure;
    }
    // The same checks and messages as the update's, so that one address gives one answer.
    std::string host;
    UpdateReport failure;
    // The lookup runs only when the address passed its check, and failure holds the text of
    // whichever step stopped.
    if (!CheckDeviceAddress(o.address, &host, &failure) || !ResolveDeviceHost(&host, &failure)) {
        std::fprintf(stderr, "%s\n", failure.text.c_str());
        return kExitFailure;
    }
    std::string remote = o.remote;
    // For put without --remote, "images/fw.bin" is sent as "fw.bin". The path is read as UTF-8 and
    // the name goes out as UTF-8.
    if (remote.empty()) {
        // The module splits only at a backslash or a colon; here the folders go too.
        remote = std::filesystem::u8path(o.file).filename().u8string();
    }
    int result;
    // The mode is no argument of tftp_put or tftp_get, so it has to be set before the call.
    tftp_set_retransmit(o.retransmit);
    {
        // The inner block destroys the bar before a failure is printed, so that message begins at
        // the start of a line.
        ProgressBar bar(o.retries, o.retransmit);
        bar.Start();
        result = upload ? tftp_put(host.c_str(), o.file.c_str(), remote.c_str(),
                                   ProgressBar::Callback, o.timeout_ms, o.retries, &bar)
                        : tftp_get(host.c_str(), o.file.c_str(), remote.c_str(),
                                   ProgressBar::Callback, o.timeout_ms, o.retries, &bar);
    }
    if (result == TFTP_OK) {
        return kExitSuccess;
    }
    std::fprintf(stderr, "vennic-cli: %s failed: %s\n", upload ? "upload" : "download",
                 DescribeTransferFailure(result, tftp_last_error_message()).c_str());
    return kExitFailure;
}

}  // namespace

// The pointers are bound as the options' targets, so they must stay valid until the command line
// is parsed.
void AddDeviceOptions(CLI::App* command, std::string* address, int32_t* timeout_ms,
                      int16_t* retries, std::vector<CLI::Option*>* required) {
    required->push_back(MarkRequired(
        command->add_option("--address", *address, "Device address: HOST or HOST:PORT (port 69)")));
    AddTransferOptions(command, timeout_ms, retries);
}

void AddTransferOptions(CLI::App* command, int32_t* timeout_ms, int16_t* retries) {
    // The upper bounds here and below are the largest values int32_t and int16_t hold; zero is
    // refused.
    command->add_option("--timeout-ms", *timeout_ms, "Wait for each answer, in milliseconds")
        ->transform(DecimalInRange(1, 2147483647))
        ->capture_default_str();
    command->add_option("--retries", *retries, "Time-outs in a row before giving up")
        ->transform(DecimalInRange(1, 32767))
        ->capture_default_str();
}

void AddRetransmitOption(CLI::App* command, tftp_retransmit* mode) {
    command
        ->add_option("--retransmit", *mode,
                     "When to send again: fixed (after each --timeout-ms) or adaptive (after the "
                     "measured round trip, for links that lose packets)")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                if (text == "fixed" || text == "adaptive") {
                    // CLI11 converts the rewritten text as a number, so 0 and 1 must stay the
                    // values of the fixed and adaptive modes. An empty return accepts the text;
                    // anything else is the error message.
                    text = text == "fixed" ? "0" : "1";
                    return std::string();
                }
                return "\"" + text + "\" is not a retransmission timer; write adaptive or fixed";
            },
            ""))
        ->type_name("adaptive|fixed")
        ->default_str("fixed");
}

std::vector<Command> AddTransferCommands(CLI::App& app) {
    // Sized in advance: put and get are references into the vector, and adding an element later
    // could move it from under them.
    std::vector<Command> commands(2);

    // The run lambda shares ownership of this record, which the CLI11 options refer to, so it
    // outlives this function.
    auto put_options = std::make_shared<TransferOptions>();
    Command& put = commands[0];
    put.app = app.add_subcommand("put", "Upload a file to a TFTP server");
    AddDeviceOptions(put.app, &put_options->address, &put_options->timeout_ms,
                     &put_options->retries, &put.required);
    AddRetransmitOption(put.app, &put_options->retransmit);
    put.required.push_back(
        MarkRequired(put.app->add_option("--file", put_options->file, "Local file to send")));
    put.app->add_option("--remote", put_options->remote,
                        "File name on the server (default: the local file's name)");
    put.run = [put_options] { return Run(*put_options, true); };

    auto get_options = std::make_shared<TransferOptions>();
    Command& get = commands[1];
    get.app = app.add_subcommand("get", "Download a file from a TFTP server");
    AddDeviceOptions(get.app, &get_options->address, &get_options->timeout_ms,
                     &get_options->retries, &get.required);
    AddRetransmitOption(get.app, &get_options->retransmit);
    get.required.push_back(MarkRequired(
        get.app->add_option("--remote", get_options->remote, "File name on the server")));
    get.required.push_back(
        MarkRequired(get.app->add_option("--file", get_options->file, "Local file to write")));
    get.run = [get_options] { return Run(*get_options, false); };
    return commands;
}
