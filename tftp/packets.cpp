// Building the packets the client sends, each in tftp_packet.
#include <cstring>

#include "big_endian.h"
#include "packet_internal.h"
#include "platform.h"
#include "tftp.h"

const char* const tftp_error_texts[10] = {
    "Undefined error",     "File not found",         "Access violation",
    "Disk full",           "Illegal TFTP operation", "Incorrect port number",
    "File already exists", "No such user",           "Server is busy, cannot connect",
    "Option refused",
};

namespace {

// Appends to tftp_packet, refusing anything that would not fit in limit bytes.
class PacketWriter {
public:
    explicit PacketWriter(int limit = TFTP_PACKET_SIZE) : limit_(limit) {}
    bool Text(const char* text) {
        const size_t n = std::strlen(text) + 1;
        if (n > static_cast<size_t>(limit_ - len_)) {
            return ok_ = false;
        }
        std::memcpy(tftp_packet + len_, text, n);
        len_ += static_cast<int>(n);
        return ok_;
    }
    bool U16(uint16_t value) {
        if (limit_ - len_ < 2) {
            return ok_ = false;
        }
        tftp_put_u16(tftp_packet + len_, value);
        len_ += 2;
        return ok_;
    }
    bool Decimal(int64_t value) {
        // Written by hand: "%ld" is 32 bits on Windows and would cut the size of a large file.
        char digits[24];
        char* p = digits + sizeof digits;
        *--p = '\0';
        uint64_t magnitude =
            value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) {
            *--p = '-';
        }
        return Text(p);
    }
    int Length() const { return ok_ ? len_ : -1; }

private:
    int limit_;
    int len_ = 0;
    bool ok_ = true;
};

const char* ModeText(int mode) {
    switch (mode) {
        case TFTP_MODE_NETASCII:
            return "netascii";
        case TFTP_MODE_OCTET:
            return "octet";
        case TFTP_MODE_MAIL:
            return "mail";
        default:
            return nullptr;
    }
}

// Where the last read of tftp_build_data left its file, so that the next block of a sequential
// upload is read without a seek (a seek would throw away the stream's read-ahead).
const FILE* g_data_file = nullptr;
uint64_t g_data_next_offset = 0;

}  // namespace

void tftp_data_forget_position() {
    g_data_file = nullptr;
}

int tftp_build_request(uint16_t opcode, const char* remote_name, int mode, int64_t transfer_size,
                       uint16_t block_size, uint16_t window, uint16_t window_size) {
    const char* mode_text = ModeText(mode);
    if (mode_text == nullptr || remote_name == nullptr) {
        return -1;
    }
    PacketWriter w(TFTP_LARGEST_REQUEST);
    w.U16(opcode);
    w.Text(remote_name);
    w.Text(mode_text);
    w.Text("tsize");
    w.Decimal(transfer_size);
    if (block_size != TFTP_DEFAULT_BLOCK_SIZE) {
        w.Text("blksize");
        w.Decimal(block_size);
    }
    if (window != 1) {
        w.Text("window");
        w.Decimal(window);
    }
    if (window_size > 1) {
        w.Text("windowsize");
        w.Decimal(window_size);
    }
    return w.Length();
}

int tftp_send_request(tftp_socket sock, uint16_t opcode, const char* remote_name, int mode,
                      int64_t transfer_size, uint16_t block_size, uint16_t window) {
    const int len =
        tftp_build_request(opcode, remote_name, mode, transfer_size, block_size, window);
    return len < 0 ? -1 : udp_send(sock, tftp_packet, len);
}

int tftp_build_data(FILE* file, uint16_t block_size, uint16_t block, uint64_t rollover_base) {
    if (block_size > TFTP_LARGEST_BLOCK_SIZE) {
        block_size = TFTP_LARGEST_BLOCK_SIZE;
    }
    tftp_put_u16(tftp_packet, TFTP_DATA);
    tftp_put_u16(tftp_packet + 2, block);
    const uint64_t index = rollover_base + block;  // counted from 1
    if (index == 0 || block_size == 0) {
        return 4;
    }
    const uint64_t offset = uint64_t{block_size} * (index - 1);
    if (g_data_file != file || g_data_next_offset != offset) {
        g_data_file = nullptr;
        if (!platform_fseek64(file, offset)) {
            return 4;
        }
    }
    const size_t got = std::fread(tftp_packet + 4, 1, block_size, file);
    g_data_file = file;
    g_data_next_offset = offset + got;
    if (got < block_size) {
        // End of file or an error: either way the stream's position is no longer to be trusted.
        std::clearerr(file);
        g_data_file = nullptr;
    }
    return 4 + static_cast<int>(got);
}

int tftp_send_data(tftp_socket sock, FILE* file, uint16_t block_size, uint16_t block,
                   uint64_t rollover_base) {
    // A caller of its own may have moved the stream; only the transfer reads sequentially.
    tftp_data_forget_position();
    const int len = tftp_build_data(file, block_size, block, rollover_base);
    return udp_send(sock, tftp_packet, len);
}

int tftp_build_ack(uint16_t block) {
    tftp_put_u16(tftp_packet, TFTP_ACK);
    tftp_put_u16(tftp_packet + 2, block);
    return 4;
}

int tftp_send_ack(tftp_socket sock, uint16_t block) {
    return udp_send(sock, tftp_packet, tftp_build_ack(block));
}

namespace {

// The code an ERROR carries on the wire for a module error code.
uint16_t WireCode(uint16_t code) {
    switch (code) {
        case TFTP_ERR_BUSY:
            return 0;  // no code of its own; 0 means "see the message"
        case TFTP_ERR_OPTIONS:
            return 8;  // the option extension's code for a refused negotiation
        default:
            return code;
    }
}

}  // namespace

int tftp_build_error(uint16_t code) {
    if (code > TFTP_ERR_OPTIONS) {
        code = TFTP_ERR_UNDEFINED;
    }
    PacketWriter w;
    w.U16(TFTP_ERROR);
    w.U16(WireCode(code));
    w.Text(tftp_error_texts[code]);
    return w.Length();
}

int tftp_send_error(tftp_socket sock, uint16_t code) {
    return udp_send(sock, tftp_packet, tftp_build_error(code));
}

int tftp_send_error_to(tftp_socket sock, uint16_t code, const tftp_address& to) {
    return udp_send_to_address(sock, tftp_packet, tftp_build_error(code), to);
}
