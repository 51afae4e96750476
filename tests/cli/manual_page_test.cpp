// vennic-cli's manual page against the command table that the program parses with: the page the
// build made lists every command a user types and every one of its options, each where a reader
// looks for it, and an option added to the table reaches the page without a word written for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manual_page.h"
#include "program_commands.h"
#include "transfer_options.h"

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << path;
    return text.str();
}

// The text of the section or subsection whose heading line is heading, up to the next heading
// of either kind; empty when there is none.
std::string Section(const std::string& page, const std::string& heading) {
    const size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t body = start + heading.size() + 2;
    size_t end = page.size();
    for (const char* next : {"\n.SH ", "\n.SS "}) {
        end = std::min(end, page.find(next, body));
    }
    return page.substr(body, end - body);
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The option as the page sets it at the head of its entry: "\fB\-\-file\fR".
std::string Entry(const std::string& long_name) {
    return "\\fB" + RoffText("--" + long_name) + "\\fR";
}

// Checks that page lists every option of every command of app where it belongs: a command's own
// options in its subsection of COMMANDS, a group's (the transfer options) in the group's section,
// which the command's subsection names; the program's own in OPTIONS.
void ExpectEveryOptionIn(const CLI::App& app, const std::string& page) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            EXPECT_NE(Section(page, ".SH OPTIONS").find(Entry(name)), std::string::npos)
                << "--" << name << " of vennic-cli is not in OPTIONS";
        }
    }
    for (const CLI::App* command : ListedCommands(app)) {
        const std::string& name = command->get_name();
        EXPECT_NE(Section(page, ".SH SYNOPSIS").find("vennic\\-cli " + name), std::string::npos)
            << name << " is not in the synopsis";
        const std::string own = Section(page, ".SS " + name);
        ASSERT_FALSE(own.empty()) << name << " has no subsection";
        for (const CLI::Option* option : command->get_options()) {
            if (option == command->get_help_ptr()) {
                continue;
            }
            const bool grouped = option->get_group() != "Options";
            const std::string where =
                grouped ? Section(page, ".SH " + Upper(option->get_group())) : own;
            if (grouped) {
                EXPECT_NE(own.find(Upper(option->get_group())), std::string::npos)
                    << name << "'s subsection does not point to " << option->get_group();
            }
            for (const std::string& long_name : option->get_lnames()) {
                EXPECT_NE(where.find(Entry(long_name)), std::string::npos)
                    << "--" << long_name << " of " << name << " is not in the page"
                    << (grouped ? " under " + option->get_group() : " under " + name);
                EXPECT_NE(where.find(RoffText(option->get_description())), std::string::npos)
                    << "--" << long_name << " of " << name << " lacks --help's words";
            }
        }
    }
}

TEST(ManualPage, TheBuiltPageListsEveryOptionOfTheTable) {
    CLI::App app;
    const std::vector<Command> commands = AddProgramCommands(app);
    const std::string page = ReadFile(VENNIC_CLI_MANUAL_PAGE);
    ASSERT_FALSE(page.empty());
    ExpectEveryOptionIn(app, page);
    // The commands that are vennic-cli's own stay out of the page, as they stay out of --help.
    EXPECT_EQ(page.find("upload\\-to\\-device"), std::string::npos);
    EXPECT_EQ(page.find("completion\\-words"), std::string::npos);
    // Every marker was replaced: the page has no line of the template's own left.
    for (const char* marker : {"\n@SYNOPSIS@", "\n@COMMANDS@", "\n@OPTION_GROUPS@",
                               "\n@PROGRAM_OPTIONS@", "@VERSION@", "@DATE@"}) {
        EXPECT_EQ(page.find(marker), std::string::npos) << marker;
    }
}

TEST(ManualPage, AnOptionAddedToTheTableIsInThePage) {
    CLI::App app;
    const std::vector<Command> commands = AddProgramCommands(app);
    CLI::App* update = app.get_subcommand("update");
    std::string wait;
    std::string margin;
    update->add_option("--wait-after", wait, "Seconds to wait after each device\\reboot")
        ->type_name("N");
    update->add_option("--margin-ms", margin, "A transfer option of the future")
        ->group(kTransferOptionsGroup);
    const std::string page =
        ManualPage(app, commands, ReadFile(VENNIC_CLI_MANUAL_TEMPLATE), "2026-12-16");
    ExpectEveryOptionIn(app, page);
    EXPECT_NE(page.find("\\fB\\-\\-wait\\-after\\fR \\fIN\\fR\nSeconds to wait after each "
                        "device\\ereboot.\n"),
              std::string::npos)
        << page;
}

}  // namespace
