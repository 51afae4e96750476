// vennic-cli's manual page, made from the command table that the program parses with: the
// page's prose is a roff template; its synopsis, its commands and their options are written from
// the table, so the page lists every option that --help lists, with the same words.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_line.h"

// The template with these lines replaced (each marker a line of its own):
//   @SYNOPSIS@         a line for each command a user types, with its required options
//   @PROGRAM_OPTIONS@  the program's own options (--help, --version)
//   @COMMANDS@         a subsection for each command: what it does, then its options
//   @OPTION_GROUPS@    a section for each named group of options (such as the transfer
//                      options that several commands share), listed once
// and "@VERSION@" and "@DATE@" replaced wherever they stand. commands are those of app.
std::string ManualPage(const CLI::App& app, const std::vector<Command>& commands,
                       const std::string& page_template, const std::string& date);

// text as roff prints it literally in running text: backslashes, and hyphens as the minus signs
// that a command line needs, so that "--file" can be typed as the page shows it.
std::string RoffText(const std::string& text);
