// TFTP servers in simulated time that behave as real ones do, one per transfer: the receiver of
// an upload and the sender of a download. Each follows the protocol its own way, as the
// behaviour says; none of them is the client's mirror image.
#pragma once

#include <cstdint>
#include <vector>

using Datagram = std::vector<uint8_t>;

struct ServerBehaviour {
    uint16_t rollover_to = 0;  // the number it gives the block after 65535
    bool windowed = true;      // agrees to "windowsize"; else one block at a time
    bool options = true;       // answers a request with options by OACK; else ACK 0 / DATA 1
    int64_t timeout_us = 1000000;
    int retries = 5;  // its own time-outs in a row before it gives up and leaves

    // Receiver of an upload.
    enum class AfterGap {
        kAckOnce,        // the last block in order is acknowledged once per gap
        kAckEveryBlock,  // every block it cannot use draws that ACK again (atftpd)
        kDropSilently,   // nothing; its own time-out sends the last ACK again
    } after_gap = AfterGap::kAckOnce;
    bool answers_copies_once = false;  // a copy of a block it has draws one ACK, then none (atftpd)
    uint64_t stuck_after = 0;        // > 0: takes no block after this one, answers all with its ACK
    bool leaves_after_last = false;  // no wait after the last ACK (atftpd): a copy gets nothing
    // > 0: once it has taken (upload) or sent (download) the block at this index, it answers
    // nothing more and sends nothing more, as a server that went away.
    uint64_t gone_after = 0;

    // Sender of a download.
    int64_t announced_size = -1;    // the "tsize" of its OACK when not -1, whatever it holds
    bool never_hears_ack0 = false;  // the client's ACK 0 never reaches it: it repeats its OACK
    // > 0: the client's ACKs of the block at this index and later never reach it; its own
    // time-out sends its window again until its retries run out.
    uint64_t deaf_from = 0;
};

// What a server sends: datagrams to the client, in order.
using Outbox = std::vector<Datagram>;

class SimulatedServer {
public:
    virtual ~SimulatedServer() = default;
    virtual void OnDatagram(const Datagram& in, int64_t now_us, Outbox& out) = 0;
    virtual void OnTimer(int64_t now_us, Outbox& out) = 0;
    // When its own time-out next runs out, or -1.
    virtual int64_t NextTimerUs() const = 0;
};

class UploadReceiver : public SimulatedServer {
public:
    explicit UploadReceiver(const ServerBehaviour& b) : b_(b) {}
    void OnDatagram(const Datagram& in, int64_t now_us, Outbox& out) override;
    void OnTimer(int64_t now_us, Outbox& out) override;
    int64_t NextTimerUs() const override { return timer_us_; }

    // The bytes it has taken in order, and whether it took the short last block.
    const Datagram& Received() const { return data_; }
    bool Complete() const { return complete_; }

private:
    void Ack(uint64_t index, Outbox& out);
    void Take(uint64_t index, const Datagram& in, int64_t now_us, Outbox& out);

    ServerBehaviour b_;
    bool started_ = false;
    bool complete_ = false;
    bool left_ = false;
    uint16_t block_size_ = 512;
    uint64_t window_ = 1;
    uint64_t in_order_ = 0;
    uint64_t since_ack_ = 0;
    bool gap_answered_ = false;
    bool copy_answered_ = false;
    Datagram reply_;  // the OACK or ACK 0 that took the request
    Datagram data_;
    int64_t timer_us_ = -1;
    int timeouts_ = 0;
};

class DownloadSender : public SimulatedServer {
public:
    DownloadSender(const ServerBehaviour& b, Datagram file) : b_(b), file_(std::move(file)) {}
    void OnDatagram(const Datagram& in, int64_t now_us, Outbox& out) override;
    void OnTimer(int64_t now_us, Outbox& out) override;
    int64_t NextTimerUs() const override { return timer_us_; }

private:
    uint64_t BlockCount() const { return file_.size() / block_size_ + 1; }
    void SendWindow(int64_t now_us, Outbox& out);

    ServerBehaviour b_;
    Datagram file_;
    bool started_ = false;
    bool sending_ = false;  // the client took the OACK (or there was none)
    bool left_ = false;
    uint16_t block_size_ = 512;
    uint64_t window_ = 1;
    uint64_t acked_ = 0;
    Datagram oack_;
    int64_t timer_us_ = -1;
    int timeouts_ = 0;
};
