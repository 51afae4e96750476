/*
 * Turns a command line that cannot be followed into one message for stderr and the usage exit
 * code. The validators do their part during the parse, judging one value at a time.
 * CheckCommandLine comes after it and looks at the words the parser left over, then at the options
 * marked required, and returns only the first problem it meets. Guesses at a mistyped name rest on
 * an edit distance, with a limit of two edits for commands and options alike. UsageError prints
 * the message and gives the caller its exit code.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>

#include "decimal_text.h"
#include "device_models.h"
#include "program_messages.h"
#include "terminal_text.h"

namespace {

// Edits (insert, delete, replace, swap of neighbours) between a and b, to name the command or
// option that a mistyped word was meant to be.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i characters of a and the first j of b; the extra
    // row and column stand for an empty prefix, so empty strings need no case of their own.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two: for "udpate" and "update",
            // d[3][3] becomes d[1][1] + 1 = 1. The tests on i and j come first because the others
            // look two places back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string CommandList(const CLI::App& app) {
    std::string list;
    const std::vector<const CLI::App*> commands = ListedCommands(app);
    for (size_t i = 0; i < commands.size(); ++i) {
        // The first name is tested before the last, so a single command gets no separator; three
        // read "a, b or c".
        list += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
    }
    return list;
}

// The most edits by which a mistyped name may differ from the one it is taken for.
constexpr size_t kMistypedEdits = 2;

std::string UnknownCommand(const CLI::App& app, const std::string& word) {
    const std::string message = "unknown command \"" + word + "\"";
    // The first listed command within the limit is named, even if a later one is closer.
    for (const CLI::App* command : ListedCommands(app)) {
        if (EditDistance(word, command->get_name()) <= kMistypedEdits) {
            return ProgramMessage("", message + "; did you mean \"" + command->get_name() + "\"?");
        }
    }
    return ProgramMessage("", message + "; the commands are " + CommandList(app));
}

// The long option of command that word was meant to be: the closest within a few edits
// ("--adress" is "--address"), else one that word begins ("--timeout" is "--timeout-ms"); an
// empty string when none is. A value joined with "=" is not part of the name.
std::string NearestOption(const CLI::App& command, const std::string& word) {
    // Without a "=", find gives npos and substr keeps the whole word.
    const std::string typed = word.substr(0, word.find('='));
    std::string nearest;
    std::string begun;
    // Starts one above the limit, so the strict comparison below admits two edits at most and
    // keeps the earlier of two equally close names.
    size_t fewest = kMistypedEdits + 1;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& long_name : option->get_lnames()) {
            const std::string name = "--" + long_name;
            const size_t edits = EditDistance(typed, name);
            if (edits < fewest) {
                fewest = edits;
                nearest = name;
            }
            // At least two characters must follow the dashes before a beginning counts. This
            // catches "--timeout", which is three edits away from "--timeout-ms".
            if (begun.empty() && typed.size() > 3 && name.compare(0, typed.size(), typed) == 0) {
                begun = name;
            }
        }
    }
    return nearest.empty() ? begun : nearest;
}

std::string UnknownWord(const CLI::App& command, const std::string& where,
                        const std::string& word) {
    if (word.empty() || word[0] != '-') {
        return ProgramMessage(where, "unexpected argument \"" + word + "\"");
    }
    std::string message = "unknown option \"" + word + "\"";
    const std::string nearest = NearestOption(command, word);
    if (!nearest.empty()) {
        message += "; did you mean " + nearest + "?";
    }
    return ProgramMessage(where, message);
}

}  // namespace

std::vector<const CLI::App*> ListedCommands(const CLI::App& app) {
    // Those in no group are vennic-cli's own, for its children and its shell completion.
    return app.get_subcommands(
        [](const CLI::App* command) { return !command->get_group().empty(); });
}

CLI::Validator DecimalInRange(int64_t min, int64_t max) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    // An empty string returned accepts the value; any other is the error text. The lambda holds
    // copies because it runs after this function has returned.
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            if (text.empty()) {
                return "a number from " + range + " is needed";
            }
            // Tested before the digits, which would refuse the "x" with a less helpful message.
            if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
                return "\"" + text + "\" is hexadecimal; write the number in decimal (" + range +
                       ")";
            }
            if (!std::all_of(text.begin(), text.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return "\"" + text + "\" is not a whole number in decimal digits (" + range + ")";
            }
            int64_t value = 0;
            // value is compared with min only once the digits have been read.
            if (!ParseDecimalDigits(text, max, &value) || value < min) {
                return "\"" + text + "\" is out of range; it must be from " + range;
            }
            // text is the parser's own value, so "0100" is handed on as "100".
            text = std::to_string(value);
            return std::string();
        },
        "");
}

CLI::Option* MarkRequired(CLI::Option* option) {
    return option->description(option->get_description() + " (required)");
}

std::string CheckCommandLine(const CLI::App& app, const CLI::App* command,
                             const std::vector<CLI::Option*>& required) {
    const std::vector<std::string> top = app.remaining();
    // Comes before the test for a missing command, so a mistyped command is quoted back instead of
    // being reported as absent.
    if (!top.empty()) {
        if (top[0].empty() || top[0][0] != '-') {
            return UnknownCommand(app, top[0]);
        }
        return UnknownWord(app, "", top[0]);
    }
    if (command == nullptr) {
        return ProgramMessage("", "a command is needed: " + CommandList(app));
    }
    const std::string where = command->get_name();
    const std::vector<std::string> extra = command->remaining();
    if (!extra.empty()) {
        return UnknownWord(*command, where, extra[0]);
    }
    for (const CLI::Option* option : required) {
        if (option->count() == 0) {
            return ProgramMessage(where, option->get_name() + " is required");
        }
    }
    return std::string();
}

CLI::Validator DeviceModelName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // No name at all is the window's "no model chosen", which the update's checks answer.
            if (text.empty() || FindDeviceModel(text) != nullptr) {
                return std::string();
            }
            std::string models;
            for (size_t i = 0; i < kDeviceModelCount; ++i) {
                models += (i == 0                       ? ""
                           : i + 1 == kDeviceModelCount ? " and "
                                                        : ", ") +
                          std::string("\"") + kDeviceModels[i].display_name + "\"";
            }
            return "\"" + text + "\" is not a device model; the models are " + models +
                   " (vennic-cli models)";
        },
        "");
}

std::string ParsedCommandName(const CLI::App& app) {
    // The filter accepts everything, so commands in no group, which ListedCommands leaves out, are
    // found too.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->parsed()) {
            return command->get_name();
        }
    }
    return std::string();
}

int UsageError(const std::string& message) {
    // The message may quote typed words, so it is passed as an argument and a "%" in it is not
    // read as a format.
    std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                 VisibleText(message).c_str());
    return kExitUsage;
}
