#include "transfer_simulation.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <queue>
#include <sstream>

#include "block_numbers.h"
#include "session.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kServerAddr = 0x7F000001;
constexpr uint16_t kServerTransferPort = 40000;
// However a run goes wrong, the simulation stops this long after the last progress.
constexpr int64_t kGiveUpAfterUs = 600LL * 1000 * 1000;

struct InFlight {
    int64_t at_us;
    uint64_t order;
    bool to_server;
    Datagram bytes;
    bool operator>(const InFlight& o) const {
        return at_us != o.at_us ? at_us > o.at_us : order > o.order;
    }
};

class World {
public:
    explicit World(const SimulatedTransfer& t)
        : t_(t), random_(t.seed), to_server_(t.to_server), to_client_(t.to_client) {
        if (t.direction == TFTP_WRQ) {
            receiver_ = new UploadReceiver(t.server);
            server_.reset(receiver_);
        } else {
            server_.reset(new DownloadSender(t.server, t.file));
        }
    }

    SimulationOutcome Run();

private:
    static void FromClient(void* context, const uint8_t* bytes, int len, const tftp_address& to) {
        World* w = static_cast<World*>(context);
        ++w->outcome_.datagrams_sent;
        if (len >= 4 && bytes[0] == 0 && bytes[1] == TFTP_DATA) {
            ++w->outcome_.data_sent;
            w->CheckData(static_cast<uint16_t>((bytes[2] << 8) | bytes[3]));
        }
        // Only what is addressed to the server reaches it; an ERROR to a stray goes nowhere.
        if (tftp_ipv4_of(to) == kServerAddr && (to.port == 69 || to.port == kServerTransferPort)) {
            w->Send(true, Datagram(bytes, bytes + len));
        }
    }
    // Counts a DATA numbered wire that the client sends beyond its flight's limits (W1, W7), and
    // the most it sent within 10 ms once it took the path for one that reorders (P9).
    void CheckData(uint16_t wire) {
        const tftp_session& s = session_;
        // Counted from a window before the last ACK: a flight under way may still send a block
        // the server has just acknowledged, which is no block beyond it.
        const uint64_t window = s.window_size < 32767 ? s.window_size : 32767;
        const uint64_t index =
            tftp_index_of_wire(wire, s.acked > window ? s.acked - window : 0, t_.rollover_to);
        if (index > s.acked + window + 2 ||
            index > tftp_block_after_65535(s.acked, t_.rollover_to)) {
            ++outcome_.beyond_flight;
        }
        if (!s.pacer.reorders) {
            return;
        }
        data_times_.push_back(now_us_);
        while (data_times_.front() <= now_us_ - 10000) {
            data_times_.pop_front();
        }
        if (data_times_.size() > outcome_.most_data_in_10ms) {
            outcome_.most_data_in_10ms = data_times_.size();
        }
    }

    // Whether a datagram that reaches the client moves the transfer forward, judged from what
    // arrived and the client's own numbering, not from what the session reports: a new ACK
    // (upload) or the block after the last one in order (download), and the server's first
    // answer.
    void NoteProgress(const Datagram& d) {
        if (!answered_) {
            answered_ = true;
            outcome_.last_progress_us = now_us_;
        }
        if (d.size() < 4) {
            return;
        }
        const uint16_t opcode = static_cast<uint16_t>((d[0] << 8) | d[1]);
        const uint16_t wire = static_cast<uint16_t>((d[2] << 8) | d[3]);
        const uint64_t index = tftp_index_of_wire(wire, moved_, t_.rollover_to);
        const uint64_t blocks = t_.file.size() / t_.block_size + 1;
        const bool forward =
            t_.direction == TFTP_WRQ
                ? opcode == TFTP_ACK && index > moved_ && index <= blocks && index - moved_ < 32768
                : opcode == TFTP_DATA && index == moved_ + 1;
        if (forward) {
            moved_ = index;
            outcome_.last_progress_us = now_us_;
        }
    }

    void Send(bool to_server, const Datagram& bytes) {
        SimulatedLink& link = to_server ? to_server_ : to_client_;
        for (int64_t at : link.Carry(bytes.size(), now_us_, random_)) {
            queue_.push({at, order_++, to_server, bytes});
        }
    }
    void Deliver(const Outbox& out) {
        for (const Datagram& d : out) {
            Send(false, d);
        }
    }

    const SimulatedTransfer& t_;
    SeededRandom random_;
    SimulatedLink to_server_;
    SimulatedLink to_client_;
    std::unique_ptr<SimulatedServer> server_;
    UploadReceiver* receiver_ = nullptr;
    std::priority_queue<InFlight, std::vector<InFlight>, std::greater<InFlight>> queue_;
    uint64_t order_ = 0;
    int64_t now_us_ = 0;
    bool answered_ = false;
    std::deque<int64_t> data_times_;  // when the DATA of the last 10 ms left
    uint64_t moved_ = 0;  // the last block acknowledged (upload) or received in order (download)
    tftp_session session_;
    SimulationOutcome outcome_;
};

// The local file of every run, one at a time: a file of the tests' own folder rather than
// tmpfile(), which Windows creates in the root of the drive.
FILE* OpenLocalFile() {
    static const TempDir dir;
    return std::fopen((dir.path() / "local.bin").u8string().c_str(), "w+b");
}

SimulationOutcome World::Run() {
    FILE* file = OpenLocalFile();
    if (t_.direction == TFTP_WRQ && !t_.file.empty()) {
        std::fwrite(t_.file.data(), 1, t_.file.size(), file);
        std::fflush(file);
    }
    tftp_session& s = session_;
    tftp_session_setup& setup = s.setup;
    setup.direction = t_.direction;
    setup.file = file;
    setup.remote_name = "KEL-ORA-NX";
    setup.retries = t_.retries;
    setup.timeout_ms = t_.timeout_ms;
    setup.options.retransmit = t_.retransmit;
    setup.options.block_size = t_.block_size;
    setup.options.window_size = t_.window_size;
    setup.options.rollover_to = t_.rollover_to;
    setup.outbox = &World::FromClient;
    setup.outbox_context = this;
    setup.file_size = t_.direction == TFTP_WRQ ? t_.file.size() : 0;
    tftp_peer_addr = kServerAddr;
    tftp_peer_port = 69;

    tftp_step step = tftp_session_start(&s, 0);
    while (step != TFTP_STEP_END) {
        int64_t next = tftp_session_next_deadline_us(&s);
        const int64_t server_timer = server_->NextTimerUs();
        if (server_timer >= 0 && server_timer < next) {
            next = server_timer;
        }
        if (!queue_.empty() && queue_.top().at_us <= next) {
            next = queue_.top().at_us;
        }
        if (next - outcome_.last_progress_us > kGiveUpAfterUs) {
            break;
        }
        now_us_ = next;
        if (!queue_.empty() && queue_.top().at_us == next) {
            const InFlight d = queue_.top();
            queue_.pop();
            if (d.to_server) {
                Outbox out;
                server_->OnDatagram(d.bytes, now_us_, out);
                Deliver(out);
                continue;
            }
            NoteProgress(d.bytes);
            std::copy(d.bytes.begin(), d.bytes.end(), tftp_packet);
            step = tftp_session_on_datagram(&s, static_cast<int>(d.bytes.size()), kServerAddr,
                                            kServerTransferPort, now_us_);
            continue;
        }
        if (server_timer == next) {
            Outbox out;
            server_->OnTimer(now_us_, out);
            Deliver(out);
            continue;
        }
        step = tftp_session_on_deadline(&s, now_us_);
    }
    outcome_.ended = step == TFTP_STEP_END;
    outcome_.result = s.result;
    outcome_.ended_us = now_us_;
    outcome_.overflowed = to_server_.overflowed() + to_client_.overflowed();
    outcome_.reordering = s.pacer.reorders;
    if (receiver_ != nullptr) {
        outcome_.server_holds = receiver_->Received();
        outcome_.server_complete = receiver_->Complete();
    } else {
        std::fflush(file);
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        outcome_.client_holds.resize(size > 0 ? static_cast<size_t>(size) : 0);
        if (!outcome_.client_holds.empty()) {
            outcome_.client_holds.resize(
                std::fread(outcome_.client_holds.data(), 1, outcome_.client_holds.size(), file));
        }
    }
    std::fclose(file);
    return outcome_;
}

}  // namespace

SimulationOutcome Simulate(const SimulatedTransfer& t) {
    World world(t);
    return world.Run();
}

std::string Describe(const SimulatedTransfer& t) {
    std::ostringstream o;
    o << (t.direction == TFTP_WRQ ? "put" : "get") << " of " << t.file.size() << " bytes, window "
      << t.window_size << ", blksize " << t.block_size << ", rollover " << t.rollover_to
      << (t.retransmit == TFTP_RETRANSMIT_ADAPTIVE ? ", adaptive" : ", fixed") << ", timeout "
      << t.timeout_ms << " ms x " << t.retries << " retries; server numbers "
      << t.server.rollover_to << (t.server.windowed ? ", windowed" : ", lock-step")
      << ", after a gap " << static_cast<int>(t.server.after_gap)
      << (t.server.answers_copies_once ? ", answers copies once" : "")
      << (t.server.stuck_after ? ", stuck" : "")
      << (t.server.leaves_after_last ? ", leaves after the last ACK" : "")
      << (t.server.announced_size >= 0 ? ", announces a size it does not send" : "")
      << (t.server.never_hears_ack0 ? ", repeats its OACK" : "")
      << (t.server.gone_after ? ", gone after block " + std::to_string(t.server.gone_after) : "")
      << (t.server.deaf_from ? ", deaf from ACK " + std::to_string(t.server.deaf_from) : "")
      << "; loss " << t.to_server.loss_per_mille << "/" << t.to_client.loss_per_mille
      << " per mille, copies " << t.to_server.duplicate_per_mille << ", reordered "
      << t.to_server.reorder_per_mille
      << (t.to_server.jitter_us ? "; jitter " + std::to_string(t.to_server.jitter_us) + " us" : "")
      << (t.to_server.rate_bytes_per_s
              ? "; a hop of " + std::to_string(t.to_server.rate_bytes_per_s) +
                    " bytes/s behind a buffer of " + std::to_string(t.to_server.buffer_packets)
              : "")
      << "; seed " << t.seed;
    return o.str();
}
