// lossy_relay: joins two network namespaces through a TUN device in each and carries their IPv4
// packets across with netem-like faults (see impairment.h), for testing whole TFTP transfers on
// a bad link on a kernel that has no netem.
//
//   lossy_relay --ns-a SERVER_NS --addr-a 10.231.7.1 --ns-b CLIENT_NS --addr-b 10.231.7.2
//               [--loss PCT] [--duplicate PCT] [--corrupt PCT] [--reorder PCT] [--delay MS]
//               [--jitter MS] [--late-copy-opcode OP --late-copy-ms MS]
//               [--drop-opcode OP [--drop-block N]]
//               [--blackhole-after-packets N] [--blackhole-after-ms MS]
//               [--rate KBIT [--buffer PACKETS]] [--seed N] [--lifetime-s S] [--dev NAME]
//
// --rate and --buffer give each direction a bottleneck: a hop of KBIT kilobits per second (of
// the whole IPv4 packet) behind a drop-tail buffer of PACKETS packets, counting the one being
// sent (see netbed::Bottleneck). Packets queue there before their delay.
//
// It prints its seed first, "ready" once both devices are up, and on its way out the TFTP
// packets it saw and what the link did to them. It stops on SIGTERM or SIGINT, and by itself
// after its lifetime, so a test that dies never leaves it running for long.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "impairment.h"
#include "tftp_census.h"
#include "tun_link.h"

namespace {

using netbed::Clock;

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

struct Options {
    std::string ns[2];
    std::string address[2];
    std::string device = "vnb0";
    netbed::ImpairmentConfig link;
    uint64_t seed = 0;
    bool seed_given = false;
    int lifetime_s = 600;
};

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "lossy_relay: %s\n"
                 "usage: lossy_relay --ns-a NS --addr-a IP --ns-b NS --addr-b IP [--loss PCT]\n"
                 "  [--duplicate PCT] [--corrupt PCT] [--reorder PCT] [--delay MS] [--jitter MS]\n"
                 "  [--late-copy-opcode OP --late-copy-ms MS] [--drop-opcode OP [--drop-block N]]\n"
                 "  [--blackhole-after-packets N] [--blackhole-after-ms MS]\n"
                 "  [--rate KBIT [--buffer PACKETS]] [--seed N] [--lifetime-s S] [--dev NAME]\n",
                 problem.c_str());
    std::exit(2);
}

double Percent(const std::string& name, const std::string& text) {
    size_t used = 0;
    double value = -1;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !(value >= 0 && value <= 100)) {
        Usage(name + " wants a percentage from 0 to 100, not \"" + text + "\"");
    }
    return value;
}

uint64_t Count(const std::string& name, const std::string& text, uint64_t most) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || text[0] == '-' || used != text.size() || value > most) {
        Usage(name + " wants a whole number up to " + std::to_string(most) + ", not \"" + text +
              "\"");
    }
    return value;
}

Options Parse(int argc, char** argv) {
    Options options;
    constexpr uint64_t kMaxMs = 24ull * 3600 * 1000;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) {
            Usage(name + " needs a value");
        }
        std::string value = argv[++i];
        if (name == "--ns-a") {
            options.ns[0] = value;
        } else if (name == "--ns-b") {
            options.ns[1] = value;
        } else if (name == "--addr-a") {
            options.address[0] = value;
        } else if (name == "--addr-b") {
            options.address[1] = value;
        } else if (name == "--dev") {
            options.device = value;
        } else if (name == "--loss") {
            options.link.loss_percent = Percent(name, value);
        } else if (name == "--duplicate") {
            options.link.duplicate_percent = Percent(name, value);
        } else if (name == "--corrupt") {
            options.link.corrupt_percent = Percent(name, value);
        } else if (name == "--reorder") {
            options.link.reorder_percent = Percent(name, value);
        } else if (name == "--delay") {
            options.link.delay_ms = static_cast<int>(Count(name, value, kMaxMs));
        } else if (name == "--jitter") {
            options.link.jitter_ms = static_cast<int>(Count(name, value, kMaxMs));
        } else if (name == "--late-copy-opcode") {
            options.link.late_copy_opcode = static_cast<int>(Count(name, value, 65535));
        } else if (name == "--late-copy-ms") {
            options.link.late_copy_ms = static_cast<int>(Count(name, value, kMaxMs));
        } else if (name == "--drop-opcode") {
            options.link.drop_opcode = static_cast<int>(Count(name, value, 65535));
        } else if (name == "--drop-block") {
            options.link.drop_block = static_cast<int>(Count(name, value, 65535));
        } else if (name == "--blackhole-after-packets") {
            options.link.blackhole_after_packets = Count(name, value, UINT64_MAX);
        } else if (name == "--blackhole-after-ms") {
            options.link.blackhole_after_ms = static_cast<int64_t>(Count(name, value, kMaxMs));
        } else if (name == "--rate") {
            options.link.rate_kbit = Count(name, value, 1000ull * 1000 * 1000);
        } else if (name == "--buffer") {
            options.link.buffer_packets = Count(name, value, 1000ull * 1000);
        } else if (name == "--seed") {
            options.seed = Count(name, value, UINT64_MAX);
            options.seed_given = true;
        } else if (name == "--lifetime-s") {
            options.lifetime_s = static_cast<int>(Count(name, value, 24 * 3600));
        } else {
            Usage("unknown option " + name);
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (options.ns[side].empty() || options.address[side].empty()) {
            Usage("both namespaces and both addresses are needed");
        }
    }
    if (options.link.buffer_packets != 0 && options.link.rate_kbit == 0) {
        // Without a slower hop nothing ever waits in the buffer.
        Usage("--buffer needs --rate");
    }
    if (!options.seed_given) {
        options.seed = std::random_device{}();
    }
    return options;
}

// A packet on its way to the device it will be written into.
struct InFlight {
    int side;
    std::vector<uint8_t> bytes;
};

class Relay {
public:
    explicit Relay(const Options& options)
        : options_(options),
          directions_{netbed::LinkDirection(options.link, options.seed, 0),
                      netbed::LinkDirection(options.link, options.seed, 1)} {
        for (int side = 0; side < 2; ++side) {
            fds_[side] = netbed::OpenTunInNamespace(
                options.ns[side], options.device, options.address[side], options.address[1 - side]);
        }
    }

    ~Relay() {
        for (int fd : fds_) {
            close(fd);
        }
    }

    void Run() {
        start_ = Clock::now();
        Clock::time_point end = start_ + std::chrono::seconds(options_.lifetime_s);
        std::printf("lossy_relay: ready\n");
        std::fflush(stdout);
        while (!g_stop && Clock::now() < end) {
            pollfd waits[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            timespec timeout = PollTimeout(end);
            int ready = ppoll(waits, 2, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            }
            for (int side = 0; side < 2 && ready > 0; ++side) {
                if (waits[side].revents & POLLIN) {
                    Drain(side);
                }
            }
            Deliver();
        }
    }

    void Report() const {
        static const char* const kNames[2] = {"a->b", "b->a"};
        for (int side = 0; side < 2; ++side) {
            const netbed::ImpairmentTally& t = directions_[side].tally();
            std::printf("lossy_relay: %s census %s\n", kNames[side],
                        census_[side].Summary().c_str());
            std::printf(
                "lossy_relay: %s link seen=%llu lost=%llu duplicated=%llu corrupted=%llu "
                "at_once=%llu late_copies=%llu dropped_by_rule=%llu blackholed=%llu "
                "last_spoiled=%d/%d overflowed=%llu\n",
                kNames[side], static_cast<unsigned long long>(t.seen),
                static_cast<unsigned long long>(t.lost),
                static_cast<unsigned long long>(t.duplicated),
                static_cast<unsigned long long>(t.corrupted),
                static_cast<unsigned long long>(t.sent_at_once),
                static_cast<unsigned long long>(t.late_copies),
                static_cast<unsigned long long>(t.dropped_by_rule),
                static_cast<unsigned long long>(t.blackholed), t.last_spoiled_opcode,
                t.last_spoiled_block, static_cast<unsigned long long>(t.overflowed));
        }
        std::fflush(stdout);
    }

private:
    timespec PollTimeout(Clock::time_point end) const {
        // Short enough that a stop signal arriving just before ppoll is noticed soon.
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + std::chrono::milliseconds(100);
        if (!queue_.empty() && queue_.begin()->first < wake) {
            wake = queue_.begin()->first;
        }
        if (end < wake) {
            wake = end;
        }
        // To the nanosecond rather than the millisecond: a bottleneck of some Mbit/s sends a
        // packet every millisecond or so, and whole milliseconds would deliver them in clumps.
        int64_t ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
        return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }

    bool Blackholed(Clock::time_point now) {
        const netbed::ImpairmentConfig& link = options_.link;
        // packets_ counts those before this one, so the Nth packet is the first to vanish.
        bool by_count =
            link.blackhole_after_packets > 0 && packets_ + 1 >= link.blackhole_after_packets;
        bool by_time = link.blackhole_after_ms > 0 &&
                       now - start_ >= std::chrono::milliseconds(link.blackhole_after_ms);
        if ((by_count || by_time) && !blackhole_announced_) {
            blackhole_announced_ = true;
            AnnounceDeath("blackhole", now);
        }
        return by_count || by_time;
    }

    // Tells when the link first failed for good, in wall-clock time, which lets a runner
    // measure how long the client took to give up.
    void AnnounceDeath(const char* what, Clock::time_point now) const {
        auto wall = std::chrono::system_clock::now().time_since_epoch();
        std::printf(
            "lossy_relay: %s from packet %llu, %lld ms after the start, at %lld ms since "
            "the epoch\n",
            what, static_cast<unsigned long long>(packets_ + 1),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count()),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()));
        std::fflush(stdout);
    }

    void Drain(int side) {
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            ssize_t got = read(fds_[side], buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;  // EAGAIN: drained
            }
            std::vector<uint8_t> packet(buffer.begin(), buffer.begin() + got);
            // Only IPv4 crosses; the kernel's own IPv6 chatter on a fresh device stays home.
            if (packet.empty() || (packet[0] >> 4) != 4) {
                continue;
            }
            census_[side].Count(packet);
            Clock::time_point now = Clock::now();
            bool blackholed = Blackholed(now);
            uint64_t dropped_before = directions_[side].tally().dropped_by_rule;
            for (netbed::Delivery& d : directions_[side].Pass(packet, now, blackholed)) {
                queue_.emplace(d.due, InFlight{1 - side, std::move(d.bytes)});
            }
            if (directions_[side].tally().dropped_by_rule > dropped_before && !rule_announced_) {
                rule_announced_ = true;
                AnnounceDeath("targeted drop", now);
            }
            ++packets_;
        }
    }

    void Deliver() {
        Clock::time_point now = Clock::now();
        while (!queue_.empty() && queue_.begin()->first <= now) {
            const InFlight& packet = queue_.begin()->second;
            // A full queue on the receiving device drops the packet, as a real link would.
            ssize_t written = write(fds_[packet.side], packet.bytes.data(), packet.bytes.size());
            (void)written;
            queue_.erase(queue_.begin());
        }
    }

    Options options_;
    netbed::LinkDirection directions_[2];
    netbed::TftpCensus census_[2];
    int fds_[2] = {-1, -1};
    // Ordered by due time; packets due at the same moment keep their order of arrival.
    std::multimap<Clock::time_point, InFlight> queue_;
    Clock::time_point start_;
    uint64_t packets_ = 0;
    bool blackhole_announced_ = false;
    bool rule_announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    std::printf("lossy_relay: seed %llu\n", static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // A runner that has gone away must not kill the relay before it reports.
    signal(SIGPIPE, SIG_IGN);

    try {
        Relay relay(options);
        relay.Run();
        relay.Report();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lossy_relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
