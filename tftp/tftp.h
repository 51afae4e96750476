// TFTP client: one blocking transfer at a time over UDP, to an IPv4 or an IPv6 server.
//
// RFC 1350 with the option extension (RFC 2347), "blksize" (RFC 2348), "tsize" (RFC 2349) and
// "windowsize" (RFC 7440). Block numbers roll over from 65535 to 1 unless told otherwise: 1 is
// what the devices expect, 0 what most standard servers use.
//
// The module keeps its state in process-wide variables (server port, peer, one packet buffer),
// so only one transfer may run in a process at a time, and a callback must not start another.
// Addresses and ports are in host byte order; local paths are UTF-8 on every platform.
//
// The rules of a transfer, numbered so that the code that applies one cites it.
//
// What every transfer promises:
// T1. Success means the server acknowledged (upload) or sent (download) every block of the file
//     as this side numbers it, and a download holds as many bytes as the server's "tsize" said.
// T2. A transfer that has moved nothing forward (no new block acknowledged or received, no
//     server's first answer) for (retries + 1) x time-out ends, with either timer, however the
//     server answers meanwhile: repeated OACKs, copies, ACKs that acknowledge nothing new.
//     It ends as a time-out, or with the reason the answers show (W7, D4, T3, T4).
// T3. An upload whose blocks were acknowledged up to its last window (or last block), which sent
//     that window, and then heard nothing more from the server (its ACK never came, and no other
//     answer either) ends with
//     TFTP_RESULT_LAST_BLOCK_UNCONFIRMED: the server may have every byte and have left (atftpd
//     does not wait after its last ACK), or may have lost the block; no client can tell which,
//     so it is a failure that says so.
// T4. An upload that ends on T2 with every block up to 65535 acknowledged, the block after it
//     out and nothing heard from the server since, stopped where two numberings part: a server
//     that numbers that block otherwise drops it without a word. It ends with
//     TFTP_RESULT_SILENT_ROLLOVER_ZERO or TFTP_RESULT_SILENT_ROLLOVER_ONE, naming the
//     numbering other than the transfer's own. T3 comes first when that block is the last.
//     Only the first block after 65535: a server that acknowledged it numbers as this side
//     does, so silence at a later cycle is a plain time-out. A download never ends so: a
//     server of either numbering sends its block after 65535, and D4 names the other one.
//
// What arrives, in either direction:
// R1. The server's first reply from its address fixes its transfer port. Datagrams from any
//     other address or port are answered with ERROR 5 at their own address and port and change
//     nothing.
// R2. After a datagram that changes nothing (a stray, a duplicate, a late ACK or OACK, one too
//     short for its opcode's fields) the wait goes on with what is left of it, so such datagrams
//     can neither stretch a transfer nor trigger retransmissions.
// R3. An empty datagram from the server counts as a time-out.
// R4. Every packet that has no place in the transfer (a request, an unknown opcode, DATA in an
//     upload, an ACK in a download, DATA 0 before any block, a block longer than agreed) is
//     answered with ERROR 4, and the transfer ends there with TFTP_RESULT_PROTOCOL: an ERROR
//     ends a transfer for both sides, so the client never sends one and goes on.
// R5. When the wait for an answer runs out, the last packet goes again (the request, the
//     window, the last ACK); each wait that runs out is one TFTP_EVENT_TIMEOUT.
// R6. A datagram larger than any packet of the transfer (a DATA packet of the block size asked
//     for, or of 512, and 16 bytes more) is ignored when it comes from the server (from anyone
//     else it is a stray like any other); while the first reply is awaited, one from the
//     server's address still fixes the server's port, as any first reply does.
// R7. A receive that fails before the time-out has run out (a signal, or Windows reporting an
//     ICMP "port unreachable") is no answer and no time-out: the wait goes on for the rest.
//
// Uploads (a window of n blocks when the server's OACK agrees to "windowsize" n, RFC 7440;
// else n is 1, the lock-step exchange of RFC 1350):
// W1. The flight is the n blocks after the highest acknowledged one, always the whole window,
//     because a server acknowledges only after a whole window, the last block or its own
//     time-out, and a shorter flight would stall it for that time-out. It ends earlier only at
//     the file's end, at half a cycle of block numbers (at most 32767 blocks, so that a late
//     ACK from before the window can never pass for one inside it), and at W7's block.
// W2. An ACK of the last block sent moves the window on and sends the blocks that now fit
//     (phase window out). Copies of an ACK acknowledge nothing new and draw no block (no
//     Sorcerer's Apprentice).
// W3. An ACK of an earlier block says that the server has every block up to it and counts its
//     window from there: it missed the block after it (a gap), or a block reached it twice (a
//     copy) while the rest are on their way. A server that missed a block ignores every later
//     one, and some answer each of them with the same ACK; one that answers a copy goes on
//     acknowledging. An ACK that cannot report a gap yet (P6) answers a copy. Otherwise nothing
//     goes out for a millisecond, or two blocks' time at the pace (phase gap suspected): the
//     same ACK again is a gap, and the window goes again after the block named; a later ACK
//     moves the window on. Silence is a gap's, and the window goes again after the block named,
//     unless the server has shown that it answers every block after a gap (the same ACK came
//     twice more within one gap; once more may answer a copy), or the path has shown that such
//     an ACK is more often a copy's (P8): then silence is a copy's, and the blocks that now fit
//     go out. A gap costs one repair, a copy none.
// W4. Blocks sent again draw, from a server that had them, an ACK of the last block that had
//     gone out before them: that ACK moves the window on and sends what now fits (phase
//     resent), and the window goes again only if the ACK at its end has not come in a round
//     trip (measured with either timer).
// W5. When a window's ACK has not come a round trip after the window's last block went out, that
//     block goes again once (phase probed): a server that lost it acknowledges the window, one
//     whose ACK was lost sends that ACK again, and one that missed the window's first block answers
//     with the ACK before the window, which sends the window again.
// W6. When the wait for an answer runs out, the window goes again from the first
//     unacknowledged block, after (when the probe went unanswered) up to two blocks that follow
//     the window, since a server that has the whole window and answers copies only once would
//     otherwise ignore them all. The adaptive timer measures only ACKs of blocks sent once, and
//     its back-off ends with the next ACK that moves the window on.
// W7. The window ends at the block after 65535 (numbered as --rollover says): nothing after it
//     goes out until an ACK names it, so a server that numbers it otherwise can never take a
//     later block for it. A server that acknowledges 65535 again once that block is out
//     numbers it the other way; when the transfer gives up there (T2), it says so
//     (TFTP_RESULT_ROLLOVER_ZERO or TFTP_RESULT_ROLLOVER_ONE). The window cut short there costs,
//     once per 65535 blocks, a server that ignores copies (W5's probe draws nothing) one of its
//     own time-outs before it acknowledges; one longer than (retries + 1) x time-out fails the
//     transfer. A window that divides 65536 is never cut short when the numbering is 0.
//
// Pacing: every flight of an upload whose server agreed to a window of more than one block.
// P1. The blocks of a flight leave spaced by the time a block takes at the pacing rate (phase
//     pacing), never as one burst: a window larger than the path holds would overflow the buffer
//     in front of a slower hop, and the server ignores every block after the first one lost.
//     Blocks due within two milliseconds, the finest wait the loop keeps to, go together. The
//     flight's own phase (W4, W5) starts when its last block has gone.
// P2. Each ACK that moves the window on, came before any time-out or probe, and whose first and
//     last blocks went once, times the path: the blocks' bytes over the time from the first
//     block's departure to the ACK, less the smallest round trip seen, is what the path
//     delivered; the last block's round trip less that smallest one is the queue it met. A
//     sample can fall short of the path's rate (a late wake-up, a late ACK) but hardly pass it,
//     so the path's rate is the most of the last eight.
// P3. The first window leaves at 32 blocks per round trip of the request; the rate doubles with
//     each window that meets no queue (slow start), until one does.
// P4. A window that met a queue sets the rate to the path's, raised so that a window leaves three
//     blocks queued at the end; a queue well beyond that times the path exactly, and its own
//     sample sets the rate. A window acknowledged on time without a queue lets the rate probe
//     higher, by four blocks a window.
// P5. A gap after a queue is a buffer that overflowed, and stays full at the path's own rate:
//     until the next window's ACK the rate is three quarters of what the path delivered, so
//     that it drains, and from that ACK on, however that window went, it is the rate of P4
//     again. A gap without a queue is a loss of the link's own, which changes no rate.
// P6. A server reports a gap when a block after the missing one reaches it, so an ACK that
//     comes before the block after next could have drawn it (less than the smallest round trip
//     of a block after it first left) answers a copy: the flight goes on as it was, and the
//     blocks that now fit join it.
// P7. A block after a suspected gap that reached the server before the window could have gone
//     again for it, followed at once (within four blocks) by the report of the next gap, which
//     proves a gap (P8), came late by itself: the path reorders blocks (packets that take their
//     own delay each). A copy's ACK followed by the next block's copy looks alike until that
//     proves a copy. Once eight blocks came late so, for more than half as many suspected gaps
//     as proved copies, the path is taken to reorder, and P9 holds from then on: its round trips
//     vary by themselves, so no queue can be told from them.
// P8. A suspected gap (W3) proves a copy when a later ACK comes without the window going again
//     for it, or when the window sent again draws the ACK of the last block that had gone out
//     before it: the server had them all. Acknowledged past that, it proves a gap. Once two
//     have proved copies, and more have than gaps, the silence after an early ACK is a copy's
//     (W3): on a path that duplicates more blocks than it loses, a gap then waits for W5's
//     probe or W6's time-out, and proves itself a gap.
// P9. On a path that reorders blocks the server takes only the block after the last one in
//     order and throws every other away, so each block of a flight goes six times, one copy
//     after another, and the blocks leave 0.6 ms apart: one copy or another comes after the
//     block before it. An ACK of a block before the last sent (a gap's or a copy's, alike)
//     names the last block the server has: the flight starts again after it, unless it started
//     again from no later block less than the smallest round trip ago, after what the server
//     had seen then (its blocks are on their way): then the flight under way skips what the
//     server has. W3 and W4 do not apply; W5, W6 and W7 do. Where the copies get through, each
//     costs two to three datagrams per block the server takes; over each 32 blocks taken, a
//     cost above that (a slower hop whose buffer they overflow) halves the rate, and one below
//     raises it by a third, up to a block each 0.6 ms. That cost counts from when the path was
//     taken to reorder, and a drain under way then (P5) ends there.
//
// Downloads:
// D1. The last block of each window (n blocks since the last ACK, or the short last block) is
//     acknowledged, and the file is on the disk before the last ACK goes.
// D2. A block from beyond a gap (at most a flight of W1 ahead) is not written; the last block
//     received in order is acknowledged, once per gap, and again whenever the wait runs out.
// D3. A copy of the last block acknowledged is acknowledged again only when it comes a round
//     trip or more after that ACK: a server sends a block again only after its own time-out,
//     and sooner it is a duplicating link's copy, whose ACK would make the server send its next
//     window again.
// D4. With the block after 65535 numbered 1, a DATA 0 after the first block can only be the
//     other numbering: the transfer ends at once with TFTP_RESULT_ROLLOVER_ZERO. Numbered 0, a
//     DATA 1 where 0 is due is a gap that never fills; when the transfer gives up there (T2),
//     it says TFTP_RESULT_ROLLOVER_ONE.
// D5. A download whose OACK announced "tsize" and whose bytes differ from it fails
//     (TFTP_RESULT_SIZE_MISMATCH); the server is told with ERROR 0.
// D6. An OACK that comes again before the first block means our ACK 0 was lost: it is answered
//     with ACK 0 again, and moves nothing forward (T2).
//
// Sizes, options, results and local files:
// - Option values are 64-bit: "tsize" goes out and is read back as a 64-bit decimal number, so
//   files of 2 GiB and more are sent whole; a value too large for 64 bits reads as the largest.
// - An acknowledged "blksize" is judged as the whole number the server wrote; anything outside
//   8 to the size asked for ends the transfer with ERROR 8 (TFTP_RESULT_BAD_OPTION), as does a
//   "windowsize" of 0 or above the window asked for.
// - Progress counts acknowledged blocks in an upload, so its bytes are exact at every event and
//   the last event (100 percent) comes with the last ACK, even for an image of one block.
// - A download whose OACK leaves out "tsize" does not know its block count: progress is -1,
//   and tftp_transfer_size says -1 while tftp_transfer_bytes still counts what arrived.
// - A negative time-out takes the fallback, as 0 does.
// - The message of a server's ERROR is kept (tftp_last_error_message), and its code 0 is never
//   taken for success.
// - Local files: only regular files are read, and a download replaces its target only once the
//   whole file has arrived.
#pragma once

#include <cstdint>
#include <cstdio>

// The block sizes a transfer may ask for (RFC 2348): 65464 fills the largest IPv4 UDP datagram.
constexpr uint16_t TFTP_SMALLEST_BLOCK_SIZE = 8;
constexpr uint16_t TFTP_LARGEST_BLOCK_SIZE = 65464;
// Room for the largest packet: a DATA packet of the largest block and its 4-byte header.
constexpr int TFTP_PACKET_SIZE = TFTP_LARGEST_BLOCK_SIZE + 4;
// The longest request sent: the packet buffer of the lock-step exchange, which bounds the remote
// names that work with every block size.
constexpr int TFTP_LARGEST_REQUEST = 1044;
constexpr uint16_t TFTP_DEFAULT_PORT = 69;
// What a transfer asks for unless told otherwise, and the largest block size that
// tftp_parse_options reports.
constexpr uint16_t TFTP_MAX_BLOCK_SIZE = 1024;
// The size of a transfer whose server acknowledges no "blksize" (RFC 1350).
constexpr uint16_t TFTP_DEFAULT_BLOCK_SIZE = 512;
// What a transfer uses for a time-out of 0 or less and for retries below 1.
constexpr int32_t TFTP_FALLBACK_TIMEOUT_MS = 10000;
constexpr int16_t TFTP_FALLBACK_RETRIES = 3;
// What the window and vennic-cli ask for unless told otherwise: a device that stays silent is
// given up after 16 waits of a second.
constexpr int32_t TFTP_UPDATE_TIMEOUT_MS = 1000;
constexpr int16_t TFTP_UPDATE_RETRIES = 15;

// How a transfer waits for an answer before it sends its last packet again.
enum tftp_retransmit {
    // Every wait lasts the caller's time-out; the transfer gives up after the retries. What a
    // transfer uses unless told otherwise, and what the window uses.
    TFTP_RETRANSMIT_FIXED = 0,
    // Each wait follows the round trips measured so far (a smoothed round trip plus four times
    // its variation, as TCP keeps them, at least TFTP_ADAPTIVE_MARGIN_MS above it), never shorter
    // than TFTP_ADAPTIVE_FLOOR_MS nor longer than the caller's time-out, and doubles after each
    // time-out in a row. Only the answer to a packet sent once is measured. The first wait, for
    // the request, is the whole time-out. The transfer gives up once the waits since the last
    // answer add up to (retries + 1) x time-out, where the fixed timer gives up, so a slow device
    // is never abandoned sooner; it may be sent more packets in that time than the retries.
    // Nothing else changes: what arrives is treated as the fixed timer treats it.
    TFTP_RETRANSMIT_ADAPTIVE = 1,
};
// The adaptive timer's shortest wait: what a lost packet on a quick link costs. Long enough that
// a device pausing now and then (flash being erased) gets only a few packets too many per pause.
constexpr int32_t TFTP_ADAPTIVE_FLOOR_MS = 50;
// How far above the smoothed round trip the adaptive wait stays, however steady the link.
constexpr int32_t TFTP_ADAPTIVE_MARGIN_MS = 10;

// What a transfer asks of its server beyond the time-out and retries, which travel beside it:
// one value, so that a new negotiated option is a field here, a line in the request and one in
// the OACK check. Out-of-range values are taken as their nearest allowed value.
struct tftp_options {
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
    // The "windowsize" asked for, 1 to 65535; 1 asks for none (the lock-step exchange's request).
    uint16_t window_size = 1;
    // The "blksize" asked for, TFTP_SMALLEST_BLOCK_SIZE to TFTP_LARGEST_BLOCK_SIZE.
    uint16_t block_size = TFTP_MAX_BLOCK_SIZE;
    // The number of the block after 65535: 1, as the devices count, or 0.
    uint16_t rollover_to = 1;
};

// Wire opcodes; a transfer's direction is the opcode of its request.
enum tftp_opcode : uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
    TFTP_OACK = 6,
};

enum tftp_mode { TFTP_MODE_NETASCII = 1, TFTP_MODE_OCTET = 2, TFTP_MODE_MAIL = 3 };

// Module error codes, the index into tftp_error_texts. 0 to 7 go on the wire as they are;
// TFTP_ERR_BUSY has no RFC 1350 code and goes out as 0, TFTP_ERR_OPTIONS as 8.
enum tftp_error_code : uint16_t {
    TFTP_ERR_UNDEFINED = 0,
    TFTP_ERR_NOT_FOUND = 1,
    TFTP_ERR_ACCESS = 2,
    TFTP_ERR_DISK_FULL = 3,
    TFTP_ERR_ILLEGAL_OP = 4,
    TFTP_ERR_UNKNOWN_TID = 5,
    TFTP_ERR_EXISTS = 6,
    TFTP_ERR_NO_USER = 7,
    TFTP_ERR_BUSY = 8,
    // An acknowledged option the client cannot use (RFC 2347); goes out as code 8.
    TFTP_ERR_OPTIONS = 9,
};
extern const char* const tftp_error_texts[10];

// Events passed to the callback.
enum tftp_event {
    TFTP_EVENT_END = 4,  // value: the result the call returns
    // The server acknowledged blocks (upload) or a block came in (download); value: percent of
    // the blocks, or -1 when the count is unknown. tftp_transfer_bytes and tftp_transfer_size give
    // the bytes behind it.
    TFTP_EVENT_PROGRESS = 5,
    // A wait ran out and the last packet is about to be sent again; value: which retry this is
    // (1 for the first). Reported before the resend, so a caller with a window can handle its
    // pending messages at least once per time-out. Callers may ignore it.
    TFTP_EVENT_TIMEOUT = 6,
};

// Results of a transfer. 0 is success; an ERROR packet from the server comes back as its code
// read as a signed 16-bit number (so 1, 2 and 13 may also be the server's). The module's own
// failures below lie outside that range so a caller can tell them from a server's code.
enum tftp_result : int {
    TFTP_OK = 0,
    TFTP_RESULT_LOCAL_READ = 1,   // upload: the local file cannot be opened for reading
    TFTP_RESULT_LOCAL_WRITE = 2,  // download: the local file cannot be opened for writing
    TFTP_RESULT_TIMEOUT = 13,     // more time-outs in a row than the retries allow
    // udp_open failed, so the transfer could not start.
    TFTP_RESULT_SOCKET = -65536,
    // The server sent a packet that has no meaning at this point of the transfer (a request, an
    // unknown opcode, DATA numbered 0, a DATA block longer than the negotiated size). The
    // transfer answers it with ERROR 4 and stops rather than guess.
    TFTP_RESULT_PROTOCOL = -65537,
    // The server sent ERROR with code 0 ("not defined, see message"). Returned instead of 0,
    // which every caller takes for success.
    TFTP_RESULT_SERVER_UNDEFINED = -65538,
    // download: the local file could not be written (disk full, I/O error).
    TFTP_RESULT_LOCAL_WRITE_FAILED = -65539,
    // upload: the local file could not be read to the end once the transfer had begun.
    TFTP_RESULT_LOCAL_READ_FAILED = -65540,
    // The server acknowledged an option with a value the transfer cannot use (a block size
    // outside 8 to the size asked for, a window of 0 or above the one asked for). The server is
    // told so with ERROR 8.
    TFTP_RESULT_BAD_OPTION = -65541,
    // The remote name does not fit in one request packet; nothing was sent.
    TFTP_RESULT_NAME_TOO_LONG = -65542,
    // The local path names something other than a regular file (a folder, a device, a pipe);
    // nothing was sent.
    TFTP_RESULT_NOT_REGULAR_FILE = -65543,
    // upload: the local file is no longer the one the caller checked; nothing more was sent.
    TFTP_RESULT_FILE_CHANGED = -65544,
    // The server acknowledged block 65535 again and again once the block after it, numbered 1,
    // was out (upload), or sent that block numbered 0 (download): it numbers it 0 (W7, D4).
    TFTP_RESULT_ROLLOVER_ZERO = -65545,
    // As TFTP_RESULT_ROLLOVER_ZERO, with the block after 65535 numbered 0 and a server that
    // numbers it 1 (W7, D4).
    TFTP_RESULT_ROLLOVER_ONE = -65546,
    // download: the bytes that came differ from the "tsize" the server announced (D5); the file
    // at the local path is left as it was.
    TFTP_RESULT_SIZE_MISMATCH = -65547,
    // upload: the last block went out and the server fell silent before acknowledging it (T3).
    // A time-out for every front end, with its own sentence.
    TFTP_RESULT_LAST_BLOCK_UNCONFIRMED = -65548,
    // An upload's time-out at the first block after 65535, with the server silent since the
    // block before it (T4): the server likely numbers that block 0 (ZERO) or 1 (ONE), where this
    // side numbered it the other way.
    TFTP_RESULT_SILENT_ROLLOVER_ZERO = -65549,
    TFTP_RESULT_SILENT_ROLLOVER_ONE = -65550,
};

// A plain function pointer so that the module stays C-like. text is null, except at the end
// of a transfer that an ERROR from the server ended: then it is that packet's message, as
// tftp_last_error_message returns it. The return value is ignored. Runs on the calling thread,
// between two packets.
typedef int (*tftp_callback)(int event, int value, const char* text, void* user);

// One sentence naming a result, for every front end ("the device reported: Disk full"). The
// sentence of TFTP_RESULT_SIZE_MISMATCH names the sizes of the last transfer.
const char* tftp_result_text(int result);

// The text of the ERROR packet that ended the most recent transfer ("" when the packet carried
// none), or null when that transfer did not end with an ERROR from the server. Valid until the
// next transfer starts.
const char* tftp_last_error_message();

// The running transfer's size in bytes as of its last progress event: an upload's local file,
// or the "tsize" of a download's OACK; -1 when a download's server announced none. For a front
// end's byte count and rate; a server's "tsize" may understate what then arrives.
int64_t tftp_transfer_size();
// The bytes the running transfer had moved at its last progress event: written to the file in
// a download, acknowledged by the server in an upload.
// Both keep their values after the transfer, until the next one starts.
uint64_t tftp_transfer_bytes();

// ---- addresses of either family ----
enum tftp_family : uint8_t { TFTP_FAMILY_NONE = 0, TFTP_FAMILY_IPV4 = 4, TFTP_FAMILY_IPV6 = 6 };

// A UDP endpoint: where a datagram came from or goes to.
struct tftp_address {
    uint8_t family = TFTP_FAMILY_NONE;
    uint8_t bytes[16] = {};  // the address, most significant byte first; IPv4 fills bytes[0..3]
    uint32_t scope_id = 0;   // IPv6: the interface a link-local address is reached through; 0: none
    uint16_t port = 0;       // host order
};
tftp_address tftp_ipv4_address(uint32_t addr, uint16_t port);
// The IPv4 address of a, in host order.
uint32_t tftp_ipv4_of(const tftp_address& a);
// Whether a and b name the same host: family and address, and the scope only where both have one
// (the system reports a scope for a link-local source only, whatever scope was typed).
bool tftp_same_host(const tftp_address& a, const tftp_address& b);
// The same host and port.
bool tftp_same_peer(const tftp_address& a, const tftp_address& b);
// Whether an IPv6 address is an IPv4 address written as IPv6 (::ffff:a.b.c.d).
bool tftp_ipv4_mapped(const uint8_t bytes[16]);

// The longest zone (interface name or number) an IPv6 address may carry after its "%".
constexpr int TFTP_ZONE_MAX = 63;
// Room for an IPv6 address written by tftp_format_ipv6, its scope and the terminating zero.
constexpr int TFTP_IPV6_TEXT_SIZE = 64;
// Reads text as an IPv6 address (RFC 4291: eight groups of one to four hexadecimal digits, one
// "::" for a run of zero groups, the last two groups optionally as a dotted IPv4 address),
// without brackets, optionally followed by "%" and a zone of 1 to TFTP_ZONE_MAX letters, digits,
// dots, underscores and hyphens. True when it is one: bytes gets the address and *zone (may be
// null) the zone's text, "" when there is none. No system call: the zone is not looked up.
bool tftp_parse_ipv6(const char* text, uint8_t bytes[16], const char** zone);
// Writes an IPv6 address in its shortest form (RFC 5952), followed by "%" and the scope id when it
// is not 0, into out of TFTP_IPV6_TEXT_SIZE bytes.
void tftp_format_ipv6(const uint8_t bytes[16], uint32_t scope_id, char* out);

// ---- module state (process-wide, one transfer at a time) ----
extern int tftp_net_started;
extern uint16_t tftp_server_port;
// The peer: every datagram that udp_send sends goes to it. An IPv4 socket (udp_open) sends to
// tftp_peer_addr, an IPv6 socket (udp_open_ipv6) to tftp_peer_ipv6 and tftp_peer_scope_id; both
// at tftp_peer_port.
extern uint32_t tftp_peer_addr;
extern uint16_t tftp_peer_port;
extern uint8_t tftp_peer_ipv6[16];
extern uint32_t tftp_peer_scope_id;
// The peer of that family as one value, with tftp_peer_port.
tftp_address tftp_peer_address(uint8_t family);
// The one packet buffer: every packet is built here and every datagram is received here.
extern uint8_t tftp_packet[TFTP_PACKET_SIZE];

// ---- UDP endpoint ----
typedef intptr_t tftp_socket;  // the platform's socket handle
constexpr tftp_socket TFTP_BAD_SOCKET = -1;

// Starts the socket library (Windows Sockets 1.1); nothing to do on BSD sockets. Returns 0.
int net_startup();
// The IPv4 address of a dotted address or host name, or INADDR_NONE (0xFFFFFFFF).
uint32_t net_resolve(const char* name, int index);
// The address of a transfer's server, port 0: an IPv6 address (tftp_parse_ipv6; the zone an
// interface's number or name), else net_resolve's IPv4 address, else a host name's first IPv6
// address from the system's resolver (getaddrinfo). An IPv4 address written as IPv6 comes back as
// IPv4. A name with an IPv4 address is reached over IPv4, as servers that listen on IPv4 only
// need. False when nothing resolves (the literal 255.255.255.255 included).
bool net_resolve_address(const char* name, tftp_address* address);
// Port of the server's request endpoint for later transfers; 0 selects 69.
void tftp_set_port(uint16_t port);
// A UDP socket, bound to local_port unless it is 0, or TFTP_BAD_SOCKET.
tftp_socket udp_open(uint16_t local_port);
// The same for IPv6: a socket that sends to and receives from IPv6 addresses only.
tftp_socket udp_open_ipv6(uint16_t local_port);
void udp_close(tftp_socket sock);
// Sends one datagram to the peer of the socket's family; returns len, or -1.
int udp_send(tftp_socket sock, const void* data, int len);
// Sends one datagram to the given IPv4 address and port; returns len, or -1.
int udp_send_to(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port);
// Sends one datagram to an address of the socket's family; returns len, or -1.
int udp_send_to_address(tftp_socket sock, const void* data, int len, const tftp_address& to);
// Waits up to timeout_ms (0: keep the socket's time-out) for one datagram. Returns its length,
// 0 for an empty datagram, or -1 on any failure, a time-out included. An IPv6 source is stored as
// address 0; udp_recv_from tells it.
int udp_recv(tftp_socket sock, void* buf, int size, int32_t timeout_ms, uint32_t* from_addr,
             uint16_t* from_port);
// As udp_recv, storing the source of either family through from (may be null).
int udp_recv_from(tftp_socket sock, void* buf, int size, int32_t timeout_ms, tftp_address* from);

// ---- packets ----
// Each send builds its packet in tftp_packet and returns the length sent, or -1.
int tftp_send_request(tftp_socket sock, uint16_t opcode, const char* remote_name, int mode,
                      int64_t transfer_size, uint16_t block_size, uint16_t window);
int tftp_send_data(tftp_socket sock, FILE* file, uint16_t block_size, uint16_t block,
                   uint64_t rollover_base);
int tftp_send_ack(tftp_socket sock, uint16_t block);
int tftp_send_error(tftp_socket sock, uint16_t code);
// Number of recognised options in an OACK (or, with skip_request_fields, a request).
int tftp_parse_options(const uint8_t* packet, int len, int skip_request_fields,
                       int64_t* transfer_size, uint16_t* block_size, uint16_t* window);

// ---- transfer ----
// remote_name may be null: the part of local_path after its last backslash, else after its
// first colon, else the whole path. A time-out of 0 or less and retries below 1 mean the
// fallbacks above. A download is written to a temporary file beside local_path and put in its
// place after the last block; on failure the file at local_path is left as it was. Only regular
// files are read, and only a regular file (or nothing) at local_path is replaced. options may be
// null: the defaults of tftp_options, which tftp_put and tftp_get use.
int tftp_transfer(const char* address, const char* local_path, const char* remote_name,
                  int16_t direction, tftp_callback callback, int32_t timeout_ms, int16_t retries,
                  void* user, const tftp_options* options = nullptr);
// Upload local_path to the server; returns a tftp_result or the server's error code.
// TFTP_RESULT_LOCAL_READ (1) with tftp_last_error_message() null means the local file could not
// be opened and nothing was sent; with a message, the server said "File not found".
int tftp_put(const char* address, const char* local_path, const char* remote_name,
             tftp_callback callback, int32_t timeout_ms, int16_t retries, void* user);
// Download remote_name into local_path; returns a tftp_result or the server's error code.
int tftp_get(const char* address, const char* local_path, const char* remote_name,
             tftp_callback callback, int32_t timeout_ms, int16_t retries, void* user);

// ---- local files ----
// Which file a path named when it was opened: a file replaced, rewritten or resized under the
// same name no longer matches.
struct tftp_file_identity {
    uint64_t size = 0;
    int64_t modified = 0;  // last write, in the platform's own units
    uint64_t volume = 0;
    uint64_t file = 0;  // the file's number on its volume
};
bool tftp_same_file(const tftp_file_identity& a, const tftp_file_identity& b);

enum tftp_local_file_status {
    TFTP_LOCAL_FILE_OK,
    TFTP_LOCAL_FILE_MISSING,      // nothing at the path, or a path that is not valid UTF-8
    TFTP_LOCAL_FILE_NOT_REGULAR,  // a folder, a device (NUL, CON, COM1, /dev/null), a pipe
    TFTP_LOCAL_FILE_UNREADABLE,   // there, but it cannot be opened (permissions, a lock)
};
// Opens the regular file at a UTF-8 path for binary reading, and only a regular file: folders,
// devices and pipes are refused without waiting on them. Returns the stream and fills in
// identity (may be null) from what was opened, or returns null; status (may be null) says why.
FILE* tftp_open_local_file(const char* path, tftp_file_identity* identity,
                           tftp_local_file_status* status);

// As tftp_put, but sends the file only if it is still the one described by expected (taken with
// tftp_open_local_file when the caller checked it); otherwise TFTP_RESULT_FILE_CHANGED with
// nothing sent. expected may be null.
int tftp_put_checked(const char* address, const char* local_path, const char* remote_name,
                     const tftp_file_identity* expected, tftp_callback callback, int32_t timeout_ms,
                     int16_t retries, void* user, const tftp_options* options = nullptr);

// ---- replacing a local file whole ----
// A file is written to a temporary file beside it and put in its place in one step, so a reader
// finds the old file or the new one, never a mix. The temporary file is created exclusively,
// never through a symbolic link or anything else already at its name, and is named after the
// target, the process id and a number, the first such name that is free
// ("report.json.4242.0.part"). It takes the permissions of the file it replaces (on Windows the
// folder's, as any new file there). Its data reach the disk before the rename, and on Linux
// the folder's entry after it.
struct tftp_replacement {
    FILE* file = nullptr;  // the temporary file, open for binary writing
    int slot = -1;         // its place among the files tftp_remove_temporary_files removes
};
// Creates the temporary file for replacing target (a regular file or nothing), so that a
// target that cannot be written is found before any work. Returns TFTP_OK, or
// TFTP_RESULT_NOT_REGULAR_FILE when a folder, a device or a pipe is at target, or
// TFTP_RESULT_LOCAL_WRITE when no file can be created beside it (a missing folder, no right).
int tftp_replace_begin(const char* target, tftp_replacement* r);
// Flushes the data to the disk, closes the file and puts it in place of target. Returns TFTP_OK,
// or TFTP_RESULT_LOCAL_WRITE_FAILED when any of it failed; then the temporary file is removed and
// target is as it was. r is finished either way.
int tftp_replace_commit(tftp_replacement* r, const char* target);
// Closes and removes the temporary file, leaving target as it was.
void tftp_replace_abandon(tftp_replacement* r);
// Writes size bytes of data in place of target with the three steps above. Returns TFTP_OK or
// the result of the step that failed.
int tftp_write_file_whole(const char* target, const void* data, size_t size);
// Removes every temporary file in use in this process, with no lock and no heap memory, so a
// front end's handler of SIGINT or SIGTERM (or console control handler on Windows) may call it
// before the process ends. A replacement whose file it removed can no longer be committed.
// The module installs no handler itself.
void tftp_remove_temporary_files();
