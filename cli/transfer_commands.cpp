#include "transfer_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "device_address.h"
#include "progress_bar.h"
#include "tftp.h"

namespace {

struct TransferOptions {
    std::string address;
    std::string file;
    std::string remote;
    int32_t timeout_ms = 1000;
    int16_t retries = 15;
};

uint64_t FileSize(const std::string& utf8_path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(utf8_path), error);
    return error ? 0 : size;
}

int Run(const TransferOptions& o, bool upload) {
    const DeviceAddress address = SplitDeviceAddress(o.address);
    if (address.host.empty()) {
        std::fprintf(stderr, "vennic-cli: the address names no host: \"%s\"\n", o.address.c_str());
        return kExitUsage;
    }
    tftp_set_port(address.port);
    if (!tftp_net_started) {
        net_startup();
        tftp_net_started = 1;
    }
    // The module would wait out every retry on a name that does not resolve; say so at once.
    if (net_resolve(address.host.c_str(), 0) == 0xFFFFFFFFu) {
        std::fprintf(stderr, "vennic-cli: cannot resolve host \"%s\"\n", address.host.c_str());
        return kExitFailure;
    }
    std::string remote = o.remote;
    if (remote.empty()) {
        // The module splits only at a backslash or a colon; here the folders go too.
        remote = std::filesystem::u8path(o.file).filename().u8string();
    }
    int result;
    {
        ProgressBar bar(upload ? FileSize(o.file) : 0);
        result = upload ? tftp_put(address.host.c_str(), o.file.c_str(), remote.c_str(),
                                   ProgressBar::Callback, o.timeout_ms, o.retries, &bar)
                        : tftp_get(address.host.c_str(), o.file.c_str(), remote.c_str(),
                                   ProgressBar::Callback, o.timeout_ms, o.retries, &bar);
    }
    if (result == TFTP_OK) {
        return kExitSuccess;
    }
    std::fprintf(stderr, "vennic-cli: %s failed: %s (result %d)\n", upload ? "upload" : "download",
                 tftp_result_text(result), result);
    return kExitFailure;
}

}  // namespace

void AddDeviceOptions(CLI::App* command, std::string* address, int32_t* timeout_ms,
                      int16_t* retries) {
    command->add_option("--address", *address, "Device address: HOST or HOST:PORT (port 69)")
        ->required();
    command->add_option("--timeout-ms", *timeout_ms, "Wait for each answer, in milliseconds")
        ->check(CLI::Range(1, 2147483647))
        ->capture_default_str();
    command->add_option("--retries", *retries, "Time-outs in a row before giving up")
        ->check(CLI::Range(1, 32767))
        ->capture_default_str();
}

void AddTransferCommands(CLI::App& app, int* exit_code) {
    auto put_options = std::make_shared<TransferOptions>();
    CLI::App* put = app.add_subcommand("put", "Upload a file to a TFTP server");
    AddDeviceOptions(put, &put_options->address, &put_options->timeout_ms, &put_options->retries);
    put->add_option("--file", put_options->file, "Local file to send")->required();
    put->add_option("--remote", put_options->remote,
                    "File name on the server (default: the local file's name)");
    put->callback([put_options, exit_code] { *exit_code = Run(*put_options, true); });

    auto get_options = std::make_shared<TransferOptions>();
    CLI::App* get = app.add_subcommand("get", "Download a file from a TFTP server");
    AddDeviceOptions(get, &get_options->address, &get_options->timeout_ms, &get_options->retries);
    get->add_option("--remote", get_options->remote, "File name on the server")->required();
    get->add_option("--file", get_options->file, "Local file to write")->required();
    get->callback([get_options, exit_code] { *exit_code = Run(*get_options, false); });
}
