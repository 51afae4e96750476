// The transfer against simulated servers that behave as real ones do, through links that lose,
// copy and reorder datagrams, over many seeds in simulated time. After every run it checks the
// two promises a transfer makes (T1 and T2 in tftp.h): a success means the server holds every
// byte of the file (or the client every byte the server announced), and the transfer ends within
// (retries + 1) x time-out of its last step forward.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pacer.h"
#include "simulation/transfer_simulation.h"

namespace {

Datagram Pattern(size_t size, uint64_t seed) {
    Datagram d(size);
    SeededRandom random(seed * 7919 + size);
    for (uint8_t& b : d) {
        b = static_cast<uint8_t>(random.Next());
    }
    return d;
}

struct Link {
    const char* name;
    LinkFaults faults;
};

// A slower hop with a router's buffer in front of it: a window of 16 blocks of 64 bytes sent at
// once overflows its buffer of four.
LinkFaults SlowerHop(int loss_per_mille) {
    LinkFaults f;
    f.loss_per_mille = loss_per_mille;
    f.rate_bytes_per_s = 20000;
    f.buffer_packets = 4;
    return f;
}

// Packets that take their own delay each, 10 ms and up to 3 ms either side: most blocks of a
// flight pass another.
LinkFaults Jittery() {
    LinkFaults f;
    f.delay_us = 10000;
    f.jitter_us = 3000;
    return f;
}

const std::vector<Link>& Links() {
    static const std::vector<Link> links = {
        {"clean", {}},
        {"2 % loss", {20, 0, 0}},
        {"5 % copies", {0, 50, 0}},
        {"5 % reordered", {0, 0, 50}},
        {"all at once", {10, 20, 20}},
        {"a slower hop", SlowerHop(0)},
        {"a slower hop and 2 % loss", SlowerHop(20)},
        {"3 ms of jitter each way", Jittery()},
    };
    return links;
}

// A server as a row: how it behaves, in which direction, and whether a run on a link that makes
// no gaps must succeed.
struct ServerCase {
    const char* name;
    int16_t direction;
    std::function<void(ServerBehaviour&)> behave;
    // How a run ends on a link that makes no gaps (no loss, no reordering), when that is sure.
    std::optional<int> gapless_end;
};

const std::vector<ServerCase>& Servers() {
    using AfterGap = ServerBehaviour::AfterGap;
    static const std::vector<ServerCase> servers = {
        {"a standard receiver", TFTP_WRQ, [](ServerBehaviour&) {}, TFTP_OK},
        {"a receiver that drops every block after a gap", TFTP_WRQ,
         [](ServerBehaviour& b) { b.after_gap = AfterGap::kDropSilently; }, TFTP_OK},
        {"a receiver that answers copies once", TFTP_WRQ,
         [](ServerBehaviour& b) { b.answers_copies_once = true; }, TFTP_OK},
        {"a receiver that answers every block out of order", TFTP_WRQ,
         [](ServerBehaviour& b) {
             b.after_gap = AfterGap::kAckEveryBlock;
             b.answers_copies_once = true;
         },
         TFTP_OK},
        {"a receiver that leaves after the last ACK", TFTP_WRQ,
         [](ServerBehaviour& b) {
             b.leaves_after_last = true;
             b.answers_copies_once = true;
         },
         TFTP_OK},
        {"a receiver without options", TFTP_WRQ, [](ServerBehaviour& b) { b.options = false; },
         TFTP_OK},
        {"a receiver stuck on one block", TFTP_WRQ,
         [](ServerBehaviour& b) {
             b.stuck_after = 3;
             b.after_gap = AfterGap::kAckEveryBlock;
         },
         std::nullopt},  // a file of three blocks or fewer goes whole
        {"a standard sender", TFTP_RRQ, [](ServerBehaviour&) {}, TFTP_OK},
        {"a sender without options", TFTP_RRQ, [](ServerBehaviour& b) { b.options = false; },
         TFTP_OK},
        {"a sender that repeats its OACK", TFTP_RRQ,
         [](ServerBehaviour& b) { b.never_hears_ack0 = true; }, TFTP_RESULT_TIMEOUT},
        {"a sender that announces more than it sends", TFTP_RRQ,
         [](ServerBehaviour& b) { b.announced_size = 100000; }, TFTP_RESULT_SIZE_MISMATCH},
    };
    return servers;
}

// What must hold after every run; empty when it does. Besides the two promises, an upload never
// sends a block beyond its flight (W1) nor past the block after 65535 before an ACK names it (W7).
std::string BrokenPromise(const SimulatedTransfer& t, const SimulationOutcome& o) {
    const int64_t bound_us = int64_t{t.retries + 1} * t.timeout_ms * 1000;
    if (!o.ended) {
        return "T2: still running " + std::to_string((o.ended_us - o.last_progress_us) / 1000) +
               " ms after its last step forward";
    }
    if (o.ended_us - o.last_progress_us > bound_us + 1000) {
        return "T2: ended " + std::to_string((o.ended_us - o.last_progress_us) / 1000) +
               " ms after its last step forward, beyond " + std::to_string(bound_us / 1000) + " ms";
    }
    if (o.beyond_flight != 0) {
        return "W1, W7: " + std::to_string(o.beyond_flight) + " DATA beyond the flight's limits";
    }
    if (o.result != TFTP_OK) {
        return "";
    }
    if (t.direction == TFTP_WRQ && (!o.server_complete || o.server_holds != t.file)) {
        return "T1: success, but the server holds " + std::to_string(o.server_holds.size()) +
               " bytes that are not the file's " + std::to_string(t.file.size());
    }
    if (t.direction == TFTP_RRQ &&
        (o.client_holds != t.file || (t.server.announced_size >= 0 &&
                                      o.client_holds.size() != size_t(t.server.announced_size)))) {
        return "T1: success with " + std::to_string(o.client_holds.size()) +
               " bytes, but the server announced " + std::to_string(t.server.announced_size);
    }
    return "";
}

// Runs t and records a broken promise, or an end other than the one due (when one is).
void Check(const SimulatedTransfer& t, std::optional<int> due, std::vector<std::string>* failures) {
    const SimulationOutcome o = Simulate(t);
    std::string broken = BrokenPromise(t, o);
    if (broken.empty() && due && o.result != *due) {
        broken = std::string("ended with \"") + tftp_result_text(o.result) + "\" where \"" +
                 tftp_result_text(*due) + "\" was due";
    }
    if (!broken.empty()) {
        failures->push_back(broken + " -- " + Describe(t));
    }
}

// Runs t, which must succeed sending at most most_per_block DATA per block of the file, and
// records why it did not, with where. Returns how it went.
SimulationOutcome CheckSentAbout(const SimulatedTransfer& t, double most_per_block,
                                 const std::string& where, std::vector<std::string>* failures) {
    const SimulationOutcome o = Simulate(t);
    const double per_block = static_cast<double>(o.data_sent) / (t.file.size() / t.block_size + 1);
    std::string broken = BrokenPromise(t, o);
    if (broken.empty() && o.result != TFTP_OK) {
        broken = std::string("ended with \"") + tftp_result_text(o.result) + "\"";
    }
    if (broken.empty() && per_block > most_per_block) {
        broken = std::to_string(per_block) + " DATA per block, " + std::to_string(o.overflowed) +
                 " overflows";
    }
    if (!broken.empty()) {
        failures->push_back(broken + " -- " + where + Describe(t));
    }
    return o;
}

void Report(const std::vector<std::string>& failures) {
    for (size_t i = 0; i < failures.size(); ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " runs broke a promise";
}

// A run of a small file: its size, window, timer and the server's time-out follow the seed.
SimulatedTransfer SmallRun(const ServerCase& server, const Link& link, uint64_t seed) {
    constexpr uint16_t kWindows[] = {1, 4, 16};
    SeededRandom pick(seed);
    SimulatedTransfer t;
    t.direction = server.direction;
    t.block_size = 64;
    t.file = Pattern(pick.Below(40 * 64 + 1), seed);
    t.window_size = kWindows[seed % 3];
    t.retransmit = seed % 2 ? TFTP_RETRANSMIT_ADAPTIVE : TFTP_RETRANSMIT_FIXED;
    t.timeout_ms = 1000;
    t.retries = 3;
    t.server.timeout_us = 200000 + static_cast<int64_t>(pick.Below(2000000));
    server.behave(t.server);
    t.to_server = link.faults;
    t.to_client = link.faults;
    t.seed = seed;
    return t;
}

// Reordering and a full buffer make gaps, which a receiver that drops every block after one may not
// get over within the retries; that is a failure, but no broken promise.
std::optional<int> DueEnd(const ServerCase& server, const Link& link) {
    if (link.faults.loss_per_mille != 0 || link.faults.reorder_per_mille != 0 ||
        link.faults.rate_bytes_per_s != 0 || link.faults.jitter_us != 0) {
        return std::nullopt;
    }
    return server.gapless_end;
}

// A run of 65540 blocks of 8 bytes, across the block after 65535.
SimulatedTransfer RolloverRun(int16_t direction, uint16_t client, uint16_t server, uint16_t window,
                              uint64_t seed) {
    SimulatedTransfer t;
    t.direction = direction;
    t.block_size = 8;
    t.file = Pattern(65539 * 8 + seed * 3, seed);
    t.window_size = window;
    t.rollover_to = client;
    t.server.rollover_to = server;
    t.server.after_gap =
        seed == 2 ? ServerBehaviour::AfterGap::kAckEveryBlock : ServerBehaviour::AfterGap::kAckOnce;
    t.seed = seed;
    return t;
}

const ServerCase& ServerNamed(const std::string& name) {
    for (const ServerCase& server : Servers()) {
        if (name == server.name) {
            return server;
        }
    }
    throw std::invalid_argument("no server case named " + name);
}

const Link& LinkNamed(const std::string& name) {
    for (const Link& link : Links()) {
        if (name == link.name) {
            return link;
        }
    }
    throw std::invalid_argument("no link named " + name);
}

// Every server, every link, both timers, windows of 1, 4 and 16, many seeds.
TEST(TransferModel, EveryServerOnEveryLinkKeepsBothPromises) {
    std::vector<std::string> failures;
    for (const ServerCase& server : Servers()) {
        for (const Link& link : Links()) {
            for (uint64_t seed = 1; seed <= 40; ++seed) {
                Check(SmallRun(server, link, seed), DueEnd(server, link), &failures);
            }
        }
    }
    Report(failures);
}

// Across the block after 65535, with both numberings on both sides.
TEST(TransferModel, TheBlockAfter65535KeepsBothPromises) {
    std::vector<std::string> failures;
    for (int16_t direction : {TFTP_WRQ, TFTP_RRQ}) {
        for (uint16_t client : {0, 1}) {
            for (uint16_t server : {0, 1}) {
                for (uint16_t window : {1, 16}) {
                    for (uint64_t seed : {1, 2}) {
                        // A mismatch names the server's numbering (W7, D4).
                        const int due = client == server ? TFTP_OK
                                        : server == 0    ? TFTP_RESULT_ROLLOVER_ZERO
                                                         : TFTP_RESULT_ROLLOVER_ONE;
                        Check(RolloverRun(direction, client, server, window, seed), due, &failures);
                    }
                }
            }
        }
    }
    Report(failures);
}

// Across the block after 65535 on a path whose packets take their own delay each, once it is taken
// to reorder blocks (P9): however many copies of each block go, none after that block goes
// before an ACK names it, and a server that numbers it otherwise is named (W7).
TEST(TransferModel, TheBlockAfter65535OnAReorderingPath) {
    const struct {
        uint16_t client;
        uint16_t server;
        uint16_t window;
        uint64_t seed;  // 2: a server that answers every block after a gap
    } cases[] = {
        {0, 1, 16, 1},
        {1, 0, 256, 2},
        {0, 0, 256, 1},
        {1, 1, 16, 2},
    };
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        SimulatedTransfer t = RolloverRun(TFTP_WRQ, c.client, c.server, c.window, c.seed);
        t.server.answers_copies_once = c.seed == 2;
        t.to_server = t.to_client = Jittery();
        const int due = c.client == c.server ? TFTP_OK
                        : c.server == 0      ? TFTP_RESULT_ROLLOVER_ZERO
                                             : TFTP_RESULT_ROLLOVER_ONE;
        const SimulationOutcome o = Simulate(t);
        std::string broken = BrokenPromise(t, o);
        if (broken.empty() && o.result != due) {
            broken = std::string("ended with \"") + tftp_result_text(o.result) + "\"";
        }
        if (broken.empty() && !o.reordering) {
            broken = "never taken to reorder";
        }
        if (!broken.empty()) {
            failures.push_back(broken + " -- " + Describe(t));
        }
    }
    Report(failures);
}

// Windows paced to a slower hop (P1 to P5): behind a buffer that a window sent at once would
// overflow many times over, a server that answers as standard ones do has every block sent
// about once, with either timer, a window of 64 and one of 256.
TEST(TransferModel, WindowsPacedToASlowerHopAreSentAboutOnce) {
    const struct {
        const char* name;
        int64_t rate_bytes_per_s;
        int buffer_packets;
    } hops[] = {
        {"8 Mbit/s, a buffer of 32", 1000000, 32},
        {"4 Mbit/s, a buffer of 8", 500000, 8},
    };
    std::vector<std::string> failures;
    for (const auto& hop : hops) {
        for (uint16_t window : {64, 256}) {
            for (tftp_retransmit timer : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
                for (bool answers_every_block : {false, true}) {
                    SimulatedTransfer t;
                    t.file = Pattern(4 << 20, window);
                    t.window_size = window;
                    t.retransmit = timer;
                    t.retries = 15;
                    t.rollover_to = 0;
                    t.server.rollover_to = 0;
                    if (answers_every_block) {  // as atftpd does
                        t.server.after_gap = ServerBehaviour::AfterGap::kAckEveryBlock;
                        t.server.answers_copies_once = true;
                    }
                    t.to_server.delay_us = t.to_client.delay_us = 10000;
                    t.to_server.rate_bytes_per_s = t.to_client.rate_bytes_per_s =
                        hop.rate_bytes_per_s;
                    t.to_server.buffer_packets = t.to_client.buffer_packets = hop.buffer_packets;
                    CheckSentAbout(t, 1.2, std::string(hop.name) + ", ", &failures);
                }
            }
        }
    }
    Report(failures);
}

// 4 MiB with a window of 64 through link both ways, to a server that answers a copy once.
SimulatedTransfer WindowOf64Over(const LinkFaults& link, tftp_retransmit timer,
                                 ServerBehaviour::AfterGap after_gap, uint64_t seed) {
    SimulatedTransfer t;
    t.file = Pattern(4 << 20, 64);
    t.window_size = 64;
    t.retransmit = timer;
    t.retries = 15;
    t.rollover_to = 0;
    t.seed = seed;
    t.server.rollover_to = 0;
    t.server.after_gap = after_gap;
    t.server.answers_copies_once = true;
    t.to_server = t.to_client = link;
    return t;
}

// A link that delivers 1 % of the blocks twice: the server answers the copy at once, mid-flight,
// with the ACK of the block it already has. Once the path has shown that such an ACK is a copy's
// more often than a gap's, the flight goes on and nothing is sent again for it (W3, P8).
TEST(TransferModel, CopiesOfBlocksCostNoBlockSentAgain) {
    std::vector<std::string> failures;
    for (tftp_retransmit timer : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        for (auto after_gap :
             {ServerBehaviour::AfterGap::kAckOnce, ServerBehaviour::AfterGap::kAckEveryBlock}) {
            for (uint64_t seed : {1, 2}) {
                LinkFaults copies;
                copies.delay_us = 10000;
                copies.duplicate_per_mille = 10;
                SimulatedTransfer t = WindowOf64Over(copies, timer, after_gap, seed);
                t.server.leaves_after_last = true;
                CheckSentAbout(t, 1.1, "", &failures);
            }
        }
    }
    Report(failures);
}

// The most DATA a path taken to reorder blocks sends within 10 ms: six copies of a block each
// 0.6 ms, with the blocks due within the loop's finest wait of 2 ms going at once, and the two
// blocks after the window that W6 adds.
constexpr uint64_t kMostCopiesIn10Ms = 6 * ((10000 + 2 * TFTP_PACING_QUANTUM_US) / 600 + 1) + 2;

// A link whose packets take their own delay each reorders most blocks of a flight, and the
// server takes only the block after the last one in order. Once the path has shown it (P7), each
// block goes as a few copies, paced, and the flight starts again only after what the server
// reported (P9): a fraction of the windows that a flight sent at once and again at every gap
// costs, about 48 DATA per block, and never faster than the copies' pace.
TEST(TransferModel, ReorderedBlocksCostAFractionOfWholeWindows) {
    std::vector<std::string> failures;
    for (tftp_retransmit timer : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        for (auto after_gap :
             {ServerBehaviour::AfterGap::kAckOnce, ServerBehaviour::AfterGap::kAckEveryBlock}) {
            for (uint64_t seed : {1, 2}) {
                const SimulatedTransfer t = WindowOf64Over(Jittery(), timer, after_gap, seed);
                const SimulationOutcome o = CheckSentAbout(t, 20, "", &failures);
                if (!o.reordering || o.most_data_in_10ms > kMostCopiesIn10Ms) {
                    failures.push_back(std::string(o.reordering ? "" : "never taken to reorder, ") +
                                       std::to_string(o.most_data_in_10ms) +
                                       " DATA within 10 ms -- " + Describe(t));
                }
            }
        }
    }
    Report(failures);
}

// A server that falls silent right where the two numberings part, at the first block after
// 65535 of an upload, names the other numbering as the likely cause (T4). Silence anywhere else
// is a plain time-out: at a later cycle the server took the first block after 65535 as this
// side numbers it, and a download's server of either numbering sends its block after 65535
// (D4 names the other).
TEST(TransferModel, SilenceNamesTheOtherNumberingOnlyWhereItCanBeTheCause) {
    const struct {
        int16_t direction;
        uint16_t client;
        uint16_t server;
        uint16_t window;
        uint64_t blocks;
        uint64_t gone_after;  // the server goes away after this block
        uint64_t deaf_from;   // the client's ACKs from this block on never reach the server
        int due;
    } cases[] = {
        // The other numbering's server drops our block after 65535 without a word.
        {TFTP_WRQ, 1, 0, 1, 65540, 0, 0, TFTP_RESULT_SILENT_ROLLOVER_ZERO},
        {TFTP_WRQ, 0, 1, 5, 65540, 0, 0, TFTP_RESULT_SILENT_ROLLOVER_ONE},
        // A server of our numbering that went away after the second 65535.
        {TFTP_WRQ, 1, 1, 2, 131080, 131070, 0, TFTP_RESULT_TIMEOUT},
        {TFTP_WRQ, 0, 0, 1, 131080, 131071, 0, TFTP_RESULT_TIMEOUT},
        // Downloads from a server that went away after 65535, with either numbering.
        {TFTP_RRQ, 1, 1, 16, 65540, 65535, 0, TFTP_RESULT_TIMEOUT},
        {TFTP_RRQ, 0, 0, 16, 65540, 65535, 0, TFTP_RESULT_TIMEOUT},
        // A server that never hears our ACK of 65535 sends that block again and again.
        {TFTP_RRQ, 1, 1, 1, 65540, 0, 65535, TFTP_RESULT_TIMEOUT},
    };
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        SimulatedTransfer t;
        t.direction = c.direction;
        t.block_size = 8;
        t.file = Pattern(c.blocks * 8 + 3, c.blocks);
        t.window_size = c.window;
        t.rollover_to = c.client;
        t.server.rollover_to = c.server;
        // Without time-outs of its own, a receiver that drops a block stays silent; one that
        // goes away later needs them to answer the window W7 cuts short at the first 65535.
        t.server.after_gap = ServerBehaviour::AfterGap::kDropSilently;
        t.server.retries = c.direction == TFTP_WRQ && c.gone_after == 0 ? 0 : 5;
        t.server.gone_after = c.gone_after;
        t.server.deaf_from = c.deaf_from;
        Check(t, c.due, &failures);
    }
    Report(failures);
}

// Runs named one by one, each at the edge of a promise: the seeds where a session that let a
// server's answers restart its waits, or let a window run past a numbering mismatch, breaks T1
// or T2.
TEST(TransferModel, RunsAtTheEdgeOfAPromiseKeepIt) {
    std::vector<std::string> failures;
    // T1: with the block after 65535 numbered 0 and a server numbering it 1, no window may carry
    // our block 1 after our block 0, which that server takes for its own: success with a block
    // missing.
    Check(RolloverRun(TFTP_WRQ, 0, 1, 16, 1), std::nullopt, &failures);
    Check(RolloverRun(TFTP_WRQ, 0, 1, 16, 2), std::nullopt, &failures);
    // T2: with the block after 65535 numbered 1 and a server numbering it 0, each go-back draws
    // an answer, which must not restart the wait.
    Check(RolloverRun(TFTP_WRQ, 1, 0, 16, 1), std::nullopt, &failures);
    Check(RolloverRun(TFTP_WRQ, 1, 0, 16, 2), std::nullopt, &failures);
    const struct {
        const char* server;
        const char* link;
        uint64_t seed;
    } small[] = {
        // T2: answers without progress must not restart the waits (windows of 4 and 16).
        {"a receiver stuck on one block", "clean", 1},
        {"a receiver stuck on one block", "clean", 2},
        {"a receiver stuck on one block", "all at once", 5},
        // T2: an OACK sent again must not restart the count of retries.
        {"a sender that repeats its OACK", "clean", 1},
        {"a sender that repeats its OACK", "2 % loss", 3},
        // T1: never success with the file shorter than announced.
        {"a sender that announces more than it sends", "clean", 1},
        {"a sender that announces more than it sends", "5 % copies", 2},
    };
    for (const auto& c : small) {
        Check(SmallRun(ServerNamed(c.server), LinkNamed(c.link), c.seed), std::nullopt, &failures);
    }
    Report(failures);
}

}  // namespace
