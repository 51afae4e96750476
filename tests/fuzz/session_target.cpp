// Fuzz target for the transfer's state machine: one session, upload or download, put into a
// state chosen by the input (which block, which block size, which window, which number the
// block after 65535 gets, before or after the server's first reply), then fed a script of
// datagrams, oversized datagrams and time-outs.
//
// Every datagram the session sends lands on a loopback sink of ours, and a model of the
// transfer written here checks each step against what must happen: which packet goes where,
// what lies in the file, and that a session never reports success unless the whole file went.
//
// Input: four header bytes (direction and block size, file, position, flags: first reply,
// retries, window, roll-over number), then events.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "block_numbers.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "loopback_sinks.h"
#include "session.h"
#include "tftp.h"

namespace {

constexpr const char* kRemoteName = "KEL-ORA-NX";
constexpr uint16_t kBlockSizes[] = {512, 1024, 8, 1};
// Blocks already moved when the script starts: the start, and both sides of each roll-over.
constexpr uint64_t kPositions[] = {0, 1, 2, 3, 65534, 65535, 65536, 65537, 131070, 131071};
constexpr uint16_t kWindows[] = {1, 2, 4, 16};
constexpr int kMaxEvents = 400;

struct World {
    FuzzFiles files;
    LoopbackSinks sinks;
    tftp_socket sock = udp_open(0);
};

World& TheWorld() {
    static World world;
    FUZZ_CHECK(world.files.ok() && world.sinks.ok() && world.sock != TFTP_BAD_SOCKET,
               "the target's files and loopback sockets could not be set up");
    return world;
}

// The harness's own block numbering: index counts blocks from 1, and the block after 65535 is
// numbered rollover_to.
uint16_t WireNumber(uint64_t index, uint16_t rollover_to) {
    if (rollover_to == 0) {
        return static_cast<uint16_t>(index & 0xFFFF);
    }
    return index == 0 ? 0 : static_cast<uint16_t>((index - 1) % 65535 + 1);
}

// The index at or after from that wire names, counting forward less than a cycle.
uint64_t IndexOf(uint16_t wire, uint64_t from, uint16_t rollover_to) {
    const uint64_t cycle = rollover_to == 0 ? 65536 : 65535;
    if (rollover_to != 0 && (wire == 0 || from == 0)) {
        return wire == 0 ? (from == 0 ? 0 : ~uint64_t{0}) : wire;
    }
    return from + (wire + cycle - WireNumber(from, rollover_to)) % cycle;
}

struct Source {
    uint32_t addr;
    SinkId sink;
};

// Mostly the server's transfer port, sometimes its request port or a stranger.
Source SourceOf(uint8_t selector) {
    switch (selector % 8) {
        case 4:
            return {kLoopbackAddr, SINK_REQUEST};
        case 5:
            return {kLoopbackAddr, SINK_STRANGER};
        case 6:
            return {kOtherLoopbackAddr, SINK_TRANSFER};
        case 7:
            return {kOtherLoopbackAddr, SINK_STRANGER};
        default:
            return {kLoopbackAddr, SINK_TRANSFER};
    }
}

std::vector<uint8_t> RequestBytes(uint16_t opcode, uint64_t size, uint16_t window) {
    std::vector<uint8_t> r = {0, static_cast<uint8_t>(opcode)};
    std::vector<std::string> texts = {kRemoteName,          "octet",   "tsize",
                                      std::to_string(size), "blksize", "1024"};
    if (window > 1) {
        texts.push_back("windowsize");
        texts.push_back(std::to_string(window));
    }
    for (const std::string& text : texts) {
        r.insert(r.end(), text.begin(), text.end());
        r.push_back(0);
    }
    return r;
}

uint16_t U16(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
}

bool IsError(const SentDatagram& d, uint16_t code) {
    return d.bytes.size() >= 5 && U16(d.bytes, 0) == TFTP_ERROR && U16(d.bytes, 2) == code &&
           d.bytes.back() == 0;
}

// The last value an OACK gives one of the names, read from the option rules as written (fields
// end at their zero byte or with the datagram, an empty name ends the list, a name needs a value
// byte after it), or nothing when it gives none.
std::optional<long long> AcknowledgedOption(const std::vector<uint8_t>& in, const char* name1,
                                            const char* name2) {
    const std::string text(in.begin() + 2, in.end());
    std::optional<long long> found;
    size_t pos = 0;
    while (pos < text.size() && text[pos] != '\0') {
        const size_t name_end = std::min(text.find('\0', pos), text.size());
        if (name_end + 1 >= text.size()) {
            break;
        }
        std::string name = text.substr(pos, name_end - pos);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const size_t value_end = std::min(text.find('\0', name_end + 1), text.size());
        if (name == name1 || name == name2) {
            found = std::strtoll(text.substr(name_end + 1, value_end - name_end - 1).c_str(),
                                 nullptr, 10);
        }
        pos = value_end + 1;
    }
    return found;
}

// An OACK that answers the request with a block size outside 8..1024, or a window of 0 or
// above the one asked for, ends the transfer.
bool RefusedOptions(const std::vector<uint8_t>& in, uint16_t asked_window) {
    const std::optional<long long> size = AcknowledgedOption(in, "blksize", "blksize2");
    const std::optional<long long> window = AcknowledgedOption(in, "windowsize", "windowsize");
    return (size.has_value() && (*size < 8 || *size > TFTP_MAX_BLOCK_SIZE)) ||
           (window.has_value() && (*window < 1 || *window > asked_window));
}

// The window after an accepted OACK: its "windowsize"; without one, the window stays as it was
// (one block at a time, unless an earlier OACK of the same request named another).
uint16_t AgreedWindow(const std::vector<uint8_t>& in, uint16_t window) {
    const std::optional<long long> agreed = AcknowledgedOption(in, "windowsize", "windowsize");
    return agreed.has_value() ? static_cast<uint16_t>(*agreed) : window;
}

// What the harness knows of the transfer, kept apart from the session's own fields.
struct Model {
    bool upload = true;
    uint64_t size = 0;  // upload: the source's size
    int fd = -1;        // the local file, read back independently of the session's stream
    std::vector<uint8_t> request;
    uint16_t block_size = TFTP_DEFAULT_BLOCK_SIZE;
    uint16_t asked_window = 1;
    uint16_t window = 1;  // agreed
    uint16_t rollover_to = 1;
    // Upload.
    bool started = false;         // the server took the request
    uint64_t acked = 0;           // the highest block acknowledged
    uint64_t sent = 0;            // the highest block sent
    bool echo = false;            // ACK 65535 came once the block after it had gone out (W7)
    bool heard = false;           // an ACK or OACK came since the last step forward
    bool gap_pending = false;     // an ACK before the last block sent awaits the gap check
    bool probe_pending = false;   // with a window, the gap check sends the last block again
    bool probed = false;          // it did, and no ACK has moved the window since
    uint64_t resent_through = 0;  // the highest block sent when the flight last went again
    // Download.
    uint64_t received = 0;  // the last block accepted in order
    uint64_t since_ack = 0;
    bool gap_acked = false;
    bool oack_taken = false;  // the OACK was answered with ACK 0
    bool mismatch = false;    // DATA 1 came where the block after 65535 is 0 (D4)
    uint64_t file_limit = 0;  // the largest the file may have grown
    int last_progress = -2;

    uint64_t BlockCount() const { return size / block_size + 1; }
    // The last block the flight may reach (W1, W7).
    uint64_t FlightEnd() const {
        return std::min({acked + window, BlockCount(), tftp_block_after_65535(acked, rollover_to)});
    }
    uint16_t Wire(uint64_t index) const { return WireNumber(index, rollover_to); }
};

int ProgressCallback(int event, int value, const char* text, void* user) {
    auto* m = static_cast<Model*>(user);
    FUZZ_CHECK(text == nullptr, "the callback got a text");
    if (event == TFTP_EVENT_TIMEOUT) {
        FUZZ_CHECK(value >= 1, "a time-out numbered below 1");
        return 0;
    }
    FUZZ_CHECK(event == TFTP_EVENT_PROGRESS,
               "the session itself reported an event other than progress or a time-out");
    FUZZ_CHECK(value >= -1 && value <= 100, "progress outside -1..100");
    FUZZ_CHECK(value == -1 || value >= m->last_progress, "progress went backwards");
    m->last_progress = value;
    return 0;
}

struct Snapshot {
    uint64_t acked, sent, received;
    uint16_t retry_count, block_size, window_size;
    bool awaiting_first_reply;
    tftp_state state;
    int64_t transfer_size;
    uint16_t peer_port;

    explicit Snapshot(const tftp_session& s)
        : acked(s.acked),
          sent(s.sent),
          received(s.received),
          retry_count(s.retry_count),
          block_size(s.block_size),
          window_size(s.window_size),
          awaiting_first_reply(s.awaiting_first_reply),
          state(s.state),
          transfer_size(s.transfer_size),
          peer_port(tftp_peer_port) {}
    bool SameProgress(const tftp_session& s) const {
        return acked == s.acked && sent == s.sent && received == s.received &&
               retry_count == s.retry_count && block_size == s.block_size &&
               window_size == s.window_size;
    }
};

class Harness {
public:
    Harness(World& w, tftp_session& s, Model& m) : w_(w), s_(s), m_(m) {}

    // What went to the peer in this step: at most one packet, or an upload's flight.
    const std::vector<SentDatagram>& ToPeer(const std::vector<SentDatagram>& sent) {
        const SinkId peer = w_.sinks.SinkOfPort(tftp_peer_port);
        // A resend after a time-out may carry two blocks after the window too.
        FUZZ_CHECK(sent.size() <= (m_.upload ? m_.asked_window + 2u : 1u),
                   "more datagrams went out in one step than a window holds");
        for (const SentDatagram& d : sent) {
            FUZZ_CHECK(d.sink == peer, "a datagram went to a port other than the peer's");
        }
        return sent;
    }
    static const SentDatagram* Only(const std::vector<SentDatagram>& sent) {
        FUZZ_CHECK(sent.size() <= 1, "more than one datagram went out in one step");
        return sent.empty() ? nullptr : &sent[0];
    }

    uint64_t FileSize() const {
        std::fflush(s_.setup.file);
        struct stat st;
        FUZZ_CHECK(fstat(m_.fd, &st) == 0, "fstat of the local file failed");
        return static_cast<uint64_t>(st.st_size);
    }

    bool FileHolds(uint64_t offset, const uint8_t* bytes, size_t n) const {
        if (!m_.upload) {
            std::fflush(s_.setup.file);  // the session's stream holds what it wrote
        }
        std::vector<uint8_t> got(n);
        return pread(m_.fd, got.data(), n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n) &&
               (n == 0 || std::memcmp(got.data(), bytes, n) == 0);
    }

    // The upload's flight from block `from`: every block up to the window after the highest
    // acknowledged one (or the file's end), in order, each read from its place.
    void CheckFlight(const std::vector<SentDatagram>& sent, uint64_t from) {
        FUZZ_CHECK(s_.block_size == m_.block_size, "the block size changed in mid-upload");
        const uint64_t end = m_.FlightEnd();
        FUZZ_CHECK(sent.size() == (end >= from ? end - from + 1 : 0),
                   "the flight is not the whole window after the last acknowledged block");
        uint64_t index = from;
        for (const SentDatagram& d : sent) {
            CheckBlock(d, index++);
        }
        m_.sent = std::max(m_.sent, end);
    }

    // DATA of the block at index, read from its place in the file.
    void CheckBlock(const SentDatagram& d, uint64_t index) {
        FUZZ_CHECK(d.bytes.size() >= 4 && U16(d.bytes, 0) == TFTP_DATA &&
                       U16(d.bytes, 2) == m_.Wire(index),
                   "an upload skipped, repeated or misnumbered a block");
        const uint64_t offset = uint64_t{m_.block_size} * (index - 1);
        const uint64_t left = offset >= m_.size ? 0 : m_.size - offset;
        const size_t expected = static_cast<size_t>(std::min<uint64_t>(left, m_.block_size));
        FUZZ_CHECK(d.bytes.size() - 4 == expected, "a DATA block of the wrong length");
        FUZZ_CHECK(FileHolds(offset, d.bytes.data() + 4, expected),
                   "a DATA block that is not the file's bytes at its place");
    }

    void CheckTimeout(const Snapshot& before, tftp_step step,
                      const std::vector<SentDatagram>& sent) {
        const std::vector<SentDatagram>& out = ToPeer(sent);
        if (before.retry_count >= s_.setup.retries) {
            int expected = TFTP_RESULT_TIMEOUT;
            if (m_.upload && m_.started && m_.echo) {
                expected =
                    m_.rollover_to == 0 ? TFTP_RESULT_ROLLOVER_ONE : TFTP_RESULT_ROLLOVER_ZERO;
            } else if (m_.upload && m_.started && !m_.heard &&
                       (m_.acked + 1 == m_.BlockCount() ||
                        (m_.acked > 0 && m_.sent == m_.BlockCount()))) {
                expected = TFTP_RESULT_LAST_BLOCK_UNCONFIRMED;
            } else if (!m_.upload && m_.mismatch) {
                expected = TFTP_RESULT_ROLLOVER_ONE;
            } else if (m_.upload && m_.started && !m_.heard && m_.acked == 65535 &&
                       m_.sent > m_.acked) {
                // Silent where the two numberings part: the first block after 65535 alone.
                expected = m_.rollover_to == 0 ? TFTP_RESULT_SILENT_ROLLOVER_ONE
                                               : TFTP_RESULT_SILENT_ROLLOVER_ZERO;
            }
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == expected && out.empty(),
                       "the last time-out must end the transfer with the time-out result");
            return;
        }
        FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT && !out.empty(), "a time-out must send again");
        FUZZ_CHECK(s_.retry_count == before.retry_count + 1, "a time-out must count");
        if (m_.upload) {
            if (!m_.started) {
                FUZZ_CHECK(out.size() == 1 && out[0].bytes == m_.request,
                           "the request sent again differs");
            } else {
                // After an unanswered probe, up to two blocks after the window go first.
                std::vector<SentDatagram> flight = out;
                const uint64_t window_end = m_.FlightEnd();
                if (m_.probed && m_.sent >= window_end && m_.window + 2u < 65535 / 2) {
                    const uint64_t last =
                        std::min({window_end + 2, m_.BlockCount(), m_.sent + 1,
                                  tftp_block_after_65535(m_.acked, m_.rollover_to)});
                    for (uint64_t index = window_end + 1; index <= last; ++index) {
                        FUZZ_CHECK(!flight.empty(), "a block after the window went missing");
                        CheckBlock(flight.front(), index);
                        flight.erase(flight.begin());
                        m_.sent = std::max(m_.sent, index);
                    }
                }
                GoBack(flight);
            }
            return;
        }
        const SentDatagram* d = Only(out);
        if (before.state == TFTP_STATE_REQUEST_SENT) {
            FUZZ_CHECK(d->bytes == m_.request, "the request sent again differs");
        } else {
            FUZZ_CHECK(IsAck(*d, m_.Wire(m_.received)),
                       "a time-out must acknowledge the last block in order again");
            m_.since_ack = 0;
        }
    }

    static bool IsAck(const SentDatagram& d, uint16_t number) {
        return d.bytes.size() == 4 && U16(d.bytes, 0) == TFTP_ACK && U16(d.bytes, 2) == number;
    }

    void CheckUploadAck(const Snapshot& before, uint16_t number, tftp_step step,
                        const std::vector<SentDatagram>& out) {
        if (!m_.started) {
            if (number != 0) {
                FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.empty() && before.SameProgress(s_),
                           "an ACK other than 0 before the first block must change nothing");
                return;
            }
            // A server without options: 512-byte blocks, one at a time.
            m_.started = true;
            m_.heard = false;
            m_.block_size = TFTP_DEFAULT_BLOCK_SIZE;
            m_.window = 1;
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT, "ACK 0 must start the upload");
            WholeFlight(out, 1);
            return;
        }
        m_.heard = true;  // until the ACK moves the upload forward
        const uint64_t index = IndexOf(number, m_.acked, m_.rollover_to);
        if (index == m_.acked && m_.probed) {
            // The server answers the probe with the block it has: it missed the one after.
            m_.echo = m_.echo || (number == 0xFFFF && m_.sent > m_.acked);
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT,
                       "the answer to a probe must send the window again");
            GoBack(out);
            return;
        }
        if (index == m_.acked || index > m_.sent) {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.empty() && before.SameProgress(s_),
                       "an ACK of no block in flight must change nothing and draw nothing");
            if (index == m_.acked && number == 0xFFFF && m_.sent > m_.acked) {
                m_.echo = true;
            }
            return;
        }
        // ACK 65535 when the block after it had gone out, as a server numbering it 0 sends.
        m_.echo = number == 0xFFFF && m_.sent > index;
        m_.acked = index;
        m_.heard = false;
        FUZZ_CHECK(s_.retry_count == 0, "an accepted ACK resets the count");
        const uint64_t acked_bytes = std::min<uint64_t>(uint64_t{m_.block_size} * index, m_.size);
        FUZZ_CHECK(tftp_transfer_bytes() == acked_bytes,
                   "the progress is not the bytes acknowledged");
        if (index == m_.BlockCount()) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_OK && out.empty(),
                       "the ACK of the last block must end the upload with success");
            return;
        }
        FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT, "an accepted ACK must wait for the next");
        m_.gap_pending = index < m_.sent;
        m_.probe_pending = m_.probed = false;
        if (index == m_.sent) {
            WholeFlight(out, index + 1);  // the blocks that now fit
        } else if (index == m_.resent_through) {
            // The answer blocks sent again draw: the window goes on, the gap check waits.
            CheckFlight(out, m_.sent + 1);
        } else {
            FUZZ_CHECK(out.empty(), "an ACK before the last block sent drew blocks at once");
        }
    }

    // The flight from `from` to its end, after which the ACK at the window's end is awaited (and
    // with a window, a probe is due).
    void WholeFlight(const std::vector<SentDatagram>& out, uint64_t from) {
        CheckFlight(out, from);
        m_.gap_pending = m_.probed = false;
        m_.probe_pending = m_.window > 1;
    }

    // The flight goes again from the first unacknowledged block.
    void GoBack(const std::vector<SentDatagram>& out) {
        m_.resent_through = m_.sent;
        WholeFlight(out, m_.acked + 1);
    }

    void CheckUploadPacket(const Snapshot& before, const std::vector<uint8_t>& in, tftp_step step,
                           const std::vector<SentDatagram>& out) {
        const uint16_t opcode = U16(in, 0);
        if (opcode == TFTP_ACK && in.size() >= 4) {
            CheckUploadAck(before, U16(in, 2), step, out);
            return;
        }
        if (opcode == TFTP_OACK) {
            if (CheckOackThatDoesNotStart(before, in, step, out)) {
                return;
            }
            m_.started = true;
            m_.heard = false;
            m_.block_size = s_.block_size;  // what the server's answer settled
            m_.window = AgreedWindow(in, m_.window);
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT, "an OACK to the request must start the upload");
            WholeFlight(out, 1);
            return;
        }
        if (opcode == TFTP_DATA) {
            const SentDatagram* d = Only(out);
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_PROTOCOL && d != nullptr &&
                           IsError(*d, TFTP_ERR_ILLEGAL_OP),
                       "DATA in an upload gets ERROR 4 and ends the upload");
            return;
        }
        CheckOtherOpcode(before, in, step, Only(out));
    }

    void CheckDownloadData(const Snapshot& before, const std::vector<uint8_t>& in, tftp_step step,
                           const SentDatagram* d, uint64_t size_before) {
        const uint16_t number = U16(in, 2);
        const size_t payload = in.size() - 4;
        if ((number == 0 && m_.received == 0) || payload > before.block_size) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_PROTOCOL && d != nullptr &&
                           IsError(*d, TFTP_ERR_ILLEGAL_OP),
                       "DATA 0 first or an overlong block must be refused with ERROR 4");
            FUZZ_CHECK(FileSize() == size_before, "a refused block was written");
            return;
        }
        if (number == 0 && m_.rollover_to != 0) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_ROLLOVER_ZERO &&
                           d != nullptr && IsError(*d, TFTP_ERR_ILLEGAL_OP),
                       "DATA 0 where the block after 65535 is 1 must end naming the numbering");
            FUZZ_CHECK(FileSize() == size_before, "a refused block was written");
            return;
        }
        const uint64_t index = IndexOf(number, m_.received, m_.rollover_to);
        if (index != m_.received + 1) {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && s_.received == before.received &&
                           s_.retry_count == before.retry_count,
                       "a block out of sequence must not move the download");
            FUZZ_CHECK(FileSize() == size_before, "a block out of sequence was written");
            // A repeat of the last block is answered only where our ACK of it may have been lost;
            // a copy inside a window asks for nothing.
            const bool repeat = index == m_.received && m_.since_ack == 0;
            const bool gap = index > m_.received + 1 && index - m_.received <= m_.window;
            if (repeat || (gap && !m_.gap_acked)) {
                FUZZ_CHECK(d != nullptr && IsAck(*d, m_.Wire(m_.received)),
                           "a repeated acknowledged block, or the first beyond a gap, must be "
                           "answered with "
                           "the ACK of the last block in order");
                m_.since_ack = 0;
                m_.gap_acked = m_.gap_acked || gap;
            } else {
                FUZZ_CHECK(d == nullptr, "an old block or one beyond a reported gap drew a packet");
            }
            if (m_.rollover_to == 0 && number == 1 && m_.Wire(m_.received) == 0xFFFF) {
                m_.mismatch = true;
            }
            return;
        }
        const uint64_t offset = uint64_t{before.block_size} * (index - 1);
        FUZZ_CHECK(FileHolds(offset, in.data() + 4, payload),
                   "a block was not written at its place");
        FUZZ_CHECK(s_.received == index, "the session must stand at the block it took");
        m_.file_limit = std::max(m_.file_limit, offset + payload);
        m_.received = index;
        m_.gap_acked = false;
        m_.mismatch = false;
        const bool last = payload < before.block_size;
        if (last && before.transfer_size >= 0 &&
            offset + payload != static_cast<uint64_t>(before.transfer_size)) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_SIZE_MISMATCH &&
                           d != nullptr && IsError(*d, TFTP_ERR_UNDEFINED),
                       "a download of other than the announced size must fail with ERROR 0");
            return;
        }
        if (last || ++m_.since_ack >= m_.window) {
            FUZZ_CHECK(d != nullptr && IsAck(*d, number),
                       "the last block of a window must be acknowledged");
            m_.since_ack = 0;
        } else {
            FUZZ_CHECK(d == nullptr, "a block inside a window drew a packet");
        }
        if (last) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_OK,
                       "a short block must end the download with success");
        } else {
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT, "a full block must wait for the next one");
        }
    }

    void CheckDownloadPacket(const Snapshot& before, const std::vector<uint8_t>& in, tftp_step step,
                             const std::vector<SentDatagram>& out, uint64_t size_before) {
        const SentDatagram* d = Only(out);
        const uint16_t opcode = U16(in, 0);
        if (opcode == TFTP_DATA && in.size() >= 4) {
            CheckDownloadData(before, in, step, d, size_before);
            return;
        }
        if (opcode == TFTP_ACK) {
            FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_PROTOCOL && d != nullptr &&
                           IsError(*d, TFTP_ERR_ILLEGAL_OP),
                       "an ACK in a download gets ERROR 4 and ends the download");
            return;
        }
        if (opcode == TFTP_OACK) {
            if (CheckOackThatDoesNotStart(before, in, step, out)) {
                return;
            }
            m_.window = AgreedWindow(in, m_.window);
            m_.since_ack = 0;
            m_.oack_taken = true;
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT && d != nullptr && IsAck(*d, 0),
                       "an OACK to the request must be acknowledged with ACK 0");
            return;
        }
        if (opcode == TFTP_DATA) {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && d == nullptr && before.SameProgress(s_),
                       "a DATA packet without a block number must be ignored");
            return;
        }
        CheckOtherOpcode(before, in, step, d);
    }

    // True when the OACK must not start the exchange, after checking that it did not: one after
    // the first block is ignored, one with an option the transfer cannot use ends it.
    bool CheckOackThatDoesNotStart(const Snapshot& before, const std::vector<uint8_t>& in,
                                   tftp_step step, const std::vector<SentDatagram>& out) {
        if (m_.started || m_.received != 0) {
            m_.heard = m_.heard || m_.started;
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.empty() && before.SameProgress(s_),
                       "an OACK after the first block must be ignored");
            return true;
        }
        if (m_.oack_taken) {
            // D6: our ACK 0 was lost; it goes again, and nothing moves.
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.size() == 1 && IsAck(out[0], 0) &&
                           before.SameProgress(s_),
                       "an OACK that comes again must be answered with ACK 0 and move nothing");
            m_.since_ack = 0;
            return true;
        }
        if (!RefusedOptions(in, m_.asked_window)) {
            return false;
        }
        const SentDatagram* d = Only(out);
        FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_BAD_OPTION && d != nullptr &&
                       IsError(*d, 8),
                   "a block size or window that cannot be used must be refused with ERROR 8");
        return true;
    }

    void CheckOtherOpcode(const Snapshot& before, const std::vector<uint8_t>& in, tftp_step step,
                          const SentDatagram* d) {
        const uint16_t opcode = U16(in, 0);
        if (opcode == TFTP_ERROR) {
            if (in.size() < 4) {
                FUZZ_CHECK(
                    step == TFTP_STEP_KEEP_WAITING && d == nullptr && before.SameProgress(s_),
                    "an ERROR without a code must be ignored");
                return;
            }
            const int code = static_cast<int16_t>(U16(in, 2));
            FUZZ_CHECK(step == TFTP_STEP_END && d == nullptr &&
                           s_.result == (code == 0 ? TFTP_RESULT_SERVER_UNDEFINED : code),
                       "an ERROR ends the transfer with its code");
            return;
        }
        if (opcode == TFTP_ACK) {  // an upload's ACK without a number
            m_.heard = m_.heard || m_.started;
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && d == nullptr && before.SameProgress(s_),
                       "an ACK without a block number must be ignored");
            return;
        }
        FUZZ_CHECK(step == TFTP_STEP_END && s_.result == TFTP_RESULT_PROTOCOL && d != nullptr &&
                       IsError(*d, TFTP_ERR_ILLEGAL_OP),
                   "a packet of no meaning here must be refused with ERROR 4");
    }

    tftp_step Datagram(const std::vector<uint8_t>& in, Source src) {
        const Snapshot before(s_);
        const uint64_t size_before = m_.upload ? 0 : FileSize();
        const uint16_t port = w_.sinks.port(src.sink);
        if (!in.empty()) {
            std::memcpy(tftp_packet, in.data(), in.size());
        }
        const tftp_step step =
            tftp_session_on_datagram(&s_, static_cast<int>(in.size()), src.addr, port, 0);
        const std::vector<SentDatagram> sent = w_.sinks.Drain();
        if (!CheckSource(before, src, port, step, sent)) {
            return step;
        }
        const std::vector<SentDatagram>& out = ToPeer(sent);
        if (in.empty()) {
            CheckTimeout(before, step, sent);
        } else if (in.size() < 2) {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.empty() && before.SameProgress(s_),
                       "a datagram without an opcode must be ignored");
        } else if (m_.upload) {
            CheckUploadPacket(before, in, step, out);
        } else {
            CheckDownloadPacket(before, in, step, out, size_before);
        }
        CheckAlways(step);
        return step;
    }

    tftp_step Oversized(Source src) {
        const Snapshot before(s_);
        const uint16_t port = w_.sinks.port(src.sink);
        const tftp_step step = tftp_session_on_oversized(&s_, src.addr, port);
        const std::vector<SentDatagram> sent = w_.sinks.Drain();
        if (CheckSource(before, src, port, step, sent)) {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && sent.empty() && before.SameProgress(s_),
                       "an oversized datagram from the peer must be ignored");
        }
        return step;
    }

    // The moment after an ACK that may have shown a gap has passed.
    tftp_step GapCheck() {
        const Snapshot before(s_);
        const tftp_step step = tftp_session_on_phase_deadline(&s_, 0);
        const std::vector<SentDatagram> sent = w_.sinks.Drain();
        const std::vector<SentDatagram>& out = ToPeer(sent);
        if (m_.gap_pending) {
            FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT, "a gap check must send the flight again");
            GoBack(out);
        } else if (m_.probe_pending) {
            // The window's last block once more; the wait for an answer goes on.
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.size() == 1 &&
                           out[0].bytes.size() >= 4 && U16(out[0].bytes, 0) == TFTP_DATA &&
                           U16(out[0].bytes, 2) == m_.Wire(m_.sent) && before.SameProgress(s_),
                       "a probe must send the last block sent once more, and nothing else");
            m_.probe_pending = false;
            m_.probed = true;
        } else {
            FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && out.empty() && before.SameProgress(s_),
                       "a gap check with no gap in question must change nothing");
        }
        CheckAlways(step);
        return step;
    }

    tftp_step Timeout() {
        const Snapshot before(s_);
        const tftp_step step = tftp_session_on_timeout(&s_, 0);
        CheckTimeout(before, step, w_.sinks.Drain());
        CheckAlways(step);
        return step;
    }

private:
    // The first datagram from the server's address fixes its port; anything from elsewhere is a
    // stray, answered with ERROR 5 at its own port, and leaves the transfer as it was. Returns
    // whether the datagram came from the peer.
    bool CheckSource(const Snapshot& before, Source src, uint16_t port, tftp_step step,
                     const std::vector<SentDatagram>& sent) {
        if (before.awaiting_first_reply && src.addr == tftp_peer_addr) {
            FUZZ_CHECK(tftp_peer_port == port && !s_.awaiting_first_reply,
                       "the first reply from the server's address must fix its port");
        } else {
            FUZZ_CHECK(tftp_peer_port == before.peer_port &&
                           s_.awaiting_first_reply == before.awaiting_first_reply,
                       "only the first reply from the server's address may fix the peer");
        }
        if (src.addr == tftp_peer_addr && port == tftp_peer_port) {
            return true;
        }
        FUZZ_CHECK(step == TFTP_STEP_KEEP_WAITING && before.SameProgress(s_),
                   "a stray must not disturb the transfer");
        FUZZ_CHECK(
            sent.size() == 1 && sent[0].sink == src.sink && IsError(sent[0], TFTP_ERR_UNKNOWN_TID),
            "a stray must get ERROR 5 at its own port, and nothing else may go out");
        return false;
    }

    void CheckAlways(tftp_step step) {
        if (m_.upload) {
            FUZZ_CHECK(s_.acked == m_.acked && s_.acked <= s_.sent && s_.sent == m_.sent,
                       "the upload's acknowledged and sent blocks differ from the model's");
        } else {
            FUZZ_CHECK(FileSize() <= m_.file_limit,
                       "the download wrote beyond the blocks it accepted");
            FUZZ_CHECK(s_.received == m_.received, "the download stands at another block");
        }
        // No server code can reach the local failures' results: they lie outside 16 bits.
        if (step == TFTP_STEP_END) {
            FUZZ_CHECK(s_.result != TFTP_RESULT_LOCAL_READ_FAILED &&
                           s_.result != TFTP_RESULT_LOCAL_WRITE_FAILED,
                       "a local file failure where the file did not fail");
        }
    }

    World& w_;
    tftp_session& s_;
    Model& m_;
};

// n bytes from the input; past its end, zeros.
std::vector<uint8_t> Raw(FuzzInput& in, size_t n) {
    std::vector<uint8_t> bytes(n);
    in.Bytes(bytes.data(), n);
    return bytes;
}

// n bytes made from a seed, so that a long block costs the input three bytes.
std::vector<uint8_t> Made(uint8_t seed, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31);
    }
    return bytes;
}

std::vector<uint8_t> NextDatagram(FuzzInput& in, uint8_t kind, const tftp_session& s) {
    std::vector<uint8_t> d;
    auto put16 = [&d](uint16_t v) {
        d.push_back(static_cast<uint8_t>(v >> 8));
        d.push_back(static_cast<uint8_t>(v));
    };
    auto put_text = [&d](const std::string& text) {
        d.insert(d.end(), text.begin(), text.end());
        d.push_back(0);
    };
    switch (kind) {
        case 2:  // ACK near the last block sent
            put16(TFTP_ACK);
            put16(static_cast<uint16_t>(WireNumber(s.sent, s.setup.options.rollover_to) +
                                        static_cast<int8_t>(in.Byte())));
            break;
        case 3: {  // DATA near the next block, any length
            put16(TFTP_DATA);
            put16(static_cast<uint16_t>(WireNumber(s.received + 1, s.setup.options.rollover_to) +
                                        static_cast<int8_t>(in.Byte())));
            const size_t n = in.U16() % (TFTP_PACKET_SIZE - 3);
            const std::vector<uint8_t> payload = Made(in.Byte(), n);
            d.insert(d.end(), payload.begin(), payload.end());
            break;
        }
        case 4: {  // ERROR with any code and a short text
            put16(TFTP_ERROR);
            put16(in.U16());
            const uint8_t length = in.Byte() % 40;
            const std::vector<uint8_t> text =
                Made(static_cast<uint8_t>('a' + in.Byte() % 26), length);
            d.insert(d.end(), text.begin(), text.end());
            d.push_back(0);
            break;
        }
        case 5: {  // OACK with raw option text
            put16(TFTP_OACK);
            const std::vector<uint8_t> text = Raw(in, in.Byte());
            d.insert(d.end(), text.begin(), text.end());
            break;
        }
        case 6: {  // a well-formed OACK: a block size and a window near the edges
            put16(TFTP_OACK);
            const uint8_t pick = in.Byte();
            if ((pick & 1) != 0) {
                put_text("blksize");
                put_text(std::to_string(static_cast<int>(in.U16() % 1100)));
            }
            if ((pick & 2) != 0) {
                put_text("windowsize");
                put_text(std::to_string(static_cast<int>(in.Byte()) - 2));
            }
            break;
        }
        default: {  // anything at all, from empty to the buffer's size
            d = Raw(in, in.U16() % (TFTP_PACKET_SIZE + 1));
            break;
        }
    }
    return d;
}

void InjectPosition(tftp_session& s, Model& m, World& w, uint64_t index, uint16_t block_size) {
    s.block_size = block_size;
    s.window_size = m.window;
    s.awaiting_first_reply = false;
    tftp_peer_port = w.sinks.port(SINK_TRANSFER);
    m.block_size = block_size;
    if (m.upload) {
        // Block `index` is the first in flight, the window after it went out already.
        m.started = true;
        s.state = TFTP_STATE_UPLOADING;
        m.acked = s.acked = index - 1;
        m.sent = s.sent = m.FlightEnd();
    } else {
        m.received = s.received = index;
        m.oack_taken = true;
        s.state = TFTP_STATE_DOWNLOADING;
    }
}

void RunScript(FuzzInput& in, World& w) {
    const uint8_t setup = in.Byte();
    const uint8_t file_choice = in.Byte();
    const uint8_t position_choice = in.Byte();
    const uint8_t flags = in.Byte();

    Model m;
    m.upload = (setup & 1) == 0;
    m.asked_window = kWindows[(flags >> 4) & 3];
    m.rollover_to = (flags & 0x40) != 0 ? 0 : 1;
    const uint16_t block_size = kBlockSizes[(setup >> 1) & 3];
    tftp_session s;
    tftp_session_setup& config = s.setup;
    config.sock = w.sock;
    config.direction = m.upload ? TFTP_WRQ : TFTP_RRQ;
    config.remote_name = kRemoteName;
    config.retries = static_cast<int16_t>(1 + ((flags >> 2) & 3));
    config.callback = ProgressCallback;
    config.user = &m;
    config.options.window_size = m.asked_window;
    config.options.rollover_to = m.rollover_to;
    // The model checks the window rules of flights that leave at once; the pacing has its own
    // tests (pacer_test.cpp and the model test's slower hop).
    config.pace_windows = false;

    if (m.upload) {
        const UploadSource& source = w.files.sources()[file_choice % w.files.sources().size()];
        config.file = std::fopen(source.path.c_str(), "rb");
        config.file_size = m.size = source.size;
    } else {
        config.file = std::fopen(w.files.download_path().c_str(), "w+b");
    }
    FUZZ_CHECK(config.file != nullptr, "the local file could not be opened");
    m.fd = fileno(config.file);

    tftp_peer_addr = kLoopbackAddr;
    tftp_peer_port = w.sinks.port(SINK_REQUEST);
    w.sinks.Drain();
    tftp_step step = tftp_session_start(&s, 0);
    const std::vector<SentDatagram> sent = w.sinks.Drain();
    m.request = RequestBytes(static_cast<uint16_t>(config.direction), m.size, m.asked_window);
    FUZZ_CHECK(step == TFTP_STEP_NEW_WAIT && sent.size() == 1 && sent[0].sink == SINK_REQUEST &&
                   sent[0].bytes == m.request,
               "the start must send exactly the request to the server's request port");

    // Put the session at a block it could have reached: one of the table, the file's last ones.
    uint64_t index =
        kPositions[(position_choice & 0x0F) % (sizeof kPositions / sizeof kPositions[0])];
    const uint64_t block_count = m.size / block_size + 1;
    if (m.upload) {
        if ((position_choice & 0x80) != 0) {
            index = block_count - ((position_choice >> 4) & 1);
        }
        index = index > block_count ? index % (block_count + 1) : index;
    }
    if (index != 0) {
        // A window the server agreed to: anything up to the one asked for.
        m.window = static_cast<uint16_t>(1 + (position_choice >> 5) % m.asked_window);
        InjectPosition(s, m, w, index, block_size);
        s.block_count = m.upload ? block_count : (file_choice % 3) * 70000ull;
        if (!m.upload) {
            // Every block so far was full, or the download would have ended.
            m.file_limit = uint64_t{block_size} * index;
            s.write_offset = m.file_limit;
            FUZZ_CHECK(ftruncate(m.fd, static_cast<off_t>(m.file_limit)) == 0 &&
                           fseeko(config.file, static_cast<off_t>(m.file_limit), SEEK_SET) == 0,
                       "the download file could not be prepared");
        }
    } else if ((flags & 1) != 0) {
        // The server already answered something that moved nothing (an ACK of another block).
        s.awaiting_first_reply = false;
        tftp_peer_port = w.sinks.port(SINK_TRANSFER);
    }

    Harness h(w, s, m);
    for (int events = 0; events < kMaxEvents && step != TFTP_STEP_END && !in.empty(); ++events) {
        const uint8_t e = in.Byte();
        const uint8_t kind = e & 7;
        const Source src = SourceOf(static_cast<uint8_t>(e >> 3));
        if (kind == 0) {
            step = (e & 0x08) != 0 ? h.GapCheck() : h.Timeout();
        } else if (kind == 1) {
            step = h.Oversized(src);
        } else {
            step = h.Datagram(NextDatagram(in, kind, s), src);
        }
    }
    if (std::getenv("VENNIC_FUZZ_TRACE") != nullptr) {
        std::fprintf(stderr, "  %s ends %s with result %d at block %llu, window %u\n",
                     m.upload ? "upload" : "download", step == TFTP_STEP_END ? "ended" : "open",
                     s.result, static_cast<unsigned long long>(m.upload ? m.acked : m.received),
                     m.window);
    }
    std::fclose(config.file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    FuzzInput in(data, size);
    RunScript(in, w);
    return 0;
}
