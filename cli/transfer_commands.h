// The put and get subcommands: plain transfers to and from a TFTP server.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "tftp.h"

// The options every subcommand that talks to a device shares, with their defaults and limits;
// the address goes to required.
void AddDeviceOptions(CLI::App* command, std::string* address, int32_t* timeout_ms,
                      int16_t* retries, std::vector<CLI::Option*>* required);

// The options of one transfer alone (how long to wait, how often to retry), with their
// defaults and limits.
void AddTransferOptions(CLI::App* command, int32_t* timeout_ms, int16_t* retries);

// --retransmit adaptive|fixed, for every subcommand that talks to a device; fixed unless given.
void AddRetransmitOption(CLI::App* command, tftp_retransmit* mode);

// Registers put and get on app.
std::vector<Command> AddTransferCommands(CLI::App& app);
