// Windowed transfers (RFC 7440), block sizes and the roll-over number against scripted servers
// that speak windowsize: negotiation, losses inside a window, duplicated ACKs, the roll-over
// inside a window, and progress counted by acknowledged bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "tftp.h"
#include "window_server.h"

namespace {

using Event = std::pair<int, int>;

int Record(int event, int value, const char* /*text*/, void* user) {
    static_cast<std::vector<Event>*>(user)->push_back({event, value});
    return 0;
}

int CountOf(const std::vector<Event>& events, int kind) {
    int n = 0;
    for (const auto& e : events) {
        n += e.first == kind;
    }
    return n;
}

struct Settings {
    uint16_t window = 1;
    uint16_t block_size = TFTP_MAX_BLOCK_SIZE;
    uint16_t rollover_to = 1;
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
};

Options WindowOack(uint16_t block_size, const std::string& window) {
    Options o = {{"blksize", std::to_string(block_size)}};
    if (!window.empty()) {
        o.push_back({"windowsize", window});
    }
    return o;
}

// An upload on a clean link sends every block once. Only a window's last block may go twice:
// when the window's ACK takes longer than a round trip (a slow machine), it goes again as the
// probe.
void ExpectEveryBlockOnce(const WindowUploadOutcome& out, uint64_t blocks, uint16_t window) {
    EXPECT_EQ(out.copies.size(), blocks);
    for (const auto& [index, copies] : out.copies) {
        const bool window_end = window > 1 && (index % window == 0 || index == blocks);
        EXPECT_LE(copies, window_end ? 2 : 1) << "block " << index;
    }
}

class WindowTransfer : public ::testing::Test {
protected:
    // The settings of the test's next transfers.
    void Apply(const Settings& s) {
        options_.window_size = s.window;
        options_.block_size = s.block_size;
        options_.rollover_to = s.rollover_to;
        options_.retransmit = s.retransmit;
    }
    int Put(FakeServer& server, const Bytes& content, int32_t timeout_ms = 300,
            int16_t retries = 3) {
        const auto path = dir_.Write("image.bin", content);
        tftp_set_port(server.request_port());
        const int result =
            tftp_transfer("127.0.0.1", path.u8string().c_str(), "KEL-ORA-NX", TFTP_WRQ, Record,
                          timeout_ms, retries, &events_, &options_);
        server.Join();
        return result;
    }
    int Get(FakeServer& server, int32_t timeout_ms = 300, int16_t retries = 3) {
        tftp_set_port(server.request_port());
        const int result =
            tftp_transfer("127.0.0.1", download_path().u8string().c_str(), "image.bin", TFTP_RRQ,
                          Record, timeout_ms, retries, &events_, &options_);
        server.Join();
        return result;
    }
    std::filesystem::path download_path() const { return dir_.path() / "download.bin"; }
    // Applies a window and a timer; the scripted upload server's script agrees to that window.
    WindowUploadScript WindowedUpload(uint16_t window, tftp_retransmit mode) {
        Settings settings{window};
        settings.retransmit = mode;
        Apply(settings);
        WindowUploadScript script;
        script.oack = WindowOack(1024, std::to_string(window));
        script.window = window;
        return script;
    }

    TempDir dir_;
    std::vector<Event> events_;
    tftp_options options_;
};

TEST_F(WindowTransfer, TheRequestAsksForTheWindowOnlyAboveOne) {
    const struct {
        const char* why;
        uint16_t window;
        std::string options;
    } cases[] = {
        {"window 1: the lock-step request, byte for byte", 1,
         std::string("tsize\0"
                     "100\0blksize\0"
                     "1024\0",
                     23)},
        {"window 16 is asked for after the block size", 16,
         std::string("tsize\0"
                     "100\0blksize\0"
                     "1024\0windowsize\0"
                     "16\0",
                     37)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply({c.window});
        FakeServer server;
        server.Start([](FakeServer& s) {
            if (s.ReceiveRequest()) {
                s.Send(ErrorPacket(2, "no"));
            }
        });
        Put(server, PatternBytes(100));
        const Bytes& wrq = server.requests().at(0);
        const std::string head = std::string("\0\2KEL-ORA-NX\0octet\0", 19);
        EXPECT_EQ(std::string(wrq.begin(), wrq.end()), head + c.options);
    }
}

// The OACK decides the window: what it names (up to what was asked), or one block at a time
// when it names none. The flight is always the whole agreed window.
TEST_F(WindowTransfer, TheServersWindowIsTheOneUsed) {
    const struct {
        const char* why;
        std::string oack_window;  // empty: left out of the OACK
        uint16_t used;
    } cases[] = {
        {"the window asked for", "8", 8},
        {"a smaller window", "3", 3},
        {"no windowsize in the OACK: one block at a time", "", 1},
    };
    const Bytes content = PatternBytes(20 * 1024 + 77);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply({8});
        FakeServer server;
        WindowUploadOutcome out;
        WindowUploadScript script;
        script.oack = WindowOack(1024, c.oack_window);
        script.window = c.used;
        server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
        EXPECT_EQ(Put(server, content), TFTP_OK);
        EXPECT_EQ(out.file, content);
        EXPECT_EQ(out.most_in_flight, c.used);
        ExpectEveryBlockOnce(out, 21, c.used);
    }
}

// Both directions refuse a window the transfer cannot use, as they refuse a bad block size.
TEST_F(WindowTransfer, AWindowOfZeroOrAboveTheOneAskedIsRefused) {
    const struct {
        const char* why;
        uint16_t asked;
        const char* oack_window;
        bool upload;
    } cases[] = {
        {"0 in an upload", 8, "0", true},
        {"above the window asked for", 8, "9", true},
        {"a window when none was asked for", 1, "2", true},
        {"a number past 16 bits", 8, "65544", true},
        {"0 in a download", 8, "0", false},
        {"above the window asked for, download", 4, "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply({c.asked});
        FakeServer server;
        server.Start([&](FakeServer& s) {
            if (s.ReceiveRequest()) {
                s.Send(OackPacket(WindowOack(1024, c.oack_window)));
                s.Receive(1000);
            }
        });
        const int result = c.upload ? Put(server, PatternBytes(3000)) : Get(server);
        EXPECT_EQ(result, TFTP_RESULT_BAD_OPTION);
        ASSERT_EQ(server.received().size(), 1u);
        EXPECT_EQ(Opcode(server.received()[0]), TFTP_ERROR);
        EXPECT_EQ(BlockNumber(server.received()[0]), 8);
    }
}

// Losses in an upload window, with both timers: each costs one repair, none a time-out, and none
// fails the upload.
TEST_F(WindowTransfer, LossesInAnUploadWindowCostOneRepairEach) {
    const struct {
        const char* why;
        std::function<bool(uint64_t, int)> deliver;
        int most_packets;
    } cases[] = {
        // Block 6 is lost: the server reports the gap with ACK 5 when block 7 comes, and the
        // window goes again from 6.
        {"a gap inside a window is repaired at the server's ACK",
         [](uint64_t index, int copy) { return !(index == 6 && copy == 1); }, 24 + 4},
        // Blocks 9 to 12 are all lost: after a round trip without its ACK the window's last block
        // goes again, the server answers it with ACK 8, and the window goes again.
        {"a whole window lost once is sent again after a round trip",
         [](uint64_t index, int copy) { return !(index >= 9 && index <= 12 && copy == 1); },
         24 + 1 + 4},
        // The window's last block is lost: the server waits for it; it goes again after a round
        // trip.
        {"a window's last block lost is sent again after a round trip",
         [](uint64_t index, int copy) { return !(index == 16 && copy == 1); }, 24 + 1},
    };
    const Bytes content = PatternBytes(23 * 1024 + 10);  // 24 blocks
    for (const tftp_retransmit mode : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) +
                         (mode == TFTP_RETRANSMIT_FIXED ? ", fixed" : ", adaptive"));
            FakeServer server;
            WindowUploadOutcome out;
            WindowUploadScript script = WindowedUpload(4, mode);
            script.deliver = c.deliver;
            server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
            events_.clear();
            // The fixed timer's wait is long enough that a busy machine (Wine, a loaded CI
            // runner) never runs it out by itself, and well inside the server's own 2 s.
            const int32_t timeout_ms = mode == TFTP_RETRANSMIT_FIXED ? 1000 : 300;
            EXPECT_EQ(Put(server, content, timeout_ms), TFTP_OK);
            EXPECT_EQ(out.file, content);
            EXPECT_LE(out.data_packets, c.most_packets);
            // The adaptive timer's short waits may run out on a busy machine as well.
            if (mode == TFTP_RETRANSMIT_FIXED) {
                EXPECT_EQ(CountOf(events_, TFTP_EVENT_TIMEOUT), 0);
            }
        }
    }
}

// A server or a network that doubles every ACK: the copies acknowledge nothing new and draw no
// block, with a window as without.
TEST_F(WindowTransfer, DuplicatedAcksDrawNoBlocks) {
    const Bytes content = PatternBytes(40 * 1024);  // 41 blocks, the last one empty
    for (const uint16_t window : {uint16_t{1}, uint16_t{4}, uint16_t{16}}) {
        SCOPED_TRACE("window " + std::to_string(window));
        Apply({window});
        FakeServer server;
        WindowUploadOutcome out;
        WindowUploadScript script;
        script.oack = WindowOack(1024, window == 1 ? "" : std::to_string(window));
        script.window = window;
        script.ack_copies = 2;
        server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
        EXPECT_EQ(Put(server, content), TFTP_OK);
        EXPECT_EQ(out.file, content);
        ExpectEveryBlockOnce(out, 41, window);
    }
}

// Under the address sanitizer every step takes several times as long, and the moment an upload
// waits for an ACK of a later block no longer covers the scripted server's pace: the bound on
// the blocks sent again is a property of a transfer at full speed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFullSpeed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFullSpeed = false;
#else
constexpr bool kFullSpeed = true;
#endif
#else
constexpr bool kFullSpeed = true;
#endif

// A link that duplicates blocks, to a server that answers a copy with an ACK of the last block
// it has (as atftpd does): such an ACK looks like a report of a gap, but the server has the rest
// on the way. Each copy may cost one window sent again, never a chain of them.
TEST_F(WindowTransfer, DuplicatedBlocksCostAtMostOneRepairEach) {
    constexpr uint64_t kBlocks = 200;
    constexpr uint16_t kWindow = 16;
    const struct {
        const char* why;
        std::function<bool(uint64_t)> doubled;
        uint64_t copies;  // blocks that arrive twice
    } cases[] = {
        {"one block of a window", [](uint64_t index) { return index == 21; }, 1},
        {"every seventh block", [](uint64_t index) { return index % 7 == 0; }, kBlocks / 7},
        // The server acknowledges every block: each ACK of a block before the last one sent is
        // followed at once by the next.
        {"every block", [](uint64_t) { return true; }, kBlocks},
    };
    const Bytes content = PatternBytes((kBlocks - 1) * 1024 + 10);
    for (const tftp_retransmit mode : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) +
                         (mode == TFTP_RETRANSMIT_FIXED ? ", fixed" : ", adaptive"));
            FakeServer server;
            WindowUploadOutcome out;
            WindowUploadScript script = WindowedUpload(kWindow, mode);
            script.doubled = c.doubled;
            script.answer_copies = true;
            server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
            events_.clear();
            EXPECT_EQ(Put(server, content, 1000), TFTP_OK);
            EXPECT_EQ(out.file, content);
            // Every block once, and at most one window again for each block that came twice.
            const uint64_t most = kBlocks + std::min(c.copies, kBlocks / kWindow) * kWindow;
            if (kFullSpeed) {
                EXPECT_LE(static_cast<uint64_t>(out.data_packets), most);
            }
            if (mode == TFTP_RETRANSMIT_FIXED) {
                EXPECT_EQ(CountOf(events_, TFTP_EVENT_TIMEOUT), 0);
            }
        }
    }
}

// A server that answers a copy only once and then ignores every copy until a block it lacks
// comes, as atftpd does, and whose window count starts again at every ACK it sends: when it has
// the whole window and both its ACK for a copy and its ACK for the probe are lost, only the block
// after the window reaches it. The upload sends that block first when it sends the window again.
TEST_F(WindowTransfer, AServerThatIgnoresCopiesGetsTheBlockAfterTheWindow) {
    const Bytes content = PatternBytes(11 * 1024 + 10);  // 12 blocks
    for (const tftp_retransmit mode : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        SCOPED_TRACE(mode == TFTP_RETRANSMIT_FIXED ? "fixed" : "adaptive");
        FakeServer server;
        WindowUploadOutcome out;
        WindowUploadScript script = WindowedUpload(4, mode);
        script.answer_copies = true;
        // Block 5 comes twice: the server answers the copy with ACK 5 (lost) and counts its
        // window from there, so it has 6, 7 and 8 and waits for 9 before it acknowledges. The
        // probe's copy of 8 draws ACK 8, lost too; every later copy is ignored.
        script.doubled = [](uint64_t index) { return index == 5; };
        script.take_ack = [](uint64_t index, int copy) {
            return !((index == 5 || index == 8) && copy == 1);
        };
        // The server's own time-out lies beyond the client's whole silence.
        script.idle_ack_ms = 5000;
        server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
        EXPECT_EQ(Put(server, content, 300, 3), TFTP_OK);
        EXPECT_TRUE(out.file == content);
        EXPECT_EQ(out.copies[9], 1) << "block 9 went out more than once";
    }
}

// Progress is the bytes the server acknowledged, exact for every size, the smallest included.
TEST_F(WindowTransfer, UploadProgressCountsAcknowledgedBytes) {
    const struct {
        size_t size;
        uint16_t window;
        std::vector<uint64_t> bytes;  // at each progress event
    } cases[] = {
        {0, 1, {0}},
        {14, 1, {14}},
        {14, 16, {14}},
        {5000, 1, {1024, 2048, 3072, 4096, 5000}},
        {5000, 2, {2048, 4096, 5000}},
        {5000, 16, {5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, window " + std::to_string(c.window));
        Apply({c.window});
        FakeServer server;
        WindowUploadScript script;
        script.oack = WindowOack(1024, c.window == 1 ? "" : std::to_string(c.window));
        script.window = c.window;
        server.Start([&](FakeServer& s) { ServeWindowedUpload(s, script); });
        std::vector<uint64_t> seen;
        const auto path = dir_.Write("image.bin", PatternBytes(c.size));
        tftp_set_port(server.request_port());
        auto record = [](int event, int /*value*/, const char*, void* user) {
            if (event == TFTP_EVENT_PROGRESS) {
                static_cast<std::vector<uint64_t>*>(user)->push_back(tftp_transfer_bytes());
            }
            return 0;
        };
        EXPECT_EQ(tftp_transfer("127.0.0.1", path.u8string().c_str(), "x", TFTP_WRQ, record, 300, 3,
                                &seen, &options_),
                  TFTP_OK);
        server.Join();
        EXPECT_EQ(seen, c.bytes);
        EXPECT_EQ(tftp_transfer_bytes(), c.size);
    }
}

// A download window: the last block of each window is acknowledged; a gap is reported once with
// the last block in order, a lost ACK is sent again when the wait runs out, and a copy of a block
// inside the window draws no ACK (the server would take it for a gap and send the window again).
TEST_F(WindowTransfer, ADownloadWindowRepairsAGapAndALostAck) {
    const Bytes content = PatternBytes(12 * 1024 + 5);  // 13 blocks
    const struct {
        const char* why;
        std::function<bool(uint64_t, int)> deliver;
        std::function<bool(uint16_t, int)> take_ack;
        std::vector<uint16_t> acks;
        int timeouts;
        std::function<bool(uint64_t)> doubled = {};
    } cases[] = {
        {"a clean link: one ACK per window", {}, {}, {4, 8, 12, 13}, 0},
        // Block 2 is lost: blocks 3 and 4 arrive beyond the gap, ACK 1 once; then 2..5.
        {"a gap",
         [](uint64_t index, int copy) { return !(index == 2 && copy == 1); },
         {},
         {1, 5, 9, 13},
         0},
        {"a lost ACK",
         {},
         [](uint16_t ack, int copy) { return !(ack == 8 && copy == 1); },
         {4, 8, 8, 12, 13},
         1},
        {"a block inside the window comes twice",
         {},
         {},
         {4, 8, 12, 13},
         0,
         [](uint64_t index) { return index == 2 || index == 6; }},
        // A copy right behind the block it copies is the link's, not a server's that missed the
        // ACK: an ACK of it would make the server send its next window again.
        {"the last block of a window comes twice",
         {},
         {},
         {4, 8, 12, 13},
         0,
         [](uint64_t index) { return index == 4 || index == 8; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply({4});
        FakeServer server;
        WindowDownloadOutcome out;
        WindowDownloadScript script;
        script.content = content;
        script.window = 4;
        script.deliver = c.deliver;
        script.take_ack = c.take_ack;
        script.doubled = c.doubled;
        // A round trip of 30 ms, measured at the OACK, against which a copy is told from a
        // block sent again.
        script.oack_delay_ms = 30;
        server.Start([&](FakeServer& s) { out = ServeWindowedDownload(s, script); });
        events_.clear();
        // A wait a busy machine never runs out by itself, well inside the server's own 2 s.
        EXPECT_EQ(Get(server, 1000), TFTP_OK);
        EXPECT_TRUE(out.completed);
        EXPECT_EQ(ReadAll(download_path()), content);
        EXPECT_EQ(out.acks, c.acks);
        EXPECT_EQ(CountOf(events_, TFTP_EVENT_TIMEOUT), c.timeouts);
    }
}

// 65536 blocks of 8 bytes are 512 KiB: cheap enough to cross the roll-over inside a window,
// with either number for the block after 65535, in both directions.
TEST_F(WindowTransfer, BlocksRollOverInsideAWindowWithEitherNumber) {
    const Bytes content = PatternBytes(8 * 65540 + 3);
    for (const uint16_t rollover_to : {uint16_t{1}, uint16_t{0}}) {
        SCOPED_TRACE("the block after 65535 is " + std::to_string(rollover_to));
        Settings settings{16, 8, rollover_to};
        Apply(settings);
        {
            FakeServer server;
            WindowUploadOutcome out;
            WindowUploadScript script;
            script.oack = WindowOack(8, "16");
            script.block_size = 8;
            script.window = 16;
            script.numbering.rollover_to = rollover_to;
            // A gap right across the roll-over.
            script.deliver = [](uint64_t index, int copy) {
                return !(index == 65535 && copy == 1);
            };
            server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
            EXPECT_EQ(Put(server, content, 1000), TFTP_OK);
            EXPECT_TRUE(out.file == content);
        }
        {
            FakeServer server;
            WindowDownloadOutcome out;
            WindowDownloadScript script;
            script.content = content;
            script.block_size = 8;
            script.window = 16;
            script.numbering.rollover_to = rollover_to;
            script.deliver = [](uint64_t index, int copy) {
                return !(index == 65537 && copy == 1);
            };
            server.Start([&](FakeServer& s) { out = ServeWindowedDownload(s, script); });
            EXPECT_EQ(Get(server, 1000), TFTP_OK);
            EXPECT_TRUE(out.completed);
            EXPECT_TRUE(ReadAll(download_path()) == content);
        }
    }
}

// A server that numbers the block after 65535 otherwise than we do acknowledges 65535 (again)
// once our block after it is out; the upload then fails saying so (W7). With the block after
// 65535 numbered 0 and a server numbering it 1, no window carries our block 1 after our block 0,
// which that server would take for its own block 1: success with a block missing (T1).
TEST_F(WindowTransfer, AnUploadNamesTheLikelyRolloverMismatch) {
    const Bytes content = PatternBytes(8 * 65540);
    const struct {
        uint16_t ours;
        uint16_t servers;
        uint16_t window;
        int idle_acks;
        int result;
    } cases[] = {
        // ACK 65535 again from the server's time-out, after our block 1 went out.
        {1, 0, 1, 3, TFTP_RESULT_ROLLOVER_ZERO},
        // ACK 65535 inside the window, then again from its time-out.
        {1, 0, 16, 3, TFTP_RESULT_ROLLOVER_ZERO},
        // ACK 65535 inside the window once, and never again.
        {1, 0, 16, 0, TFTP_RESULT_ROLLOVER_ZERO},
        // Our block 0 is a copy of 65535 to the server; only its time-out answers.
        {0, 1, 1, 3, TFTP_RESULT_ROLLOVER_ONE},
        {0, 1, 16, 3, TFTP_RESULT_ROLLOVER_ONE},
        // The same server without a time-out of its own, and windows that end at 65535: silent
        // from ACK 65535 on (T4).
        {0, 1, 1, 0, TFTP_RESULT_SILENT_ROLLOVER_ONE},
        {0, 1, 5, 0, TFTP_RESULT_SILENT_ROLLOVER_ONE},
        // A window that spans 65535 never has it acknowledged: a time-out like any other.
        {0, 1, 16, 0, TFTP_RESULT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ours " + std::to_string(c.ours) + ", the server's " +
                     std::to_string(c.servers) + ", window " + std::to_string(c.window) + ", " +
                     std::to_string(c.idle_acks) + " ACKs from the server's time-out");
        Apply({c.window, 8, c.ours});
        FakeServer server;
        WindowUploadOutcome out;
        WindowUploadScript script;
        script.oack = WindowOack(8, c.window == 1 ? "" : std::to_string(c.window));
        script.block_size = 8;
        script.window = c.window;
        script.numbering.rollover_to = c.servers;
        script.idle_ack_ms = 150;
        script.idle_acks = c.idle_acks;
        server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
        EXPECT_EQ(Put(server, content, 100, 3), c.result);
        EXPECT_FALSE(out.completed);
        // Nothing after the block after 65535 reached the server.
        EXPECT_EQ(out.file.size(), 8u * 65535);
    }
    EXPECT_STREQ(tftp_result_text(TFTP_RESULT_ROLLOVER_ZERO),
                 "the server seems to number the block after 65535 as 0; try --rollover 0");
    EXPECT_STREQ(tftp_result_text(TFTP_RESULT_ROLLOVER_ONE),
                 "the server seems to number the block after 65535 as 1; try --rollover 1");
    // Every ACK comes twice: the copy of ACK 65535 after block 1 has gone out is no sign.
    Apply({1, 8, 1});
    FakeServer server;
    WindowUploadOutcome out;
    WindowUploadScript script;
    script.oack = WindowOack(8, "");
    script.block_size = 8;
    script.ack_copies = 2;
    server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
    EXPECT_EQ(Put(server, content, 1000), TFTP_OK);
    EXPECT_TRUE(out.file == content);
}

// A device stuck on one block ends the upload as a time-out within (retries + 1) x time-out,
// however many go-backs its answers draw (T2); the margin is for a busy machine, and an upload
// whose waits those answers restart never ends. T3 is for a last block whose ACK never came (a
// server that has every byte and left): a device that answers every copy of the last block with
// the ACK of the block before it is there and has not taken it, so the upload must not say that
// the image may be complete.
TEST_F(WindowTransfer, ADeviceStuckOnOneBlockIsATimeOutWithinTheRetries) {
    constexpr int32_t kTimeoutMs = 200;
    constexpr int16_t kRetries = 3;
    // 100 full blocks of 8 bytes and the empty block 101 that ends the file.
    constexpr uint16_t kLastFull = 100;
    // The ACK the device sends for a DATA block, if any; next is the block it takes next.
    using Answer = std::optional<uint16_t> (*)(uint16_t block, uint16_t window, uint16_t * next);
    const Answer stuck_on_3 = [](uint16_t block, uint16_t, uint16_t*) -> std::optional<uint16_t> {
        return std::min<uint16_t>(block, 3);
    };
    const Answer refuses_the_last = [](uint16_t block, uint16_t window,
                                       uint16_t* next) -> std::optional<uint16_t> {
        if (block == *next && block <= kLastFull) {
            ++*next;
        }
        // Each window's end, and every block it cannot take, gets its last good block.
        if (block > kLastFull || block % window == 0 || block == kLastFull) {
            return static_cast<uint16_t>(*next - 1);
        }
        return std::nullopt;
    };
    const struct {
        const char* why;
        uint16_t window;
        Answer answer;
    } cases[] = {
        {"stuck on block 3, answering every block (atftpd after a gap it never fills), lock-step",
         1, stuck_on_3},
        {"stuck on block 3, answering every block, window 16", 16, stuck_on_3},
        {"takes every block but the last and keeps asking for it, lock-step", 1, refuses_the_last},
        {"takes every block but the last and keeps asking for it, window 4", 4, refuses_the_last},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply({c.window, 8});
        FakeServer server;
        server.Start([&](FakeServer& s) {
            if (!s.ReceiveRequest()) {
                return;
            }
            s.Send(OackPacket(WindowOack(8, c.window == 1 ? "" : std::to_string(c.window))));
            uint16_t next = 1;
            while (const auto d = s.Receive(500)) {
                if (Opcode(d->bytes) != TFTP_DATA) {
                    continue;
                }
                if (const auto ack = c.answer(BlockNumber(d->bytes), c.window, &next)) {
                    s.Send(AckPacket(*ack));
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const int result = Put(server, PatternBytes(8 * kLastFull), kTimeoutMs, kRetries);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result, TFTP_RESULT_TIMEOUT) << tftp_result_text(result);
        EXPECT_NE(result, TFTP_RESULT_LAST_BLOCK_UNCONFIRMED)
            << "the device answered every copy of the last block: it does not have it";
        EXPECT_LT(took, std::chrono::milliseconds((kRetries + 1) * kTimeoutMs + 2000));
    }
}

// T3 needs every block but the last acknowledged. A window that held the whole file went out,
// and the device fell silent after its OACK: nothing was confirmed, so it is a time-out.
TEST_F(WindowTransfer, AWholeFileInOneUnansweredWindowIsATimeOut) {
    Apply({4, 8});
    FakeServer server;
    server.Start([](FakeServer& s) {
        if (!s.ReceiveRequest()) {
            return;
        }
        s.Send(OackPacket(WindowOack(8, "4")));
        while (s.Receive(500)) {
        }
    });
    // Three blocks: 8, 8 and 4 bytes.
    const int result = Put(server, PatternBytes(20), 200, 2);
    EXPECT_EQ(result, TFTP_RESULT_TIMEOUT) << tftp_result_text(result);
}

// Block sizes at both ends of the range, in both directions; an OACK above the size asked for
// is refused however small that was.
TEST_F(WindowTransfer, BlockSizesAtTheEdges) {
    for (const uint16_t size : {uint16_t{8}, uint16_t{511}, uint16_t{65464}}) {
        SCOPED_TRACE("block size " + std::to_string(size));
        const Bytes content = PatternBytes(size * 3u + 1);
        Apply({4, size});
        {
            FakeServer server;
            WindowUploadOutcome out;
            WindowUploadScript script;
            script.oack = WindowOack(size, "4");
            script.block_size = size;
            script.window = 4;
            server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
            EXPECT_EQ(Put(server, content), TFTP_OK);
            EXPECT_TRUE(out.file == content);
            const Bytes& wrq = server.requests().at(0);
            const std::string asked = "blksize" + std::string(1, '\0') + std::to_string(size);
            EXPECT_NE(std::string(wrq.begin(), wrq.end()).find(asked), std::string::npos);
        }
        {
            FakeServer server;
            WindowDownloadScript script;
            script.content = content;
            script.block_size = size;
            script.window = 4;
            server.Start([&](FakeServer& s) { ServeWindowedDownload(s, script); });
            EXPECT_EQ(Get(server), TFTP_OK);
            EXPECT_TRUE(ReadAll(download_path()) == content);
        }
    }
    const struct {
        const char* why;
        uint16_t set;
        std::string oack;
    } refused[] = {
        {"one above a small size asked for", 8, "9"},
        {"one above the largest", 65464, "65465"},
        {"below 8", 8, "7"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        Apply({1, c.set});
        FakeServer server;
        server.Start([&](FakeServer& s) {
            if (s.ReceiveRequest()) {
                s.Send(OackPacket({{"blksize", c.oack}}));
                s.Receive(1000);
            }
        });
        EXPECT_EQ(Put(server, PatternBytes(100)), TFTP_RESULT_BAD_OPTION);
    }
}

// Values outside the ranges are taken as the nearest that works: the request shows it.
TEST_F(WindowTransfer, SettingsOutsideTheirRangesAreTakenAsTheNearestEnd) {
    const struct {
        const char* why;
        Settings settings;
        std::string expected;
    } cases[] = {
        {"block size 7 asks for 8",
         {1, 7},
         std::string("blksize\0"
                     "8\0",
                     10)},
        {"block size 65535 asks for 65464",
         {1, 65535},
         std::string("blksize\0"
                     "65464\0",
                     14)},
        {"window 0 asks for none",
         {0, 512},
         std::string("tsize\0"
                     "3\0",
                     8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply(c.settings);
        FakeServer server;
        server.Start([](FakeServer& s) {
            if (s.ReceiveRequest()) {
                s.Send(ErrorPacket(2, "no"));
            }
        });
        Put(server, PatternBytes(3));
        const Bytes& wrq = server.requests().at(0);
        const std::string request(wrq.begin(), wrq.end());
        EXPECT_EQ(request.substr(request.size() - c.expected.size()), c.expected);
    }
}

// T3: the server took every block, its last ACK was lost, and it left at once (atftpd does). No
// client can tell that from a lost last block, so the upload fails, and says that the image may
// be complete; with a window the last window's blocks were never acknowledged at all.
TEST_F(WindowTransfer, TheLastAckLostAfterTheServerLeftSaysTheImageMayBeComplete) {
    const Bytes content = PatternBytes(8 * 1024 + 77);  // 9 blocks
    for (const uint16_t window : {uint16_t{1}, uint16_t{4}}) {
        SCOPED_TRACE("window " + std::to_string(window));
        FakeServer server;
        WindowUploadOutcome out;
        WindowUploadScript script = WindowedUpload(window, TFTP_RETRANSMIT_FIXED);
        script.take_ack = [](uint64_t index, int) { return index != 9; };
        server.Start([&](FakeServer& s) { out = ServeWindowedUpload(s, script); });
        EXPECT_EQ(Put(server, content, 100, 2), TFTP_RESULT_LAST_BLOCK_UNCONFIRMED);
        EXPECT_TRUE(out.completed);
        EXPECT_EQ(out.file, content);
    }
    EXPECT_STREQ(tftp_result_text(TFTP_RESULT_LAST_BLOCK_UNCONFIRMED),
                 "communication with the device timed out: the device did not confirm the last "
                 "block; the image may be complete; update again to be sure");
}

// Downloads that must not end in success, and must end: a server that repeats its OACK because
// our ACK 0 never reaches it (D6, T2), one that sends fewer bytes than its "tsize" (D5), and
// one that numbers the block after 65535 otherwise (D4: at once where 0 comes, at the progress
// deadline where 1 keeps coming). The file at the local path stays as it was.
TEST_F(WindowTransfer, DownloadsThatCannotBeTrustedFailNamingTheCause) {
    constexpr int32_t kTimeoutMs = 200;
    constexpr int16_t kRetries = 2;
    const Bytes rolled = PatternBytes(8 * 65540 + 3);
    // A server numbering the block after 65535 as `servers`, with a window of 16 blocks of 8.
    auto across_the_rollover = [&](uint16_t servers) {
        return [&rolled, servers](FakeServer& s) {
            WindowDownloadScript script;
            script.content = rolled;
            script.block_size = 8;
            script.window = 16;
            script.numbering.rollover_to = servers;
            script.wait_ms = 100;
            script.retries = 10;
            ServeWindowedDownload(s, script);
        };
    };
    const struct {
        const char* why;
        Settings settings;
        std::function<void(FakeServer&)> serve;
        int result;
        const char* sentence;
    } cases[] = {
        {"a server that repeats its OACK, never hearing our ACK 0",
         {1},
         [](FakeServer& s) {
             if (!s.ReceiveRequest()) {
                 return;
             }
             const Bytes oack = OackPacket({{"blksize", "1024"}, {"tsize", "5000"}});
             for (int i = 0; i < 20; ++i) {  // 2 s, far beyond the client's retries
                 s.Send(oack);
                 s.Receive(100);
             }
         },
         TFTP_RESULT_TIMEOUT,
         "communication with the device timed out"},
        {"a server that announces 100000 bytes and sends 100",
         {1},
         [](FakeServer& s) {
             if (!s.ReceiveRequest()) {
                 return;
             }
             s.Send(OackPacket({{"blksize", "1024"}, {"tsize", "100000"}}));
             if (s.Receive()) {
                 s.Send(DataPacket(1, PatternBytes(100)));
                 s.Receive(1000);  // the ERROR that tells it so
             }
         },
         TFTP_RESULT_SIZE_MISMATCH,
         "the device sent 100 bytes where it announced 100000"},
        {"DATA 0 where our block after 65535 is 1",
         {16, 8, 1},
         across_the_rollover(0),
         TFTP_RESULT_ROLLOVER_ZERO,
         "the server seems to number the block after 65535 as 0; try --rollover 0"},
        {"DATA 1 where our block after 65535 is 0",
         {16, 8, 0},
         across_the_rollover(1),
         TFTP_RESULT_ROLLOVER_ONE,
         "the server seems to number the block after 65535 as 1; try --rollover 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Apply(c.settings);
        const Bytes before = PatternBytes(33);
        dir_.Write("download.bin", before);
        FakeServer server;
        server.Start(c.serve);
        tftp_set_port(server.request_port());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(tftp_transfer("127.0.0.1", download_path().u8string().c_str(), "image.bin",
                                TFTP_RRQ, nullptr, kTimeoutMs, kRetries, nullptr, &options_),
                  c.result);
        const auto took = std::chrono::steady_clock::now() - started;
        server.Join();
        EXPECT_STREQ(tftp_result_text(c.result), c.sentence);
        EXPECT_EQ(ReadAll(download_path()), before) << "the user's file changed";
        if (c.result == TFTP_RESULT_TIMEOUT) {
            // Nothing moved after the OACK; the margin is for a busy machine.
            EXPECT_LT(took, std::chrono::milliseconds((kRetries + 1) * kTimeoutMs + 2000));
            EXPECT_GE(std::count(server.received().begin(), server.received().end(), AckPacket(0)),
                      2)
                << "every OACK again is answered with ACK 0 again";
        }
        if (c.result == TFTP_RESULT_SIZE_MISMATCH) {
            ASSERT_FALSE(server.received().empty());
            EXPECT_EQ(Opcode(server.received().back()), TFTP_ERROR);
        }
    }
}

}  // namespace
