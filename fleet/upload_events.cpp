/*
 * Turns upload events into single lines of text and back. Blanks separate the fields, and the free
 * text of an end event comes last, so it may hold blanks while the outcome before it may not. The
 * escaping and its reversal mirror each other, as do the formatter and the parser, so a change to
 * one needs the same change in the other.
 */
#include "upload_events.h"

#include <sstream>

namespace {

// The message ends the line, so its own line ends travel as "\n" and "\r" (and a backslash
// as "\\"): the report gets the device's words exactly.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line;
}

std::string FromOneLine(const std::string& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            text += line[i];
            continue;
        }
        // Consuming the pair in one pass keeps it whole: a backslash followed by the letter n
        // travels as \\n and comes back as those two characters, not as a line end.
        const char escaped = line[++i];
        text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
    }
    return text;
}

}  // namespace

std::string FormatUploadEvent(const UploadEvent& event) {
    switch (event.kind) {
        case UploadEvent::kProgress:
            return "progress " + std::to_string(event.percent) + " " + std::to_string(event.bytes);
        case UploadEvent::kRetry:
            return "retry " + std::to_string(event.retry);
        case UploadEvent::kEnd:
            return "end " + event.outcome + " " + std::to_string(event.code) + " " +
                   std::to_string(event.bytes) + " " + OneLine(event.message);
        case UploadEvent::kWaiting:
        default:
            return "waiting";
    }
}

bool ParseUploadEvent(const std::string& line, UploadEvent* event) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    // Filled apart from *event, which stays untouched whenever the result is false.
    UploadEvent parsed;
    if (kind == "waiting") {
        parsed.kind = UploadEvent::kWaiting;
    } else if (kind == "progress") {
        parsed.kind = UploadEvent::kProgress;
        in >> parsed.percent >> parsed.bytes;
    } else if (kind == "retry") {
        parsed.kind = UploadEvent::kRetry;
        in >> parsed.retry;
    } else if (kind == "end") {
        parsed.kind = UploadEvent::kEnd;
        in >> parsed.outcome >> parsed.code >> parsed.bytes;
        // Checked before the message is read, because an empty message makes getline fail and is
        // still valid.
        if (in.fail()) {
            return false;
        }
        // Exactly one character is dropped, so blanks that begin the message survive.
        in.get();  // the blank before the message
        std::string message;
        std::getline(in, message);
        parsed.message = FromOneLine(message);
        *event = parsed;
        return true;
    } else {
        return false;
    }
    if (in.fail()) {
        return false;
    }
    *event = parsed;
    return true;
}
