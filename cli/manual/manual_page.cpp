/*
 * Builds the manual page by walking the template line by line and putting generated roff in place
 * of the marker lines. Each generator reads the CLI11 objects for names, descriptions and groups;
 * the command table adds which options are required. Options in CLI11's default group are printed
 * under their command, while those in a named group are printed once in a section of their own
 * that the command's text points to. Plain text goes through RoffText before font escapes are
 * added, because escaping afterwards would break them.
 */
#include "manual_page.h"

#include <algorithm>
#include <sstream>

#include "vennic_version.h"

namespace {

// The group CLI11 puts an option in unless it is told otherwise.
constexpr const char* kDefaultGroup = "Options";

std::string Bold(const std::string& text) {
    // "--file" becomes "\fB\-\-file\fR"; the closing \fR returns to the roman font for whatever
    // follows.
    return "\\fB" + RoffText(text) + "\\fR";
}

std::string Italic(const std::string& text) {
    return "\\fI" + RoffText(text) + "\\fR";
}

// A line of running text: one that begins with a dot or an apostrophe would be a request.
std::string TextLine(const std::string& text) {
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) {
        return "\\&" + text + "\n";
    }
    return text + "\n";
}

std::string Sentence(std::string text) {
    // Empty text stays empty, so a missing description does not turn into a lone full stop.
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // Steps over the inserted text, so a replacement that contains from is not replaced again
        // without end. from must not be empty, since it would then match at every position.
        at += to.size();
    }
    return text;
}

// text in capitals, or in small letters.
std::string InCase(std::string text, bool upper) {
    for (char& c : text) {
        // Only ASCII letters change; other bytes, such as those of UTF-8 characters, pass through
        // as they are.
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool TakesValue(const CLI::Option& option) {
    // A plain flag has a maximum type size of 0 in CLI11, so no value name is shown after it.
    return option.get_type_size_max() > 0;
}

// "\fB\-h\fR, \fB\-\-help\fR" or "\fB\-\-file\fR \fIFIRMWARE\fR": the option as one types it.
std::string OptionHead(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const std::string& name : option.get_snames()) {
        names.push_back(Bold("-" + name));
    }
    for (const std::string& name : option.get_lnames()) {
        names.push_back(Bold("--" + name));
    }
    std::string head;
    for (const std::string& name : names) {
        head += (head.empty() ? "" : ", ") + name;
    }
    if (TakesValue(option) && !option.get_type_name().empty()) {
        head += " " + Italic(option.get_type_name());
    }
    return head;
}

std::string OptionItem(const CLI::Option& option) {
    std::string text = Sentence(option.get_description());
    if (!option.get_default_str().empty()) {
        text += " Default: " + option.get_default_str() + ".";
    }
    // .TP takes the next line as the tag and the one after it as the indented text, so the head
    // and the description must each be exactly one line.
    return ".TP\n" + TextLine(OptionHead(option)) + TextLine(RoffText(text));
}

// The options of command in group, the help flag left out: every command has it, and the
// program's own options describe it once.
std::vector<const CLI::Option*> OptionsIn(const CLI::App& command, const std::string& group) {
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* option : command.get_options()) {
        if (option != command.get_help_ptr() && option->get_group() == group) {
            options.push_back(option);
        }
    }
    return options;
}

// The named groups of the commands' options, in the order they first appear.
std::vector<std::string> OptionGroups(const std::vector<const CLI::App*>& commands) {
    std::vector<std::string> groups;
    for (const CLI::App* command : commands) {
        for (const CLI::Option* option : command->get_options()) {
            const std::string& group = option->get_group();
            // CLI11 hides options whose group is empty, so they get no section here either.
            if (!group.empty() && group != kDefaultGroup &&
                std::find(groups.begin(), groups.end(), group) == groups.end()) {
                groups.push_back(group);
            }
        }
    }
    return groups;
}

std::vector<const CLI::App*> CommandsWithGroup(const std::vector<const CLI::App*>& commands,
                                               const std::string& group) {
    std::vector<const CLI::App*> with;
    for (const CLI::App* command : commands) {
        // Asking OptionsIn leaves the help flag out of account, so a command is not listed for a
        // group in which it has nothing else.
        if (!OptionsIn(*command, group).empty()) {
            with.push_back(command);
        }
    }
    return with;
}

// "\fBput\fR, \fBget\fR and \fBupdate\fR"
std::string CommandNames(const std::vector<const CLI::App*>& commands) {
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i) {
        // The first name is tested first, so a single command gets no joining word. Three give "a,
        // b and c".
        names += (i == 0                     ? ""
                  : i + 1 == commands.size() ? " and "
                                             : ", ") +
                 Bold(commands[i]->get_name());
    }
    return names;
}

const Command* FindCommand(const std::vector<Command>& commands, const CLI::App* app) {
    for (const Command& command : commands) {
        if (command.app == app) {
            return &command;
        }
    }
    return nullptr;
}

std::string Synopsis(const CLI::App& app, const std::vector<Command>& commands) {
    std::string text;
    std::string own = Bold(app.get_name());
    for (const CLI::Option* option : app.get_options()) {
        own += " [" + OptionHead(*option) + "]";
    }
    // .br ends the line; without it roff would run the synopsis lines together into one paragraph.
    text += TextLine(own) + ".br\n";
    for (const CLI::App* listed : ListedCommands(app)) {
        std::string line = Bold(app.get_name() + " " + listed->get_name());
        const Command* command = FindCommand(commands, listed);
        if (command != nullptr) {
            for (const CLI::Option* option : command->required) {
                line += " " + OptionHead(*option);
            }
        }
        // The 1 stands for the help flag. A command with one required option and --help has 2
        // options, and 2 > 2 is false, so nothing is added; with a third option "[options]"
        // appears. A command that is not in the table counts as having no required options.
        if (listed->get_options().size() >
            (command != nullptr ? command->required.size() : 0) + 1) {
            line += " [" + Italic("options") + "]";
        }
        text += TextLine(line) + ".br\n";
    }
    return text;
}

std::string ProgramOptions(const CLI::App& app) {
    std::string text;
    // Goes through all options and not through OptionsIn, which would drop --help; this is the one
    // place that describes it.
    for (const CLI::Option* option : app.get_options()) {
        text += OptionItem(*option);
    }
    return text;
}

std::string Commands(const CLI::App& app) {
    const std::vector<const CLI::App*> listed = ListedCommands(app);
    std::string text;
    for (const CLI::App* command : listed) {
        text += ".SS " + command->get_name() + "\n";
        text += TextLine(RoffText(Sentence(command->get_description())));
        for (const CLI::Option* option : OptionsIn(*command, kDefaultGroup)) {
            text += OptionItem(*option);
        }
        for (const std::string& group : OptionGroups({command})) {
            // The capitals must match the heading that GroupSections writes, as both come from
            // InCase on the same group name.
            text +=
                ".PP\n" + TextLine(Bold(command->get_name()) + " also takes the " +
                                   InCase(group, false) + " (" + InCase(group, true) + ", below).");
        }
    }
    return text;
}

std::string GroupSections(const CLI::App& app) {
    const std::vector<const CLI::App*> listed = ListedCommands(app);
    std::string text;
    for (const std::string& group : OptionGroups(listed)) {
        const std::vector<const CLI::App*> with = CommandsWithGroup(listed, group);
        text += ".SH " + InCase(group, true) + "\n";
        text += TextLine("Taken by " + CommandNames(with) + ".");
        // Each option once, though several commands take it.
        std::vector<std::string> listed_names;
        for (const CLI::App* command : with) {
            for (const CLI::Option* option : OptionsIn(*command, group)) {
                // Options are told apart by name, so the description and default printed are those
                // of the first command that takes the option.
                if (std::find(listed_names.begin(), listed_names.end(), option->get_name()) ==
                    listed_names.end()) {
                    listed_names.push_back(option->get_name());
                    text += OptionItem(*option);
                }
            }
        }
    }
    return text;
}

}  // namespace

// Works in one pass over the characters, so the backslashes it adds are not escaped again: "a-b\c"
// becomes "a\-b\ec". Applying it twice would spoil the text.
std::string RoffText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ManualPage(const CLI::App& app, const std::vector<Command>& commands,
                       const std::string& page_template, const std::string& date) {
    std::istringstream lines(page_template);
    std::string page;
    for (std::string line; std::getline(lines, line);) {
        // A marker counts only when it is the entire line; with even a trailing blank the line is
        // copied as ordinary text.
        if (line == "@SYNOPSIS@") {
            page += Synopsis(app, commands);
        } else if (line == "@PROGRAM_OPTIONS@") {
            page += ProgramOptions(app);
        } else if (line == "@COMMANDS@") {
            page += Commands(app);
        } else if (line == "@OPTION_GROUPS@") {
            page += GroupSections(app);
        } else {
            // getline drops the line end, so it is put back here; the page therefore ends with one
            // even if the template does not.
            page +=
                ReplaceAll(ReplaceAll(line, "@VERSION@", VENNIC_VERSION), "@DATE@", date) + "\n";
        }
    }
    return page;
}
