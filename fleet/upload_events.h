// What an upload process tells the process that started it, one line each on its standard
// output, so that the parent can follow many uploads at once:
//   waiting                        the checks passed; the request is about to go out
//   progress PERCENT BYTES         a block went out (percent -1 when the size is unknown)
//   retry N                        a wait ran out; the last packet goes out again (N from 1)
//   end OUTCOME CODE BYTES TEXT    the update's outcome name, transfer result, bytes sent and
//                                  the message the operator reads (to the end of the line; its
//                                  line ends as \n and \r, a backslash as \\)
#pragma once

#include <cstdint>
#include <string>

struct UploadEvent {
    enum Kind { kWaiting, kProgress, kRetry, kEnd };
    Kind kind = kWaiting;
    int percent = -1;     // kProgress
    uint64_t bytes = 0;   // kProgress, kEnd
    int retry = 0;        // kRetry
    std::string outcome;  // kEnd
    int code = 0;         // kEnd
    std::string message;  // kEnd; one line
};

// The line for event, without its line end.
std::string FormatUploadEvent(const UploadEvent& event);

// Reads one line (without its line end); false for anything that is not an event.
bool ParseUploadEvent(const std::string& line, UploadEvent* event);
