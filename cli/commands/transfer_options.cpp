/*
 * Keeps one table of transfer options in which each row can register its option on a command and
 * write its field's value back as text. AddTransferOptions, TransferArguments and
 * TransferOptionNames walk the same table, so they agree on names and order. The text a row writes
 * must be text that its own option accepts, because a child process parses what its parent wrote.
 */
#include "transfer_options.h"

#include <functional>
#include <limits>
#include <string>

#include "command_line.h"

namespace {

struct TransferOption {
    const char* name;
    // Registers the option on a command, bound to its field of the settings.
    std::function<CLI::Option*(CLI::App*, TransferSettings*)> add;
    // The field's value as the option's text.
    std::function<std::string(const TransferSettings&)> text;
};

// A whole decimal number from min to max, kept in the settings where field (called with the
// settings, const or not) finds it. values, when given, names every value the option takes
// ("0|1"), for --help, the manual page and the completion.
template <typename Field>
TransferOption Number(const char* name, Field field, int64_t min, int64_t max, const char* help,
                      const char* values = nullptr) {
    // The lambdas outlive this call, so they copy what they use. name, help and values are copied
    // as pointers and must point to text that lasts as long as the table, as literals do.
    return {name,
            [=](CLI::App* command, TransferSettings* settings) {
                // field has to return a reference, hence the auto& in the rows: the option keeps
                // it and the parse writes through it into the settings. The default shown is the
                // field's value at this moment, so the settings must hold their defaults before
                // registration.
                CLI::Option* option = command->add_option(name, field(*settings), help)
                                          ->transform(DecimalInRange(min, max))
                                          ->capture_default_str();
                // Changes only how the value is shown; the limits still come from min and max.
                return values == nullptr ? option : option->type_name(values);
            },
            [=](const TransferSettings& settings) { return std::to_string(field(settings)); }};
}

// The row of the one option that takes words instead of a number, with its own translation in both
// directions.
TransferOption Timer() {
    const char* name = "--retransmit";
    return {name,
            [=](CLI::App* command, TransferSettings* settings) {
                return command
                    ->add_option(name, settings->options.retransmit,
                                 "When to send again: fixed (after each --timeout-ms) or adaptive "
                                 "(after the measured round trip, for links that lose packets)")
                    ->transform(CLI::Validator(
                        [](std::string& text) -> std::string {
                            if (text == "fixed" || text == "adaptive") {
                                // The word is replaced by the number that goes into the field, so
                                // "adaptive" is stored as 1. That number must equal
                                // TFTP_RETRANSMIT_ADAPTIVE, or the text written back below would
                                // name the other timer. An empty return accepts the value; a text
                                // refuses it with that message.
                                text = text == "fixed" ? "0" : "1";
                                return std::string();
                            }
                            return "\"" + text +
                                   "\" is not a retransmission timer; write adaptive or fixed";
                        },
                        ""))
                    ->type_name("adaptive|fixed")
                    ->default_str("fixed");
            },
            [](const TransferSettings& settings) -> std::string {
                return settings.options.retransmit == TFTP_RETRANSMIT_ADAPTIVE ? "adaptive"
                                                                               : "fixed";
            }};
}

const std::vector<TransferOption>& Options() {
    // Built on the first call and then kept. The order of the rows is the order of registration,
    // of forwarding and of the names.
    static const std::vector<TransferOption> options = {
        Number(
            "--timeout-ms", [](auto& s) -> auto& { return s.timeout_ms; }, 1,
            std::numeric_limits<int32_t>::max(), "Wait for each answer, in milliseconds"),
        Number(
            "--retries", [](auto& s) -> auto& { return s.retries; }, 1,
            std::numeric_limits<int16_t>::max(), "Time-outs in a row before giving up"),
        Timer(),
        Number(
            "--windowsize", [](auto& s) -> auto& { return s.options.window_size; }, 1, 65535,
            "Blocks sent before an acknowledgement, if the server agrees (RFC 7440)"),
        Number(
            "--blksize", [](auto& s) -> auto& { return s.options.block_size; },
            TFTP_SMALLEST_BLOCK_SIZE, TFTP_LARGEST_BLOCK_SIZE,
            "Bytes in a block, if the server agrees (RFC 2348)"),
        Number(
            "--rollover", [](auto& s) -> auto& { return s.options.rollover_to; }, 0, 1,
            "The number the block after 65535 gets: 1 (the devices') or 0 (most servers')", "0|1"),
    };
    return options;
}

}  // namespace

void AddTransferOptions(CLI::App* command, TransferSettings* settings) {
    for (const TransferOption& option : Options()) {
        // A group of their own: --help and the manual page show them apart from the command's.
        option.add(command, settings)->group(kTransferOptionsGroup);
    }
}

std::vector<std::string> TransferArguments(const TransferSettings& settings) {
    std::vector<std::string> arguments;
    for (const TransferOption& option : Options()) {
        // Every option is written, even one left at its default, so the receiving process does not
        // depend on defaults of its own. Retries of 5 give the two words "--retries" and "5".
        arguments.push_back(option.name);
        arguments.push_back(option.text(settings));
    }
    return arguments;
}

std::vector<std::string> TransferOptionNames() {
    std::vector<std::string> names;
    for (const TransferOption& option : Options()) {
        names.push_back(option.name);
    }
    return names;
}
