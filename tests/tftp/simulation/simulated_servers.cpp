/*
 * Plays the far side of a transfer as two state machines, driven by datagrams and time-outs, that
 * answer through the outbox they are handed. Inside, blocks are counted as 64-bit indexes from 1;
 * Wire and Forward convert between these and the 16-bit numbers in the packets. The request
 * settles block size and window before any data is handled; then the receiver advances in_order_
 * block by block, while the sender advances acked_ and sends a window at a time. Once left_ is
 * set, nothing is answered any more, and a timer_us_ of -1 means no time-out is pending.
 */
#include "simulated_servers.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr uint16_t kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6;

// Reads two bytes without a bounds check, so callers test the datagram's size first.
uint16_t U16(const Datagram& d, size_t at) {
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

void PutU16(Datagram& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

Datagram AckOf(uint16_t wire) {
    Datagram d;
    PutU16(d, kAck);
    PutU16(d, wire);
    return d;
}

// A server's own numbering: the block after 65535 is rollover_to.
uint16_t Wire(uint64_t index, uint16_t rollover_to) {
    if (rollover_to == 0 || index == 0) {
        return static_cast<uint16_t>(index % 65536);
    }
    // Here the numbers cycle through 1 to 65535 and skip 0: index 65535 stays 65535 and index
    // 65536 becomes 1.
    return static_cast<uint16_t>((index - 1) % 65535 + 1);
}

// The block at or after base that wire names, as the server counts. A server numbering the
// block after 65535 as 1 takes 0 for the request's ACK: for it, a DATA 0 repeats what it has.
uint64_t Forward(uint16_t wire, uint64_t base, uint16_t rollover_to) {
    // Index 0 lies outside the cycle of 1 to 65535, so with nothing taken yet the number is the
    // index itself.
    if (rollover_to != 0 && (wire == 0 || base == 0)) {
        return wire == 0 ? base : wire;
    }
    // With rollover 0, base 65535 and wire 0 the distance is 1, giving 65536. A number just behind
    // base comes out nearly a whole cycle ahead, never below base, so callers must limit the
    // distance they accept.
    const uint64_t cycle = rollover_to == 0 ? 65536 : 65535;
    return base + (wire + cycle - Wire(base, rollover_to)) % cycle;
}

// A size of -1 means the option was not in the request; any is set by every name and value pair,
// known or not.
struct RequestOptions {
    int64_t block_size = -1;
    int64_t window_size = -1;
    bool any = false;
};

RequestOptions ReadRequest(const Datagram& in) {
    RequestOptions r;
    std::vector<std::string> texts;
    std::string text;
    for (size_t i = 2; i < in.size(); ++i) {
        if (in[i] == 0) {
            texts.push_back(text);
            text.clear();
        } else {
            text.push_back(static_cast<char>(in[i]));
        }
    }
    // The first two texts are the file name and the mode, so options start at the third. A name
    // without a value is ignored, and a value that is no number reads as 0, which Agree passes
    // over.
    for (size_t i = 2; i + 1 < texts.size(); i += 2) {
        r.any = true;
        const int64_t value = std::strtoll(texts[i + 1].c_str(), nullptr, 10);
        if (texts[i] == "blksize") {
            r.block_size = value;
        } else if (texts[i] == "windowsize") {
            r.window_size = value;
        }
    }
    return r;
}

using Agreed = std::vector<std::pair<std::string, int64_t>>;

// What a server agrees to of a request's "blksize" and "windowsize", as far as it knows them.
// False when it answers without options (the request has none, or the server knows none).
bool Agree(const Datagram& request, const ServerBehaviour& b, uint16_t* block_size,
           uint64_t* window, Agreed* agreed) {
    const RequestOptions o = ReadRequest(request);
    if (!o.any || !b.options) {
        return false;
    }
    if (o.block_size > 0) {
        *block_size = static_cast<uint16_t>(std::min<int64_t>(o.block_size, 65464));
        agreed->emplace_back("blksize", *block_size);
    }
    if (o.window_size > 0 && b.windowed) {
        *window = static_cast<uint64_t>(o.window_size);
        agreed->emplace_back("windowsize", o.window_size);
    }
    return true;
}

// Lays out each option as name, zero, decimal value, zero, the same form ReadRequest splits.
Datagram OackOf(const Agreed& options) {
    Datagram d;
    PutU16(d, kOack);
    for (const auto& [name, value] : options) {
        const std::string v = std::to_string(value);
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(0);
        d.insert(d.end(), v.begin(), v.end());
        d.push_back(0);
    }
    return d;
}

}  // namespace

// ---- the receiver of an upload ----

void UploadReceiver::Ack(uint64_t index, Outbox& out) {
    out.push_back(AckOf(Wire(index, b_.rollover_to)));
    // Any ACK, a repeated one included, restarts the count. With a window of 4, an ACK of block 5
    // drawn by a gap puts the next regular one after block 9.
    since_ack_ = 0;
}

void UploadReceiver::OnDatagram(const Datagram& in, int64_t now_us, Outbox& out) {
    if (left_ || in.size() < 2) {
        return;
    }
    const uint16_t opcode = U16(in, 0);
    if (opcode == kError) {
        left_ = true;
        timer_us_ = -1;
        return;
    }
    if (opcode == kWrq) {
        if (!started_) {
            started_ = true;
            Agreed agreed;
            const bool options = Agree(in, b_, &block_size_, &window_, &agreed);
            // Agree may return true with nothing agreed, as when the request holds only unknown
            // options; the answer is then a plain ACK 0.
            reply_ = options && !agreed.empty() ? OackOf(agreed) : AckOf(0);
        }
        // Once block 1 is taken, a late copy of the request must draw no answer.
        if (in_order_ == 0) {
            out.push_back(reply_);  // a request sent again gets the same answer
            timer_us_ = now_us + b_.timeout_us;
        }
        return;
    }
    if (opcode != kData || in.size() < 4 || !started_) {
        return;
    }
    const uint64_t index = Forward(U16(in, 2), in_order_, b_.rollover_to);
    if (complete_) {
        // Dallying after the last ACK: a copy of the last block means that ACK was lost.
        if (index == in_order_) {
            Ack(in_order_, out);
        }
        return;
    }
    if (b_.stuck_after > 0 && in_order_ >= b_.stuck_after) {
        Ack(in_order_, out);
        return;
    }
    if (index == in_order_ + 1 && in.size() - 4 <= block_size_) {
        Take(index, in, now_us, out);
        return;
    }
    // Tells a gap from an old copy by distance. With in_order_ at 10 and rollover 0, block 12 is 2
    // ahead and shows a gap, while block 9 comes out 65535 ahead and so counts as a copy.
    const bool beyond = index > in_order_ + 1 && index - in_order_ < 32768;
    if (beyond) {
        switch (b_.after_gap) {
            case ServerBehaviour::AfterGap::kAckEveryBlock:
                Ack(in_order_, out);
                break;
            case ServerBehaviour::AfterGap::kAckOnce:
                if (!gap_answered_) {
                    Ack(in_order_, out);
                    gap_answered_ = true;
                }
                break;
            case ServerBehaviour::AfterGap::kDropSilently:
            default:
                break;
        }
        return;
    }
    if (b_.answers_copies_once && !copy_answered_) {
        Ack(in_order_, out);
        copy_answered_ = true;
    }
}

// The caller has checked that index follows in_order_ and that the data fits block_size_, so the
// bytes can simply be appended.
void UploadReceiver::Take(uint64_t index, const Datagram& in, int64_t now_us, Outbox& out) {
    data_.insert(data_.end(), in.begin() + 4, in.end());
    in_order_ = index;
    ++since_ack_;
    // A block in order ends the gap, so the next gap or copy may draw its one ACK again.
    gap_answered_ = copy_answered_ = false;
    timeouts_ = 0;
    timer_us_ = now_us + b_.timeout_us;
    // A short block, even one without data, ends the file and is acknowledged at once, however
    // little of the window has come. Unless the server leaves now, the timer set above keeps
    // running for the wait after the last ACK.
    if (in.size() - 4 < block_size_) {
        complete_ = true;
        Ack(index, out);
        if (b_.leaves_after_last) {
            left_ = true;
            timer_us_ = -1;
        }
        return;
    }
    if (since_ack_ >= window_) {
        Ack(index, out);
    }
    // Checked after the window's ACK, so that ACK still goes out if this block completes a window.
    // Indexes start at 1, so 0 never matches.
    if (index == b_.gone_after) {
        left_ = true;
        timer_us_ = -1;
    }
}

void UploadReceiver::OnTimer(int64_t now_us, Outbox& out) {
    if (left_ || timer_us_ < 0) {
        return;
    }
    // A server that has every block waits one time-out for a copy of the last, then leaves.
    if (complete_ || ++timeouts_ > b_.retries) {
        left_ = true;
        timer_us_ = -1;
        return;
    }
    // With 5 retries, five time-outs in a row get this far and the sixth makes the server leave;
    // Take resets the count.
    if (in_order_ == 0) {
        out.push_back(reply_);
    } else {
        Ack(in_order_, out);
    }
    timer_us_ = now_us + b_.timeout_us;
}

// ---- the sender of a download ----

void DownloadSender::SendWindow(int64_t now_us, Outbox& out) {
    // BlockCount includes the short last block, so the window never runs past the end of the file.
    uint64_t last = std::min(acked_ + window_, BlockCount());
    if (b_.gone_after > 0 && last >= b_.gone_after) {
        last = b_.gone_after;
        left_ = true;  // after this window
    }
    for (uint64_t index = acked_ + 1; index <= last; ++index) {
        Datagram d;
        PutU16(d, kData);
        PutU16(d, Wire(index, b_.rollover_to));
        const size_t from = static_cast<size_t>((index - 1) * block_size_);
        const size_t to = std::min(file_.size(), from + block_size_);
        // A file that fills its blocks exactly ends with an empty one: 1024 bytes in blocks of 512
        // make three, and the third has from and to both at 1024, so only its header is sent.
        if (from < to) {
            d.insert(d.end(), file_.begin() + from, file_.begin() + to);
        }
        out.push_back(d);
    }
    timer_us_ = left_ ? -1 : now_us + b_.timeout_us;
}

void DownloadSender::OnDatagram(const Datagram& in, int64_t now_us, Outbox& out) {
    if (left_ || in.size() < 2) {
        return;
    }
    const uint16_t opcode = U16(in, 0);
    if (opcode == kError) {
        left_ = true;
        timer_us_ = -1;
        return;
    }
    if (opcode == kRrq) {
        if (!started_) {
            started_ = true;
            Agreed agreed;
            if (Agree(in, b_, &block_size_, &window_, &agreed)) {
                agreed.emplace_back("tsize", b_.announced_size >= 0
                                                 ? b_.announced_size
                                                 : static_cast<int64_t>(file_.size()));
                oack_ = OackOf(agreed);
            }
            // Without an OACK there is nothing for the client to confirm, so the request is
            // answered by the first window directly. With one, no data goes out until ACK 0
            // arrives.
            sending_ = oack_.empty();
        }
        if (!sending_) {
            out.push_back(oack_);
            timer_us_ = now_us + b_.timeout_us;
        } else if (acked_ == 0) {
            // A repeated request gets the first window again only while no block is acknowledged.
            SendWindow(now_us, out);
        }
        return;
    }
    if (opcode != kAck || in.size() < 4 || !started_) {
        return;
    }
    const uint16_t wire = U16(in, 2);
    if (!sending_) {
        if (wire == 0 && !b_.never_hears_ack0) {
            sending_ = true;
            timeouts_ = 0;
            SendWindow(now_us, out);
        }
        return;
    }
    const uint64_t index = Forward(wire, acked_, b_.rollover_to);
    // The window check also discards outdated ACKs: with acked_ at 10, a window of 4 and rollover
    // 0, an ACK of 9 becomes index 65545, far beyond 14.
    if (index > acked_ + window_ || index > BlockCount() ||
        (b_.deaf_from > 0 && index >= b_.deaf_from)) {
        return;  // names nothing it sent, or never reaches it
    }
    if (index == BlockCount()) {
        left_ = true;  // the last block is acknowledged
        timer_us_ = -1;
        return;
    }
    // A repeat of the latest ACK has the window sent again but is no progress, so the count of
    // time-outs stands.
    if (index > acked_) {
        timeouts_ = 0;
    }
    // An ACK of an earlier block asks for the window again from the block after it.
    acked_ = index;
    SendWindow(now_us, out);
}

void DownloadSender::OnTimer(int64_t now_us, Outbox& out) {
    if (left_ || timer_us_ < 0) {
        return;
    }
    // With never_hears_ack0 the limit is lifted, so the OACK is repeated until an ERROR arrives.
    if (++timeouts_ > b_.retries && !b_.never_hears_ack0) {
        left_ = true;
        timer_us_ = -1;
        return;
    }
    if (!sending_) {
        out.push_back(oack_);
        timer_us_ = now_us + b_.timeout_us;
        return;
    }
    // Starts again from the block after acked_, and SendWindow sets the next time-out itself.
    SendWindow(now_us, out);
}
