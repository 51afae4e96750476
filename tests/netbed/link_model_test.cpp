// The relay's link model, without TUN devices or namespaces: a wrong model would make the
// whole lossy-network bed prove nothing, or fail a sound client for the relay's own fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "impairment.h"
#include "tftp_census.h"

namespace netbed {
namespace {

// An IPv4/UDP packet carrying a TFTP header and some payload, checksums left at zero: the model
// never looks at them.
std::vector<uint8_t> TftpPacket(uint16_t opcode, uint16_t block, size_t payload = 16) {
    // 20 bytes of IPv4 header, 8 of UDP and 4 of TFTP header come before the payload, so a caller
    // that wants a packet of an exact size passes that size less 32: a payload of 968 makes 1000
    // bytes on the wire. The filler is not zero, and bytes not set below keep it.
    std::vector<uint8_t> p(20 + 8 + 4 + payload, 0xA5);
    p[0] = 0x45;  // IPv4, 20-byte header
    p[9] = 17;    // UDP
    // The TFTP header starts at offset 28, behind 20 + 8 bytes, and holds its numbers high byte
    // first: block 300 (0x012C) is stored as 0x01, 0x2C.
    p[28] = static_cast<uint8_t>(opcode >> 8);
    p[29] = static_cast<uint8_t>(opcode);
    p[30] = static_cast<uint8_t>(block >> 8);
    p[31] = static_cast<uint8_t>(block);
    return p;
}

// Sums the set bits of the XOR of each byte pair. The loop runs over the length of a, so b must be
// at least as long; the callers compare packets of equal size.
int DifferingBits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int bits = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        bits += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    }
    return bits;
}

// At 0 or 100 percent chance has no say, so the number of copies and of flipped bits can be
// compared exactly, packet after packet, instead of within a tolerance.
TEST(LinkModel, EachKnobAtItsExtremeDoesWhatItSays) {
    struct Case {
        const char* what;
        ImpairmentConfig config;
        size_t copies;
        int flipped_bits;  // per copy
    };
    ImpairmentConfig clean;
    ImpairmentConfig lose;
    lose.loss_percent = 100;
    ImpairmentConfig twice;
    twice.duplicate_percent = 100;
    ImpairmentConfig damage;
    damage.corrupt_percent = 100;
    ImpairmentConfig twice_damaged = twice;
    twice_damaged.corrupt_percent = 100;
    const Case cases[] = {
        {"a clean link delivers one unchanged copy", clean, 1, 0},
        {"100% loss delivers nothing", lose, 0, 0},
        {"100% duplication delivers two copies", twice, 2, 0},
        {"100% corruption flips exactly one bit", damage, 1, 1},
        {"each duplicate is damaged on its own", twice_damaged, 2, 1},
    };
    const std::vector<uint8_t> packet = TftpPacket(3, 7);
    const Clock::time_point now = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh link for each case, so that no generator state or tally carries over from the
        // one before.
        LinkDirection link(c.config, 42, 0);
        for (int i = 0; i < 50; ++i) {
            std::vector<Delivery> out = link.Pass(packet, now, false);
            ASSERT_EQ(out.size(), c.copies);
            for (const Delivery& d : out) {
                // This has to stop the test on a mismatch, because DifferingBits walks both
                // packets by one length.
                ASSERT_EQ(d.bytes.size(), packet.size());
                EXPECT_EQ(DifferingBits(d.bytes, packet), c.flipped_bits);
                // None of the cases sets a delay, jitter or rate, so a copy is due at the very
                // moment it arrived.
                EXPECT_EQ(d.due, now);
            }
        }
    }
}

TEST(LinkModel, CorruptionNeverTouchesTheIpHeader) {
    // A damaged IP header could send the packet elsewhere instead of having it dropped.
    const std::vector<uint8_t> packet = TftpPacket(4, 1, 0);
    // 32 bytes less the 20 of the IP header leave 12 bytes, or 96 bits. The loop tries 288
    // choices, three full rounds, so it also covers choices beyond the last bit, which have to
    // wrap around within the 96 and not run past the end.
    const uint64_t candidate_bits = (packet.size() - 20) * 8;
    for (uint64_t choice = 0; choice < 3 * candidate_bits; ++choice) {
        std::vector<uint8_t> bytes = packet;
        FlipCheckedBit(bytes, choice);
        ASSERT_EQ(DifferingBits(bytes, packet), 1) << "bit choice " << choice;
        EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + 20, bytes.begin()))
            << "bit choice " << choice;
    }
    // With nothing behind the header there are zero bits to choose from and no valid modulus: the
    // packet has to come back unchanged.
    std::vector<uint8_t> header_only(packet.begin(), packet.begin() + 20);
    FlipCheckedBit(header_only, 5);
    EXPECT_EQ(header_only, std::vector<uint8_t>(packet.begin(), packet.begin() + 20));
}

TEST(LinkModel, DelayJitterAndReorderingStayWithinTheirBounds) {
    ImpairmentConfig config;
    config.delay_ms = 50;
    config.jitter_ms = 20;
    config.reorder_percent = 25;
    LinkDirection link(config, 7, 1);
    const Clock::time_point now = Clock::now();
    int at_once = 0;
    for (int i = 0; i < 4000; ++i) {
        std::vector<Delivery> out = link.Pass(TftpPacket(3, 1), now, false);
        ASSERT_EQ(out.size(), 1u);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(out[0].due - now);
        // The shortest possible delay is 50 - 20 = 30 ms, so a zero can only come from a packet
        // that skipped the delay. The cast to milliseconds drops the fraction: 29.9 ms would count
        // as 29 and fail.
        if (ms.count() == 0) {
            ++at_once;
        } else {
            EXPECT_GE(ms.count(), 30);
            EXPECT_LE(ms.count(), 70);
        }
    }
    EXPECT_EQ(static_cast<uint64_t>(at_once), link.tally().sent_at_once);
    // A quarter of 4000 is 1000, with a standard deviation of about 27, so the tolerance of 150 is
    // more than five of them wide.
    EXPECT_NEAR(at_once, 1000, 150);
}

TEST(LinkModel, RatesFollowThePercentages) {
    ImpairmentConfig config;
    config.loss_percent = 5;
    config.duplicate_percent = 10;
    config.corrupt_percent = 1;
    LinkDirection link(config, 1234, 0);
    for (int i = 0; i < 20000; ++i) {
        // The deliveries are thrown away, since the tally alone is checked here.
        link.Pass(TftpPacket(3, static_cast<uint16_t>(i)), Clock::now(), false);
    }
    const ImpairmentTally& t = link.tally();
    EXPECT_EQ(t.seen, 20000u);
    EXPECT_NEAR(static_cast<double>(t.lost), 1000, 150);
    // Duplication applies to the packets that survive loss: 95% of 20000 is 19000, and 10% of
    // those is 1900.
    EXPECT_NEAR(static_cast<double>(t.duplicated), 0.95 * 2000, 200);
    // Corruption is drawn for each copy, not for each packet: 19000 first copies and 1900
    // duplicates give 20900 draws at 1%, about 209 damaged copies.
    EXPECT_NEAR(static_cast<double>(t.corrupted), 0.01 * (19000 + 1900), 70);
}

TEST(LinkModel, ASeedReplaysTheSameFatesAndDirectionsDrawApart) {
    ImpairmentConfig config;
    config.loss_percent = 30;
    config.duplicate_percent = 30;
    config.corrupt_percent = 30;
    config.delay_ms = 10;
    config.jitter_ms = 10;
    const Clock::time_point now = Clock::now();
    // Runs 300 packets through a new link and records everything a seed decides: which copies come
    // out, their bytes and their delays. Delays are kept relative to the arrival and in clock
    // ticks, so that two runs compare at full resolution.
    auto fates = [&](uint64_t seed, int direction) {
        LinkDirection link(config, seed, direction);
        std::vector<std::vector<uint8_t>> seen;
        std::vector<int64_t> delays;
        for (int i = 0; i < 300; ++i) {
            for (Delivery& d : link.Pass(TftpPacket(3, static_cast<uint16_t>(i)), now, false)) {
                seen.push_back(d.bytes);
                delays.push_back((d.due - now).count());
            }
            seen.push_back({});  // marks the end of one packet's deliveries
        }
        return std::make_pair(seen, delays);
    };
    // Two links built alike must agree in every byte and tick. The next two checks change one
    // input at a time, first the direction and then the seed by just one, and each must lead to
    // other fates.
    EXPECT_EQ(fates(99, 0), fates(99, 0));
    EXPECT_NE(fates(99, 0), fates(99, 1));
    EXPECT_NE(fates(99, 0), fates(100, 0));
}

TEST(LinkModel, TargetedFaults) {
    ImpairmentConfig config;
    config.late_copy_opcode = 6;  // OACK
    config.late_copy_ms = 50;
    config.drop_opcode = 4;  // ACK 9 only
    config.drop_block = 9;
    LinkDirection link(config, 3, 0);
    const Clock::time_point now = Clock::now();

    std::vector<Delivery> oack = link.Pass(TftpPacket(6, 0), now, false);
    ASSERT_EQ(oack.size(), 2u);
    EXPECT_EQ(oack[0].due, now);
    // The config sets no delay, so the late copy's own delay is zero and the 50 ms of late_copy_ms
    // are all that is left.
    EXPECT_EQ(oack[1].due, now + std::chrono::milliseconds(50));
    EXPECT_EQ(oack[1].bytes, TftpPacket(6, 0));

    // The rule needs both opcode and block to match: these two packets each share one of them with
    // the rule and must pass.
    EXPECT_EQ(link.Pass(TftpPacket(3, 9), now, false).size(), 1u) << "DATA 9 is not ACK 9";
    EXPECT_EQ(link.Pass(TftpPacket(4, 8), now, false).size(), 1u) << "ACK 8 is not ACK 9";
    EXPECT_TRUE(link.Pass(TftpPacket(4, 9), now, false).empty());
    // A drop by rule is also noted as the last spoiled packet. This is checked before the
    // dead-link packet below is sent.
    EXPECT_EQ(link.tally().last_spoiled_opcode, 4);
    EXPECT_EQ(link.tally().last_spoiled_block, 9);

    // This opcode would otherwise earn a late copy. The blackhole comes first: late_copies stays
    // at 1 and the packet is counted under blackholed alone.
    EXPECT_TRUE(link.Pass(TftpPacket(6, 0), now, true).empty()) << "a dead link drops all";
    const ImpairmentTally& t = link.tally();
    EXPECT_EQ(t.blackholed, 1u);
    EXPECT_EQ(t.late_copies, 1u);
    EXPECT_EQ(t.dropped_by_rule, 1u);
}

// 1000-byte packets through 8000 kbit/s: one a millisecond.
constexpr size_t kPacketBytes = 1000;
constexpr uint64_t kRateKbit = 8000;
constexpr std::chrono::milliseconds kSerialisation{1};
// Any made-up time will do as long as it lies after the clock's epoch, where a new Bottleneck's
// free_at_ stands: the hop then starts out idle.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::seconds(5);

TEST(Bottleneck, ABurstPassesAsManyPacketsAsTheBufferHoldsOneSerialisationApart) {
    struct Case {
        const char* what;
        uint64_t rate_kbit;
        uint64_t buffer;
        size_t passed;
        Clock::duration spacing;
    };
    const Case cases[] = {
        {"a buffer of 32 counts the packet on the wire", kRateKbit, 32, 32, kSerialisation},
        {"a buffer of 1 holds only the packet on the wire", kRateKbit, 1, 1, kSerialisation},
        {"a buffer without a limit never drops", kRateKbit, 0, 64, kSerialisation},
        {"without a rate nothing waits", 0, 8, 64, Clock::duration::zero()},
    };
    // All 64 packets arrive at the same instant, so nothing leaves while the burst comes in and
    // the buffer's size alone decides how many pass. Without a rate a packet has left as soon as
    // it arrives, which is why even a buffer of 8 lets all 64 through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bottleneck hop(c.rate_kbit, c.buffer);
        std::vector<Clock::time_point> sent;
        for (int i = 0; i < 64; ++i) {
            if (std::optional<Clock::time_point> at = hop.Enter(kPacketBytes, kStart)) {
                sent.push_back(*at);
            }
        }
        ASSERT_EQ(sent.size(), c.passed);
        for (size_t i = 0; i < sent.size(); ++i) {
            // The first packet needs its own serialisation time too, hence i + 1: the first is
            // sent 1 ms after the start, the 32nd after 32 ms.
            EXPECT_EQ(sent[i], kStart + static_cast<int>(i + 1) * c.spacing) << "packet " << i;
        }
    }
}

TEST(Bottleneck, APacketLeavesTheBufferWhenItsLastBitIsSent) {
    Bottleneck hop(kRateKbit, 32);
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(hop.Enter(kPacketBytes, kStart));
    }
    // Nine packets have been sent a nanosecond before the tenth: nine places are free.
    const Clock::time_point almost = kStart + 10 * kSerialisation - std::chrono::nanoseconds(1);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(hop.Enter(kPacketBytes, almost)) << "packet " << i;
    }
    // 32 - 9 + 9 packets fill the buffer again, and the tenth of the first burst still has a
    // nanosecond to go.
    EXPECT_FALSE(hop.Enter(kPacketBytes, almost));
    // The tenth leaves, and the packet that takes its place queues behind all the others.
    std::optional<Clock::time_point> next = hop.Enter(kPacketBytes, kStart + 10 * kSerialisation);
    ASSERT_TRUE(next);
    // 32 + 9 packets were accepted before this one, so the hop is busy until 41 ms and this one is
    // sent at 42. The refused packet took no time on the hop, or the result would be 43.
    EXPECT_EQ(*next, kStart + 42 * kSerialisation);
    // Only one place came free at 10 ms; the next packet leaves at 11 ms.
    EXPECT_FALSE(hop.Enter(kPacketBytes, kStart + 10 * kSerialisation));
}

TEST(Bottleneck, ASenderPacedAtOrBelowTheRateLosesNothingAndNeverWaits) {
    struct Case {
        const char* what;
        size_t bytes;
        uint64_t rate_kbit;
        Clock::duration pace;
        Clock::duration serialisation;
    };
    const Case cases[] = {
        {"exactly at the rate", kPacketBytes, kRateKbit, kSerialisation, kSerialisation},
        {"below the rate", kPacketBytes, kRateKbit, 3 * kSerialisation / 2, kSerialisation},
        // 1060 * 8 bits at 4 Mbit/s: 2.12 ms.
        {"a block of 1024 bytes at 4 Mbit/s", 1060, 4000, std::chrono::microseconds(2120),
         std::chrono::microseconds(2120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A buffer of one: the packet before must have left by the time the next arrives.
        Bottleneck hop(c.rate_kbit, 1);
        for (int i = 0; i < 1000; ++i) {
            // Computed from the index rather than added up, and in ascending order, as Enter
            // requires.
            const Clock::time_point arrival = kStart + i * c.pace;
            std::optional<Clock::time_point> sent = hop.Enter(c.bytes, arrival);
            ASSERT_TRUE(sent) << "packet " << i;
            // Comparing with the packet's own arrival shows that no backlog builds up: a wait of
            // even a nanosecond would fail here. At exactly the rate, a packet arrives in the very
            // instant the one before leaves, and that instant must already count as free.
            ASSERT_EQ(*sent, arrival + c.serialisation) << "packet " << i;
        }
    }
}

TEST(LinkModel, PacketsQueueForTheBottleneckBeforeTheirDelay) {
    ImpairmentConfig config;
    config.rate_kbit = kRateKbit;
    config.buffer_packets = 32;
    config.delay_ms = 10;
    ImpairmentConfig reordered = config;
    reordered.reorder_percent = 100;  // every packet skips the delay, but not the queue
    const std::pair<ImpairmentConfig, std::chrono::milliseconds> cases[] = {
        {config, std::chrono::milliseconds(10)},
        {reordered, std::chrono::milliseconds(0)},
    };
    for (const auto& [link_config, delay] : cases) {
        SCOPED_TRACE(link_config.reorder_percent);
        LinkDirection link(link_config, 5, 0);
        std::vector<Delivery> out;
        for (int block = 1; block <= 64; ++block) {
            for (Delivery& d :
                 link.Pass(TftpPacket(3, static_cast<uint16_t>(block), kPacketBytes - 32), kStart,
                           false)) {
                out.push_back(std::move(d));
            }
        }
        ASSERT_EQ(out.size(), 32u);
        for (size_t i = 0; i < out.size(); ++i) {
            // Queue and delay add up: with the 10 ms delay the first packet is due at 11 ms and
            // the 32nd at 42 ms; when reordered, at 1 ms and 32 ms. The delay starts after the hop
            // and so does not hold a place in the buffer.
            EXPECT_EQ(out[i].due, kStart + static_cast<int>(i + 1) * kSerialisation + delay);
        }
        const ImpairmentTally& t = link.tally();
        EXPECT_EQ(t.seen, 64u);
        // The buffer's drops have a tally of their own and stay out of lost, but they do count as
        // spoiled: block 64, the last one refused, is what the two checks at the end expect.
        EXPECT_EQ(t.overflowed, 32u);
        EXPECT_EQ(t.lost, 0u);
        EXPECT_EQ(t.last_spoiled_opcode, 3);
        EXPECT_EQ(t.last_spoiled_block, 64);
    }
}

TEST(LinkModel, TheBottleneckShiftsNoRandomFate) {
    // Each packet's draws are taken whatever the queue does with it: a seed means the same
    // losses, damaged bits and delays with a bottleneck as without.
    ImpairmentConfig config;
    config.loss_percent = 20;
    config.corrupt_percent = 20;
    config.delay_ms = 10;
    config.jitter_ms = 5;
    auto fates = [&](uint64_t rate_kbit, uint64_t buffer) {
        ImpairmentConfig link_config = config;
        link_config.rate_kbit = rate_kbit;
        link_config.buffer_packets = buffer;
        LinkDirection link(link_config, 77, 0);
        // Keyed by block number, because a full buffer leaves gaps: positions in a plain list
        // would no longer match between two runs.
        std::map<int, Delivery> by_block;
        for (int block = 1; block <= 400; ++block) {
            // Bursts of eight every 4 ms: twice what the hop carries.
            const Clock::time_point arrival = kStart + (block / 8) * 4 * kSerialisation;
            std::vector<Delivery> out = link.Pass(
                TftpPacket(3, static_cast<uint16_t>(block), kPacketBytes - 32), arrival, false);
            // Duplication and late copies are off, so there is at most one delivery and out[0] is
            // all of it.
            if (!out.empty()) {
                by_block.emplace(block, std::move(out[0]));
            }
        }
        return std::make_pair(by_block, link.tally());
    };
    // The reference run without a bottleneck, against which the queued runs are compared block by
    // block.
    const auto [free_flow, free_tally] = fates(0, 0);
    // A buffer of 0 has no limit, so the queue only grows; one of 4 overflows under bursts of
    // eight. The draws must hold in both cases.
    for (uint64_t buffer : {0, 4}) {
        SCOPED_TRACE(buffer);
        const auto [queued, tally] = fates(kRateKbit, buffer);
        EXPECT_EQ(tally.lost, free_tally.lost);
        // A packet that got through in the reference run is either delivered here or dropped by
        // the buffer, with no third outcome.
        EXPECT_EQ(queued.size() + tally.overflowed, free_flow.size());
        EXPECT_EQ(tally.overflowed > 0, buffer != 0);
        for (const auto& [block, delivery] : queued) {
            // Stops the test before at() would throw on a block that was lost in the reference
            // run.
            ASSERT_EQ(free_flow.count(block), 1u) << "block " << block;
            EXPECT_EQ(delivery.bytes, free_flow.at(block).bytes) << "block " << block;
            // The jitter drawn is the same, so the difference is time spent at the hop: at least
            // the packet's own 1 ms, and more when others are ahead of it.
            EXPECT_GE(delivery.due, free_flow.at(block).due + kSerialisation) << "block " << block;
        }
    }
}

TEST(TftpCensus, CountsByOpcodeAndSpotsRestarts) {
    TftpCensus census;
    census.Count(TftpPacket(2, 0));  // WRQ
    census.Count(TftpPacket(3, 1));
    census.Count(TftpPacket(3, 1));
    census.Count(TftpPacket(3, 2));
    census.Count(TftpPacket(4, 0));
    census.Count(TftpPacket(9, 0));                // not a TFTP opcode
    census.Count(std::vector<uint8_t>(40, 0x60));  // IPv6
    std::vector<uint8_t> icmp = TftpPacket(3, 1);
    // Protocol 1 is ICMP. The bytes behind the header still look like DATA 1, so this shows that
    // the census goes by the protocol: data stays at 3 and data1 at 2.
    icmp[9] = 1;
    census.Count(icmp);
    // The three under other are opcode 9, the IPv6 packet and the ICMP one. data1 and ack0 are
    // counted on top of data and ack, not instead of them: the two DATA 1 packets appear in both
    // data=3 and data1=2.
    EXPECT_EQ(census.Summary(), "rrq=0 wrq=1 data=3 ack=1 error=0 oack=0 other=3 data1=2 ack0=1");
}

}  // namespace
}  // namespace netbed
