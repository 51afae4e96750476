/*
 * Carries upload events as single lines of text: FormatUploadEvent writes the kind and then its
 * fields, parted by blanks, and ParseUploadEvent reads them back in the same order. A change to
 * the fields of one must be made in the other.
 */
#include "upload_events.h"

#include <sstream>

std::string FormatUploadEvent(const UploadEvent& event) {
    switch (event.kind) {
        case UploadEvent::kProgress:
            return "progress " + std::to_string(event.percent) + " " + std::to_string(event.bytes);
        case UploadEvent::kRetry:
            return "retry " + std::to_string(event.retry);
        case UploadEvent::kEnd: {
            std::string message = event.message;
            // The message ends the line, so it must not hold a line end of its own.
            for (char& c : message) {
                if (c == '\n' || c == '\r') {
                    c = ' ';
                }
            }
            // The message goes last because it alone may hold blanks; an outcome with a blank
            // would shift the fields after it. Example: "end timed-out 5 1024 No answer".
            return "end " + event.outcome + " " + std::to_string(event.code) + " " +
                   std::to_string(event.bytes) + " " + message;
        }
        case UploadEvent::kWaiting:
        default:
            return "waiting";
    }
}

bool ParseUploadEvent(const std::string& line, UploadEvent* event) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    // Filled aside and copied only on success, so *event is untouched when the line is refused.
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
        // Checked before the message is read, because a missing message is allowed and leaves it
        // empty.
        if (in.fail()) {
            return false;
        }
        in.get();  // the blank before the message
        std::getline(in, parsed.message);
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
