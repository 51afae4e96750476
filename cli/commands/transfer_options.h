// The options of one transfer (--timeout-ms, --retries, --retransmit, ...), declared once: every
// command that talks to a device registers them from here, and the update of many devices
// forwards them from here to the process of each upload. A new transfer option is one row in
// transfer_options.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "transfer_settings.h"

// The heading under which --help and the manual page list the transfer options.
constexpr const char* kTransferOptionsGroup = "Transfer options";

// Registers every transfer option on command, parsed into *settings (which must outlive the
// parse), with its default and limits.
void AddTransferOptions(CLI::App* command, TransferSettings* settings);

// The same options as a command line that, parsed by AddTransferOptions, gives settings again.
std::vector<std::string> TransferArguments(const TransferSettings& settings);

// The names of the transfer options ("--timeout-ms", ...), in their order.
std::vector<std::string> TransferOptionNames();
