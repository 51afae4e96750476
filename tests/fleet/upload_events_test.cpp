// The lines an upload process sends its run: every event reads back as it was written.
#include <gtest/gtest.h>

#include <string>

#include "upload_events.h"

namespace {

TEST(UploadEvents, EveryEventReadsBackAsWritten) {
    UploadEvent progress;
    progress.kind = UploadEvent::kProgress;
    progress.percent = 42;
    // Does not fit in 32 bits, whose limit is 4294967295, so a byte count narrowed on the way
    // would come back different.
    progress.bytes = 5000000000ull;
    UploadEvent retry;
    retry.kind = UploadEvent::kRetry;
    retry.retry = 3;
    UploadEvent end;
    end.kind = UploadEvent::kEnd;
    end.outcome = "failed";
    end.code = -65537;
    end.bytes = 1024;
    // Holds a real CR LF, then a backslash followed by the letter n, which must not come back as a
    // line end.
    end.message =
        "Firmware update failed with error code 3. The device reported: Disk\r\nfull \\n\x1b[2J";
    for (const UploadEvent& sent : {UploadEvent(), progress, retry, end}) {
        const std::string line = FormatUploadEvent(sent);
        SCOPED_TRACE(line);
        // A raw line feed from the message would split one event into two lines.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        UploadEvent got;
        ASSERT_TRUE(ParseUploadEvent(line, &got));
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.percent, sent.percent);
        EXPECT_EQ(got.bytes, sent.bytes);
        EXPECT_EQ(got.retry, sent.retry);
        EXPECT_EQ(got.outcome, sent.outcome);
        EXPECT_EQ(got.code, sent.code);
    }
    // The device's words arrive exactly, line ends and backslashes included.
    UploadEvent got;
    ASSERT_TRUE(ParseUploadEvent(FormatUploadEvent(end), &got));
    EXPECT_EQ(got.message, end.message);
    // "progress x 1" has a word where a number belongs; "end updated" stops after the outcome.
    for (const char* line : {"", "hello", "progress", "progress x 1", "end updated", "retry"}) {
        EXPECT_FALSE(ParseUploadEvent(line, &got)) << line;
    }
}

}  // namespace
