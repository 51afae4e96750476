// Whole transfers against a scripted server: negotiation, losses, duplicates, strays, errors,
// progress and the roll-over of block numbers.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_server.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

using Event = std::pair<int, int>;

// The text of the last end event: only an ERROR from the server gives it one.
std::optional<std::string> g_end_text;

int Record(int event, int value, const char* text, void* user) {
    if (event == TFTP_EVENT_END) {
        g_end_text = text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    } else {
        EXPECT_EQ(text, nullptr);
    }
    static_cast<std::vector<Event>*>(user)->push_back({event, value});
    return 0;
}

std::optional<std::string> LastErrorMessage() {
    const char* text = tftp_last_error_message();
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

std::vector<int> ProgressValues(const std::vector<Event>& events) {
    std::vector<int> values;
    for (const auto& [event, value] : events) {
        if (event == TFTP_EVENT_PROGRESS) {
            values.push_back(value);
        }
    }
    return values;
}

class Transfer : public ::testing::Test {
protected:
    int Put(const Bytes& content, int32_t timeout_ms = 300, int16_t retries = 3) {
        const auto path = dir_.Write("image.bin", content);
        tftp_set_port(server_.request_port());
        const int result = tftp_put("127.0.0.1", path.u8string().c_str(), "KEL-ORA-NX", Record,
                                    timeout_ms, retries, &events_);
        server_.Join();
        return result;
    }
    int Get(int32_t timeout_ms = 300, int16_t retries = 3) {
        tftp_set_port(server_.request_port());
        const int result = tftp_get("127.0.0.1", download_path().u8string().c_str(), "image.bin",
                                    Record, timeout_ms, retries, &events_);
        server_.Join();
        return result;
    }
    std::filesystem::path download_path() const { return dir_.path() / "download.bin"; }
    // The end event comes once, last, with the result.
    void ExpectEndedWith(int result) {
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), Event(TFTP_EVENT_END, result));
        int ends = 0;
        for (const auto& e : events_) {
            ends += e.first == TFTP_EVENT_END;
        }
        EXPECT_EQ(ends, 1);
    }

    TempDir dir_;
    FakeServer server_;
    std::vector<Event> events_;
};

TEST_F(Transfer, UploadWithNegotiated1024ByteBlocks) {
    const Bytes content = PatternBytes(3000);
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, UploadScript{}, 1024); });
    EXPECT_EQ(Put(content), TFTP_OK);
    EXPECT_EQ(out.file, content);
    EXPECT_TRUE(out.completed);
    EXPECT_EQ(out.data_packets, 3);
    // The request names the model's signature and asks for 1024-byte blocks with the size.
    const Bytes& wrq = server_.requests().at(0);
    const std::string expected = std::string(
        "\0\2KEL-ORA-NX\0octet\0tsize\0"
        "3000\0blksize\0"
        "1024\0",
        43);
    EXPECT_EQ(std::string(wrq.begin(), wrq.end()), expected);
    // Progress follows the ACKs: one event per block acknowledged, the last at 100.
    EXPECT_EQ(ProgressValues(events_), (std::vector<int>{33, 66, 100}));
    ExpectEndedWith(TFTP_OK);
}

TEST_F(Transfer, UploadToAServerWithoutOptionsUses512ByteBlocks) {
    struct Case {
        size_t size;
        std::vector<size_t> blocks;  // payload sizes in order
        std::vector<int> progress;
    } cases[] = {
        {0, {0}, {100}},
        {1000, {512, 488}, {50, 100}},
        {1024, {512, 512, 0}, {33, 66, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FakeServer server;
        std::vector<Event> events;
        const Bytes content = PatternBytes(c.size);
        UploadScript script;
        script.oack.clear();
        UploadOutcome out;
        server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 512); });
        const auto path = dir_.Write("f.bin", content);
        tftp_set_port(server.request_port());
        EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", Record, 300, 3, &events),
                  TFTP_OK);
        server.Join();
        EXPECT_EQ(out.file, content);
        std::vector<size_t> sizes;
        for (const Bytes& d : server.received()) {
            sizes.push_back(d.size() - 4);
        }
        EXPECT_EQ(sizes, c.blocks);
        EXPECT_EQ(ProgressValues(events), c.progress);
    }
}

TEST_F(Transfer, ASilentServerGetsTheRequestRetriesPlusOneTimes) {
    server_.Start([](FakeServer& s) {
        while (s.ReceiveRequest(1000)) {
        }
    });
    EXPECT_EQ(Put(PatternBytes(10), 50, 3), TFTP_RESULT_TIMEOUT);
    EXPECT_EQ(server_.requests().size(), 4u);
    ExpectEndedWith(TFTP_RESULT_TIMEOUT);
    // Each time-out but the last is told before its resend, numbered from 1.
    const std::vector<Event> expected = {{TFTP_EVENT_TIMEOUT, 1},
                                         {TFTP_EVENT_TIMEOUT, 2},
                                         {TFTP_EVENT_TIMEOUT, 3},
                                         {TFTP_EVENT_END, TFTP_RESULT_TIMEOUT}};
    EXPECT_EQ(events_, expected);
}

TEST_F(Transfer, ALostAckIsRecoveredByResendingTheBlock) {
    const Bytes content = PatternBytes(5000);
    UploadScript script;
    script.on_data = [](FakeServer&, uint16_t block, int copy) {
        return !(block == 2 && copy == 1);
    };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(content, 100, 3), TFTP_OK);
    EXPECT_EQ(out.file, content);
    EXPECT_EQ(out.copies[2], 2);
    EXPECT_EQ(out.copies[3], 1);
}

TEST_F(Transfer, DuplicatedAcksDoNotMultiplyData) {
    const Bytes content = PatternBytes(20 * 1024 + 5);
    UploadScript script;
    script.ack_copies = 3;
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(content), TFTP_OK);
    EXPECT_EQ(out.file, content);
    EXPECT_EQ(out.data_packets, 21);
}

TEST_F(Transfer, SpreadOutLossesNeverAddUpToTheLimit) {
    const Bytes content = PatternBytes(8 * 1024);
    UploadScript script;
    // Every block loses its first ACK; with 1 retry each block still goes through.
    script.on_data = [](FakeServer&, uint16_t, int copy) { return copy > 1; };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(content, 50, 1), TFTP_OK);
    EXPECT_EQ(out.file, content);
}

// Only the ACK of the last block ends an upload with success: the device may still refuse it.
// When only that ACK is missing, the failure says so (T3), and the update calls it a time-out.
TEST_F(Transfer, AnUploadIsNotDoneUntilItsLastBlockIsAcknowledged) {
    for (const size_t size : {0, 1000, 2048}) {
        SCOPED_TRACE(size);
        FakeServer server;
        std::vector<Event> events;
        UploadScript script;
        // The last block is the short one; its ACK never comes.
        script.on_data = [](FakeServer& s, uint16_t, int) {
            return s.received().back().size() == 1028;
        };
        UploadOutcome out;
        server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
        const auto path = dir_.Write("f.bin", PatternBytes(size));
        tftp_set_port(server.request_port());
        EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", Record, 50, 2, &events),
                  TFTP_RESULT_LAST_BLOCK_UNCONFIRMED);
        server.Join();
        EXPECT_FALSE(out.completed);
        EXPECT_EQ(out.copies[static_cast<uint16_t>(size / 1024 + 1)], 3)
            << "sent, then resent twice";
    }
}

// The retry count starts again at every step forward, so that the time-outs before it do not
// count against the next packet: here each packet needs all the retries there are.
TEST_F(Transfer, EveryStepForwardRestartsTheRetryCount) {
    constexpr int16_t kRetries = 2;
    {
        SCOPED_TRACE("upload: the OACK");
        UploadScript script;
        script.on_data = [](FakeServer&, uint16_t, int copy) { return copy > kRetries; };
        UploadOutcome out;
        const Bytes content = PatternBytes(1500);
        server_.Start([&](FakeServer& s) {
            for (int i = 0; i < kRetries; ++i) {
                ASSERT_TRUE(s.ReceiveRequest());  // the request and its resends go unanswered
            }
            out = ServeUpload(s, script, 1024);
        });
        EXPECT_EQ(Put(content, 50, kRetries), TFTP_OK);
        EXPECT_EQ(out.file, content);
        EXPECT_TRUE(out.completed);
    }
    {
        SCOPED_TRACE("download: each accepted block");
        FakeServer server;
        const Bytes content = PatternBytes(3000);
        server.Start([&](FakeServer& s) {
            for (int i = 0; i <= kRetries; ++i) {
                ASSERT_TRUE(s.ReceiveRequest());
            }
            size_t offset = 0;
            for (uint16_t block = 1;; ++block) {
                const size_t n = std::min<size_t>(512, content.size() - offset);
                s.Send(DataPacket(block,
                                  Bytes(content.begin() + offset, content.begin() + offset + n)));
                // Each ACK is lost until the client has used all its retries on it; the last
                // one ends the download at once.
                const bool last = n < 512;
                for (int i = 0; i <= (last ? 0 : kRetries); ++i) {
                    auto ack = s.Receive();
                    ASSERT_TRUE(ack.has_value());
                    ASSERT_EQ(ack->bytes, AckPacket(block));
                }
                offset += n;
                if (last) {
                    return;
                }
            }
        });
        tftp_set_port(server.request_port());
        EXPECT_EQ(tftp_get("127.0.0.1", download_path().u8string().c_str(), "image.bin", nullptr,
                           50, kRetries, nullptr),
                  TFTP_OK);
        server.Join();
        EXPECT_EQ(ReadAll(download_path()), content);
    }
}

// A time-out of 0 or less and retries below 1 take the module's fallbacks: 3 retries, and a wait
// far longer than a server that answers a little late needs.
TEST_F(Transfer, FallbacksForATimeOutAndRetriesThatMeanNothing) {
    for (const int16_t retries : {0, -1}) {
        SCOPED_TRACE(retries);
        FakeServer silent;
        silent.Start([](FakeServer& s) {
            while (s.ReceiveRequest(1000)) {
            }
        });
        tftp_set_port(silent.request_port());
        const auto path = dir_.Write("f.bin", PatternBytes(10));
        EXPECT_EQ(
            tftp_put("127.0.0.1", path.u8string().c_str(), "x", nullptr, 50, retries, nullptr),
            TFTP_RESULT_TIMEOUT);
        silent.Join();
        EXPECT_EQ(silent.requests().size(), size_t{TFTP_FALLBACK_RETRIES} + 1);
    }
    for (const int32_t timeout_ms : {0, -5}) {
        SCOPED_TRACE(timeout_ms);
        FakeServer late;
        UploadOutcome out;
        late.Start([&](FakeServer& s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            out = ServeUpload(s, UploadScript{}, 1024);
            EXPECT_FALSE(s.ReceiveRequest(0).has_value()) << "the request was sent again";
        });
        tftp_set_port(late.request_port());
        const auto path = dir_.Write("f.bin", PatternBytes(10));
        EXPECT_EQ(
            tftp_put("127.0.0.1", path.u8string().c_str(), "x", nullptr, timeout_ms, 3, nullptr),
            TFTP_OK);
        late.Join();
        EXPECT_TRUE(out.completed);
    }
}

TEST_F(Transfer, AStrayIsToldOffAndTheTransferGoesOn) {
    const Bytes content = PatternBytes(4000);
    TestUdpSocket stray;
    std::optional<Datagram> answer;
    UploadScript script;
    script.on_data = [&](FakeServer& s, uint16_t block, int copy) {
        if (block == 2 && copy == 1) {
            stray.SendTo(AckPacket(2), kLoopback, s.client_port());
            answer = stray.Receive(2000);
        }
        return true;
    };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(content), TFTP_OK);
    EXPECT_EQ(out.file, content);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->bytes, ErrorPacket(5, "Incorrect port number"));
    EXPECT_EQ(out.copies[2], 1);
    EXPECT_EQ(out.copies[3], 1);
}

TEST_F(Transfer, AFloodOfStraysNeitherStretchesTheWaitNorCausesRetransmissions) {
    // From another address: a first datagram from the server's own address would become the peer.
    if (!OtherLoopbackAddressWorks()) {
        GTEST_SKIP() << "datagrams from 127.0.0.2 do not keep their address here";
    }
    TestUdpSocket stray(kOtherLoopback);
    std::atomic<bool> done{false};
    std::atomic<uint16_t> client_port{0};
    server_.Start([&](FakeServer& s) {
        while (s.ReceiveRequest(1000)) {
            client_port = s.client_port();
        }
    });
    std::thread flood([&] {
        while (!done) {
            if (client_port != 0) {
                stray.SendTo(AckPacket(0), kLoopback, client_port);
                stray.Receive(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Strays arrive far more often than the time-out: were each to restart the wait, the
    // transfer would never end.
    EXPECT_EQ(Put(PatternBytes(10), 100, 2), TFTP_RESULT_TIMEOUT);
    done = true;
    flood.join();
    EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(Transfer, AFirstReplyFromAnotherAddressDoesNotFixThePeer) {
    if (!OtherLoopbackAddressWorks()) {
        GTEST_SKIP() << "datagrams from 127.0.0.2 do not keep their address here";
    }
    TestUdpSocket other(kOtherLoopback);
    std::optional<Datagram> answer;
    UploadOutcome out;
    server_.Start([&](FakeServer& s) {
        ASSERT_TRUE(s.ReceiveRequest());
        other.SendTo(OackPacket({{"blksize", "1024"}}), kLoopback, s.client_port());
        answer = other.Receive(2000);
        s.Send(AckPacket(0));
        while (auto d = s.Receive(1000)) {
            s.Send(AckPacket(BlockNumber(d->bytes)));
            if (d->bytes.size() < 516) {
                break;
            }
        }
    });
    EXPECT_EQ(Put(PatternBytes(700)), TFTP_OK);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Opcode(answer->bytes), 5);
    // The server's ACK 0 started 512-byte blocks: the stray's OACK was not taken.
    ASSERT_GE(server_.received().size(), 1u);
    EXPECT_EQ(server_.received()[0].size(), 516u);
}

TEST_F(Transfer, AnEmptyDatagramFromThePeerCountsAsATimeOut) {
    const Bytes content = PatternBytes(3000);
    UploadScript script;
    script.on_data = [](FakeServer& s, uint16_t block, int copy) {
        if (block == 2 && copy == 1) {
            s.Send(Bytes{});
            return false;
        }
        return true;
    };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    // A long time-out: the retransmission must come from the empty datagram, not the clock.
    EXPECT_EQ(Put(content, 5000, 3), TFTP_OK);
    EXPECT_EQ(out.file, content);
    EXPECT_EQ(out.copies[2], 2);
}

TEST_F(Transfer, ErrorPacketsEndTheTransferWithTheirCodeAndMessage) {
    struct Case {
        Bytes packet;
        int result;
        std::string message;  // as tftp_last_error_message and the end event give it
    } cases[] = {
        {ErrorPacket(3, "nope"), 3, "nope"},
        {ErrorPacket(1, "File not found"), 1, "File not found"},
        {ErrorPacket(0, "Is a directory"), TFTP_RESULT_SERVER_UNDEFINED, "Is a directory"},
        {ErrorPacket(65535, ""), -1, ""},
        {ErrorPacket(32768, "x"), -32768, "x"},
        {Bytes{0, 5, 0, 2, 'n', 'o'}, 2, "no"},  // the zero byte left out: the datagram ends it
        {Bytes{0, 5, 0, 2}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeServer server;
        std::vector<Event> events;
        server.Start([&](FakeServer& s) {
            ASSERT_TRUE(s.ReceiveRequest());
            s.Send(c.packet);
        });
        const auto path = dir_.Write("f.bin", PatternBytes(100));
        tftp_set_port(server.request_port());
        g_end_text.reset();
        EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", Record, 1000, 3, &events),
                  c.result);
        server.Join();
        EXPECT_EQ(events.back(), Event(TFTP_EVENT_END, c.result));
        EXPECT_EQ(LastErrorMessage(), c.message);
        EXPECT_EQ(g_end_text, c.message);
    }
}

TEST_F(Transfer, OnlyAnErrorFromTheServerLeavesAMessage) {
    // Ended by the server first, then by a time-out, then a success: each transfer starts afresh.
    server_.Start([](FakeServer& s) {
        ASSERT_TRUE(s.ReceiveRequest());
        s.Send(ErrorPacket(2, "denied"));
    });
    EXPECT_EQ(Put(PatternBytes(10)), 2);
    EXPECT_EQ(LastErrorMessage(), "denied");

    FakeServer silent;
    silent.Start([](FakeServer& s) { s.ReceiveRequest(1000); });
    tftp_set_port(silent.request_port());
    const auto path = dir_.Write("f.bin", PatternBytes(10));
    EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", Record, 50, 1, &events_),
              TFTP_RESULT_TIMEOUT);
    silent.Join();
    EXPECT_EQ(LastErrorMessage(), std::nullopt);
    EXPECT_EQ(g_end_text, std::nullopt);

    FakeServer good;
    good.Start([](FakeServer& s) { ServeUpload(s, UploadScript{}, 1024); });
    tftp_set_port(good.request_port());
    EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", Record, 300, 3, &events_),
              TFTP_OK);
    good.Join();
    EXPECT_EQ(LastErrorMessage(), std::nullopt);
}

TEST_F(Transfer, ARemoteNameTooLongForARequestIsRefusedBeforeSending) {
    server_.Start([](FakeServer& s) { s.ReceiveRequest(500); });
    const std::string name(TFTP_PACKET_SIZE, 'n');
    const auto path = dir_.Write("f.bin", PatternBytes(10));
    tftp_set_port(server_.request_port());
    EXPECT_EQ(
        tftp_put("127.0.0.1", path.u8string().c_str(), name.c_str(), Record, 100, 1, &events_),
        TFTP_RESULT_NAME_TOO_LONG);
    EXPECT_EQ(tftp_get("127.0.0.1", download_path().u8string().c_str(), name.c_str(), Record, 100,
                       1, &events_),
              TFTP_RESULT_NAME_TOO_LONG);
    server_.Join();
    EXPECT_TRUE(server_.requests().empty());
}

// R4: a packet that has no place in the transfer is answered with ERROR 4, and the client sends
// nothing more and ends with TFTP_RESULT_PROTOCOL; a download leaves the file that was there.
// An ERROR ends a transfer for both sides, so a client that went on would send its last packet
// again once its wait ran out.
struct NoPlaceCase {
    const char* name;
    const char* why;
    int16_t direction;
    bool after_first_block;  // upload: the packet comes after ACK 0 and DATA 1, not at once
    Bytes packet;
};

// The test's name in lists says why the case exists, not the bytes of its row.
void PrintTo(const NoPlaceCase& c, std::ostream* os) {
    *os << c.why;
}

class PacketWithNoPlace : public Transfer, public ::testing::WithParamInterface<NoPlaceCase> {};

TEST_P(PacketWithNoPlace, IsAnsweredWithError4AndEndsTheTransfer) {
    const NoPlaceCase& c = GetParam();
    SCOPED_TRACE(c.why);
    const Bytes old_content = PatternBytes(100, 3);
    dir_.Write("download.bin", old_content);
    std::optional<Datagram> answer;
    int sent_after = 0;
    server_.Start([&](FakeServer& s) {
        ASSERT_TRUE(s.ReceiveRequest());
        if (c.after_first_block) {
            s.Send(AckPacket(0));
            ASSERT_TRUE(s.Receive(1000));
        }
        s.Send(c.packet);
        answer = s.Receive(1000);
        while (s.Receive(500) || s.ReceiveRequest(0)) {
            ++sent_after;
        }
    });
    const int result = c.direction == TFTP_WRQ ? Put(PatternBytes(1500), 100, 3) : Get(100, 3);
    EXPECT_EQ(result, TFTP_RESULT_PROTOCOL);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->bytes, ErrorPacket(4, "Illegal TFTP operation"));
    EXPECT_EQ(sent_after, 0);
    ExpectEndedWith(TFTP_RESULT_PROTOCOL);
    if (c.direction == TFTP_RRQ) {
        EXPECT_TRUE(ReadAll(download_path()) == old_content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    R4, PacketWithNoPlace,
    ::testing::Values(
        NoPlaceCase{"UnknownOpcode", "an opcode TFTP does not have, as the first reply", TFTP_WRQ,
                    false, Bytes{0, 9, 0, 1}},
        NoPlaceCase{"Request", "a request (RRQ) from the server, as the first reply", TFTP_WRQ,
                    false, Bytes{0, 1, 'x', 0, 'o', 'c', 't', 'e', 't', 0}},
        NoPlaceCase{"DataInAnUpload", "DATA from the server in the middle of an upload", TFTP_WRQ,
                    true, DataPacket(1, Bytes(10, 1))},
        NoPlaceCase{"AckInADownload", "an ACK from the server in a download", TFTP_RRQ, false,
                    AckPacket(0)},
        NoPlaceCase{"Data0BeforeAnyBlock",
                    "DATA 0 before any block: a server that numbers the block after 65535 as 0",
                    TFTP_RRQ, false, DataPacket(0, Bytes(512, 7))}),
    [](const ::testing::TestParamInfo<NoPlaceCase>& info) { return std::string(info.param.name); });

// An acknowledged block size is judged as the whole number the server wrote: between 8 and the
// 1024 asked for, or the transfer ends with ERROR 8 to the server and a result of its own.
TEST_F(Transfer, AnAcknowledgedBlockSizeOutside8To1024IsRefusedWithError8) {
    for (const char* value : {"65544", "65536", "1025", "7", "1", "0", "-1", "abc"}) {
        for (const int16_t direction : {TFTP_WRQ, TFTP_RRQ}) {
            SCOPED_TRACE(std::string(value) + (direction == TFTP_WRQ ? " upload" : " download"));
            FakeServer server;
            std::optional<Datagram> answer;
            server.Start([&](FakeServer& s) {
                ASSERT_TRUE(s.ReceiveRequest());
                s.Send(OackPacket({{"blksize", value}}));
                answer = s.Receive(1000);
            });
            const auto path = dir_.Write("f.bin", PatternBytes(3000));
            tftp_set_port(server.request_port());
            EXPECT_EQ(tftp_transfer("127.0.0.1", path.u8string().c_str(), "x", direction, nullptr,
                                    1000, 3, nullptr),
                      TFTP_RESULT_BAD_OPTION);
            server.Join();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->bytes, ErrorPacket(8, "Option refused"));
        }
    }
}

TEST_F(Transfer, AnAcknowledgedBlockSizeFrom8To1024IsUsed) {
    for (const uint16_t size : {8, 512, 1000, 1024}) {
        SCOPED_TRACE(size);
        FakeServer server;
        const Bytes content = PatternBytes(2100);
        UploadScript script;
        script.oack = {{"blksize", std::to_string(size)}};
        UploadOutcome out;
        server.Start([&](FakeServer& s) { out = ServeUpload(s, script, size); });
        const auto path = dir_.Write("f.bin", content);
        tftp_set_port(server.request_port());
        EXPECT_EQ(tftp_put("127.0.0.1", path.u8string().c_str(), "x", nullptr, 1000, 3, nullptr),
                  TFTP_OK);
        server.Join();
        EXPECT_EQ(out.file, content);
        EXPECT_EQ(server.received().at(0).size(), 4u + size);
    }
}

TEST_F(Transfer, ALateOackAfterTheFirstBlockChangesNothing) {
    const Bytes content = PatternBytes(4000);
    UploadScript script;
    script.on_data = [](FakeServer& s, uint16_t block, int copy) {
        if (block == 3 && copy == 1) {
            s.Send(OackPacket({{"blksize", "512"}}));
        }
        return true;
    };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(content), TFTP_OK);
    EXPECT_EQ(out.file, content);
    EXPECT_EQ(out.data_packets, 4);
}

// 65537 blocks of 8 bytes: block 65535, then block 1 of the next cycle read from 8 x 65535.
TEST_F(Transfer, UploadBlockNumbersRollOverFrom65535To1) {
    const Bytes content = PatternBytes(8 * 65536 + 3);
    bool late_ack_sent = false;
    size_t data_after_late_ack = 0;
    UploadScript script;
    script.oack = {{"blksize", "8"}};
    script.on_data = [&](FakeServer& s, uint16_t block, int copy) {
        // Right after the roll-over, a late ACK 65535 must not pass for the ACK of block 1.
        if (block == 1 && copy == 1 && s.received().size() > 65535 && !late_ack_sent) {
            late_ack_sent = true;
            s.Send(AckPacket(65535));
            auto next = s.Receive(200);
            data_after_late_ack = next ? 1 : 0;
        }
        return true;
    };
    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, script, 8); });
    EXPECT_EQ(Put(content, 2000, 3), TFTP_OK);
    EXPECT_TRUE(late_ack_sent);
    EXPECT_EQ(data_after_late_ack, 0u);
    EXPECT_EQ(out.file.size(), content.size());
    EXPECT_TRUE(out.file == content);
    const auto progress = ProgressValues(events_);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

// How a scripted download server answers the request before its first block.
enum class Oack {
    kNone,         // no option support: DATA 1 at once
    kWithSize,     // "blksize" and "tsize"
    kWithoutSize,  // "blksize" only, as a server that cannot tell the size
};

// A scripted download server: sends blocks of block_size from content, numbered as the devices
// number them, optionally after an OACK.
void ServeDownload(FakeServer& s, const Bytes& content, uint16_t block_size, Oack oack,
                   const std::function<void(FakeServer&, uint16_t)>& after_block = {}) {
    ASSERT_TRUE(s.ReceiveRequest());
    if (oack != Oack::kNone) {
        std::vector<std::pair<std::string, std::string>> options = {
            {"blksize", std::to_string(block_size)}};
        if (oack == Oack::kWithSize) {
            options.push_back({"tsize", std::to_string(content.size())});
        }
        s.Send(OackPacket(options));
        auto ack0 = s.Receive();
        ASSERT_TRUE(ack0.has_value());
        ASSERT_EQ(ack0->bytes, AckPacket(0));
    }
    size_t offset = 0;
    uint16_t block = 1;
    for (;;) {
        const size_t n = std::min<size_t>(block_size, content.size() - offset);
        const Bytes payload(content.begin() + offset, content.begin() + offset + n);
        s.Send(DataPacket(block, payload));
        auto ack = s.Receive();
        if (!ack) {
            ADD_FAILURE() << "no ACK for block " << block;
            return;
        }
        EXPECT_EQ(ack->bytes, AckPacket(block));
        if (after_block) {
            after_block(s, block);
        }
        offset += n;
        if (n < block_size) {
            return;
        }
        block = block == 65535 ? 1 : block + 1;
    }
}

TEST_F(Transfer, DownloadWithOptionsReportsProgress) {
    const Bytes content = PatternBytes(2500);
    server_.Start([&](FakeServer& s) { ServeDownload(s, content, 1024, Oack::kWithSize); });
    EXPECT_EQ(Get(), TFTP_OK);
    EXPECT_EQ(ReadAll(download_path()), content);
    EXPECT_EQ(ProgressValues(events_), (std::vector<int>{33, 66, 100}));
    const Bytes& rrq = server_.requests().at(0);
    EXPECT_EQ(std::string(rrq.begin(), rrq.end()), std::string("\0\1image.bin\0octet\0tsize\0"
                                                               "0\0blksize\0"
                                                               "1024\0",
                                                               39));
    ExpectEndedWith(TFTP_OK);
}

TEST_F(Transfer, DownloadFromAServerWithoutOptionsHasNoBlockCount) {
    const Bytes content = PatternBytes(1024);
    server_.Start([&](FakeServer& s) { ServeDownload(s, content, 512, Oack::kNone); });
    EXPECT_EQ(Get(), TFTP_OK);
    EXPECT_EQ(ReadAll(download_path()), content);
    EXPECT_EQ(ProgressValues(events_), (std::vector<int>{-1, -1, -1}));
}

using SizeAndBytes = std::pair<int64_t, uint64_t>;

int RecordSizeAndBytes(int event, int /*value*/, const char* /*text*/, void* user) {
    if (event == TFTP_EVENT_PROGRESS) {
        static_cast<std::vector<SizeAndBytes>*>(user)->push_back(
            {tftp_transfer_size(), tftp_transfer_bytes()});
    }
    return 0;
}

// What a front end shows beside the percent: the size the transfer knows (-1 for a download
// whose server announced none) and the exact bytes, the short last block included.
TEST_F(Transfer, ProgressEventsTellTheSizeAndTheBytesBehindThem) {
    const Bytes content = PatternBytes(2500);
    struct Case {
        const char* why;
        bool upload;
        Oack oack;
        uint16_t block_size;
        std::vector<SizeAndBytes> seen;
    } cases[] = {
        {"an upload counts the blocks acknowledged",
         true,
         Oack::kWithSize,
         1024,
         {{2500, 1024}, {2500, 2048}, {2500, 2500}}},
        {"a download whose OACK announces the size",
         false,
         Oack::kWithSize,
         1024,
         {{2500, 1024}, {2500, 2048}, {2500, 2500}}},
        {"a download whose OACK leaves the size out",
         false,
         Oack::kWithoutSize,
         1024,
         {{-1, 1024}, {-1, 2048}, {-1, 2500}}},
        {"a download from a server without options",
         false,
         Oack::kNone,
         512,
         {{-1, 512}, {-1, 1024}, {-1, 1536}, {-1, 2048}, {-1, 2500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeServer server;
        std::vector<SizeAndBytes> seen;
        tftp_set_port(server.request_port());
        // Outlives the server's thread, which reads it until Join.
        UploadScript script;
        script.oack = {{"blksize", std::to_string(c.block_size)}};
        int result;
        if (c.upload) {
            server.Start([&](FakeServer& s) { ServeUpload(s, script, c.block_size); });
            const auto path = dir_.Write("up.bin", content);
            result = tftp_put("127.0.0.1", path.u8string().c_str(), "x", RecordSizeAndBytes, 300, 3,
                              &seen);
        } else {
            server.Start([&](FakeServer& s) { ServeDownload(s, content, c.block_size, c.oack); });
            result = tftp_get("127.0.0.1", download_path().u8string().c_str(), "image.bin",
                              RecordSizeAndBytes, 300, 3, &seen);
        }
        server.Join();
        EXPECT_EQ(result, TFTP_OK);
        EXPECT_EQ(seen, c.seen);
        // They stay readable once the transfer is over.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(SizeAndBytes(tftp_transfer_size(), tftp_transfer_bytes()), seen.back());
    }
}

TEST_F(Transfer, DownloadAcknowledgesARepeatedBlockAgainAndIgnoresOldOnes) {
    const Bytes content = PatternBytes(3000);
    int repeats_acked = 0;
    server_.Start([&](FakeServer& s) {
        ServeDownload(s, content, 1024, Oack::kWithSize, [&](FakeServer& srv, uint16_t block) {
            if (block == 2) {
                // Block 2 again, as after a lost ACK: acknowledged again.
                srv.Send(DataPacket(2, Bytes(content.begin() + 1024, content.begin() + 2048)));
                auto again = srv.Receive(1000);
                repeats_acked += again && again->bytes == AckPacket(2);
                // An old block 1 with other bytes: ignored, not written.
                srv.Send(DataPacket(1, Bytes(1024, 0xEE)));
            }
        });
    });
    EXPECT_EQ(Get(), TFTP_OK);
    EXPECT_EQ(repeats_acked, 1);
    EXPECT_EQ(ReadAll(download_path()), content);
}

TEST_F(Transfer, DownloadBlockNumbersRollOverAndAnOldBlock1IsNoRollOver) {
    const Bytes content = PatternBytes(8 * 65537 + 5);
    server_.Start([&](FakeServer& s) {
        ServeDownload(s, content, 8, Oack::kWithSize, [&](FakeServer& srv, uint16_t block) {
            if (block == 2) {
                srv.Send(DataPacket(1, Bytes(8, 0xEE)));  // a duplicated, delayed block 1
            }
        });
    });
    EXPECT_EQ(Get(2000, 3), TFTP_OK);
    const Bytes got = ReadAll(download_path());
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
}

// Whatever ends a download early, the file that was at the path stays as it was and no
// temporary file is left beside it; a download that completes replaces it whole.
TEST_F(Transfer, AFailedDownloadNeverTouchesTheFileThatWasThere) {
    const Bytes old_content = PatternBytes(5000, 9);
    const Bytes content = PatternBytes(2500);
    struct Case {
        const char* why;
        std::function<void(FakeServer&)> script;
        int result;
    } cases[] = {
        {"the server stops after the first block",
         [&](FakeServer& s) {
             ASSERT_TRUE(s.ReceiveRequest());
             s.Send(DataPacket(1, Bytes(content.begin(), content.begin() + 512)));
             while (s.Receive(1000)) {
             }
         },
         TFTP_RESULT_TIMEOUT},
        {"the server gives up after the first block",
         [&](FakeServer& s) {
             ASSERT_TRUE(s.ReceiveRequest());
             s.Send(DataPacket(1, Bytes(content.begin(), content.begin() + 512)));
             ASSERT_TRUE(s.Receive());
             s.Send(ErrorPacket(3, "Disk full"));
         },
         TFTP_ERR_DISK_FULL},
        {"the server never answers",
         [&](FakeServer& s) {
             while (s.ReceiveRequest(1000)) {
             }
         },
         TFTP_RESULT_TIMEOUT},
        {"the download completes",
         [&](FakeServer& s) { ServeDownload(s, content, 1024, Oack::kWithSize); }, TFTP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeServer server;
        const auto target = dir_.Write("keep.bin", old_content);
        server.Start(c.script);
        tftp_set_port(server.request_port());
        EXPECT_EQ(
            tftp_get("127.0.0.1", target.u8string().c_str(), "image.bin", nullptr, 100, 2, nullptr),
            c.result);
        server.Join();
        EXPECT_TRUE(ReadAll(target) == (c.result == TFTP_OK ? content : old_content));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "a temporary file was left behind";
    }
}

// Devices and pipes are never taken for files: not sent as an (empty or endless) image, not
// replaced by a download, and nothing waits on them.
TEST_F(Transfer, DevicesAndPipesAreNeitherSentNorReplaced) {
    struct Case {
        std::string path;
        bool exact;  // false: refused as a local failure of any kind, depending on the system
    };
#ifdef _WIN32
    // A pipe with a server behind it, which an open would connect to.
    const std::string pipe = "\\\\.\\pipe\\vennic-transfer-test";
    HANDLE pipe_server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                          PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    ASSERT_NE(pipe_server, INVALID_HANDLE_VALUE);
    // CON cannot be opened by a process without a console, and COM1 names nothing where no
    // serial port exists.
    const Case cases[] = {{"NUL", true}, {"CON", false}, {"COM1", false}, {pipe, false}};
#else
    const Case cases[] = {{"/dev/null", true}, {"/dev/zero", true}};
#endif
    tftp_set_port(server_.request_port());
    for (const Case& c : cases) {
        for (const int16_t direction : {TFTP_WRQ, TFTP_RRQ}) {
            SCOPED_TRACE(c.path + (direction == TFTP_WRQ ? " upload" : " download"));
            const int result = tftp_transfer("127.0.0.1", c.path.c_str(), "x", direction, nullptr,
                                             100, 1, nullptr);
            if (c.exact) {
                EXPECT_EQ(result, TFTP_RESULT_NOT_REGULAR_FILE);
            } else {
                EXPECT_TRUE(result == TFTP_RESULT_NOT_REGULAR_FILE ||
                            result == TFTP_RESULT_LOCAL_READ || result == TFTP_RESULT_LOCAL_WRITE)
                    << result;
            }
        }
    }
#ifdef _WIN32
    CloseHandle(pipe_server);
#endif
    EXPECT_FALSE(server_.ReceiveRequest(100).has_value()) << "a request went out";
}

TEST_F(Transfer, LocalFilesThatCannotBeUsedSendNothing) {
    tftp_set_port(server_.request_port());
    const std::string missing = (dir_.path() / "missing.bin").u8string();
    const std::string folder = dir_.path().u8string();
    const std::string in_missing_folder = (dir_.path() / "no" / "such" / "folder.bin").u8string();
    const struct {
        const char* why;
        const std::string& path;
        int16_t direction;
        int result;
    } cases[] = {
        {"missing", missing, TFTP_WRQ, TFTP_RESULT_LOCAL_READ},
        {"a folder to upload", folder, TFTP_WRQ, TFTP_RESULT_NOT_REGULAR_FILE},
        {"a folder to download into", folder, TFTP_RRQ, TFTP_RESULT_NOT_REGULAR_FILE},
        {"a missing folder to download into", in_missing_folder, TFTP_RRQ, TFTP_RESULT_LOCAL_WRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(
            tftp_transfer("127.0.0.1", c.path.c_str(), "x", c.direction, Record, 100, 1, &events_),
            c.result);
        // Nothing was sent, so no message of the server's can be behind the result.
        EXPECT_EQ(LastErrorMessage(), std::nullopt);
    }
    EXPECT_TRUE(events_.empty()) << "no request went out, so no end event";
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              0)
        << "a temporary file was left behind";
}

}  // namespace
