// The put and get subcommands: plain transfers to and from a TFTP server.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

// Exit codes shared by every subcommand.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The options every subcommand that talks to a device shares, with their defaults and limits.
void AddDeviceOptions(CLI::App* command, std::string* address, int32_t* timeout_ms,
                      int16_t* retries);

// Registers put and get on app; when one of them runs, its exit code goes to *exit_code.
void AddTransferCommands(CLI::App& app, int* exit_code);
