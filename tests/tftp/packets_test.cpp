// The bytes of every packet the client builds, and what the option parser reads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "block_numbers.h"
#include "packet_internal.h"
#include "session.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

// Copies the first len bytes of the shared packet buffer, so it must be called before the next
// build overwrites them. len must not be negative: the cast would turn -1 into a huge size.
std::string PacketString(int len) {
    return std::string(reinterpret_cast<const char*>(tftp_packet), static_cast<size_t>(len));
}

// Appends the zero byte that ends each string on the wire. It is built by count, because a plain
// "\0" literal would convert to an empty string and add nothing.
std::string Z(const std::string& text) {
    return text + std::string(1, '\0');
}

// The 43 bytes are 2 of opcode, 11 of name, 6 of mode, 6 + 5 for tsize and its value, and 8 + 5
// for blksize and its value, each string counted with its zero byte.
TEST(Request, WriteRequestOfTheExampleIs43Bytes) {
    const int len = tftp_build_request(TFTP_WRQ, "KEL-ORA-NX", TFTP_MODE_OCTET, 1000, 1024, 1);
    EXPECT_EQ(len, 43);
    // The opcode is given with an explicit length of 2, since its first byte is zero and a string
    // made from the bare literal would end there.
    EXPECT_EQ(PacketString(len), std::string("\0\2", 2) + Z("KEL-ORA-NX") + Z("octet") +
                                     Z("tsize") + Z("1000") + Z("blksize") + Z("1024"));
}

// A read sends tsize 0 to ask the server for the size. "0" takes 2 bytes where "1000" takes 5,
// hence 3 bytes fewer than the write request.
TEST(Request, ReadRequestOfTheExampleIs40Bytes) {
    const int len = tftp_build_request(TFTP_RRQ, "KEL-ORA-NX", TFTP_MODE_OCTET, 0, 1024, 1);
    EXPECT_EQ(len, 40);
    EXPECT_EQ(PacketString(len), std::string("\0\1", 2) + Z("KEL-ORA-NX") + Z("octet") +
                                     Z("tsize") + Z("0") + Z("blksize") + Z("1024"));
}

// The defaults are blksize 512 and window 1. Any other value is sent, even one below the default
// such as blksize 8 or window 0, while tsize appears in each case here.
TEST(Request, OptionsArePresentOnlyWhenTheyDifferFromTheDefaults) {
    struct Case {
        const char* why;
        int mode;
        int64_t tsize;
        uint16_t block_size;
        uint16_t window;
        std::string options;  // everything after the mode
    } cases[] = {
        {"512 needs no blksize", TFTP_MODE_OCTET, 7, 512, 1, Z("tsize") + Z("7")},
        {"513 does", TFTP_MODE_OCTET, 7, 513, 1, Z("tsize") + Z("7") + Z("blksize") + Z("513")},
        {"so does 8", TFTP_MODE_OCTET, 7, 8, 1, Z("tsize") + Z("7") + Z("blksize") + Z("8")},
        {"65464", TFTP_MODE_OCTET, 7, 65464, 1, Z("tsize") + Z("7") + Z("blksize") + Z("65464")},
        {"window 0 is sent", TFTP_MODE_OCTET, 7, 512, 0,
         Z("tsize") + Z("7") + Z("window") + Z("0")},
        {"window 2 is sent", TFTP_MODE_OCTET, 7, 512, 2,
         Z("tsize") + Z("7") + Z("window") + Z("2")},
        {"negative size keeps its sign", TFTP_MODE_OCTET, -5, 512, 1, Z("tsize") + Z("-5")},
        {"sizes past 4 GiB are exact", TFTP_MODE_OCTET, 5000000000LL, 512, 1,
         Z("tsize") + Z("5000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int len = tftp_build_request(TFTP_WRQ, "f", c.mode, c.tsize, c.block_size, c.window);
        ASSERT_GT(len, 0);
        EXPECT_EQ(PacketString(len), std::string("\0\2", 2) + Z("f") + Z("octet") + c.options);
    }
}

// "windowsize" (RFC 7440) is asked for above 1, after the module's own "window".
TEST(Request, AsksForAWindowSizeAboveOne) {
    // The last argument is the windowsize; 0 and 1 both leave it out. The 1 before it is the
    // separate "window" at its default, so that option stays out of the expected bytes.
    const struct {
        uint16_t window_size;
        std::string options;
    } cases[] = {
        {0, Z("tsize") + Z("7") + Z("blksize") + Z("1024")},
        {1, Z("tsize") + Z("7") + Z("blksize") + Z("1024")},
        {2, Z("tsize") + Z("7") + Z("blksize") + Z("1024") + Z("windowsize") + Z("2")},
        {65535, Z("tsize") + Z("7") + Z("blksize") + Z("1024") + Z("windowsize") + Z("65535")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_size);
        const int len =
            tftp_build_request(TFTP_RRQ, "f", TFTP_MODE_OCTET, 7, 1024, 1, c.window_size);
        EXPECT_EQ(PacketString(len), std::string("\0\1", 2) + Z("f") + Z("octet") + c.options);
    }
}

// Offset 4 is where the mode starts: 2 bytes of opcode, then "f" and its zero byte. Mode 9 is none
// of the known ones and gives -1 instead of a packet.
TEST(Request, ModesAndNamesThatCannotBeSentAreRefused) {
    const int netascii = tftp_build_request(TFTP_RRQ, "f", TFTP_MODE_NETASCII, 0, 512, 1);
    EXPECT_EQ(PacketString(netascii).substr(4, 9), Z("netascii"));
    const int mail = tftp_build_request(TFTP_RRQ, "f", TFTP_MODE_MAIL, 0, 512, 1);
    EXPECT_EQ(PacketString(mail).substr(4, 5), Z("mail"));
    EXPECT_EQ(tftp_build_request(TFTP_RRQ, "f", 9, 0, 512, 1), -1);
    // A request stays within the lock-step buffer, whatever room the largest blocks need:
    // 30 bytes of opcode, mode and options leave 1014 for the name.
    const std::string longest(TFTP_LARGEST_REQUEST - 30, 'x');
    // The 30 bytes count the name's own zero byte: 2 opcode, 1 for that zero, 6 "octet", 6
    // "tsize", 2 "7", 8 "blksize", 5 "1024". This name fills the limit exactly; one more character
    // must be refused, not cut off.
    EXPECT_EQ(tftp_build_request(TFTP_WRQ, longest.c_str(), TFTP_MODE_OCTET, 7, 1024, 1),
              TFTP_LARGEST_REQUEST);
    const std::string too_long = longest + "x";
    EXPECT_EQ(tftp_build_request(TFTP_WRQ, too_long.c_str(), TFTP_MODE_OCTET, 7, 1024, 1), -1);
}

// The length is 4 bytes of opcode and code, the text, and its zero byte: 4 + 21 + 1 = 26 for the
// port error and 4 + 30 + 1 = 35 for the busy one. Busy has no wire code of its own and goes out
// as 0, so only the text tells the receiver why. In the last case \10 is octal, which is code 8.
TEST(ErrorPacket, CarriesTheModuleTextAndTheWireCode) {
    const int five = tftp_build_error(TFTP_ERR_UNKNOWN_TID);
    EXPECT_EQ(five, 26);
    EXPECT_EQ(PacketString(five), std::string("\0\5\0\5", 4) + Z("Incorrect port number"));
    const int busy = tftp_build_error(TFTP_ERR_BUSY);
    EXPECT_EQ(busy, 35);
    EXPECT_EQ(PacketString(busy), std::string("\0\5\0\0", 4) + Z("Server is busy, cannot connect"));
    const int options = tftp_build_error(TFTP_ERR_OPTIONS);
    EXPECT_EQ(PacketString(options), std::string("\0\5\0\10", 4) + Z("Option refused"));
}

// The payload starts at (base + block - 1) * block_size, where base counts the blocks before the
// current round of numbers. Block 100 of 7 bytes starts at 99 * 7 = 693; block 1 with base 65535
// and 8-byte blocks starts at 65535 * 8, not at 0.
TEST(DataPacket, ReadsEachBlockFromWhereItsNumberPutsIt) {
    TempDir dir;
    const auto bytes = PatternBytes(3000);
    FILE* file = std::fopen(dir.Write("f.bin", bytes).string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    struct Case {
        const char* why;
        uint16_t block_size;
        uint16_t block;
        uint64_t base;
        size_t offset;  // where the payload should start
        size_t length;
    } cases[] = {
        {"first block", 1024, 1, 0, 0, 1024},
        {"last, short block", 1024, 3, 0, 2048, 952},
        {"past the end: empty", 1024, 4, 0, 3072, 0},
        {"block 65535 of 8-byte blocks", 8, 65535, 0, 8 * 65534, 0},
        {"block 1 after one roll-over", 8, 1, 65535, 8 * 65535, 0},
        {"small blocks", 7, 100, 0, 693, 7},
        {"a repeated block reads the same bytes", 1024, 1, 0, 0, 1024},
    };
    tftp_data_forget_position();
    // The order of the cases matters: they jump past the end of the file, then back to 693 and to
    // 0. A builder that simply read on from where the last call stopped would fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int len = tftp_build_data(file, c.block_size, c.block, c.base);
        // A block past the end is still a valid packet of 4 header bytes and no payload. A
        // transfer needs it when the file size is a multiple of the block size, because only a
        // short block ends it.
        ASSERT_EQ(len, static_cast<int>(4 + c.length));
        EXPECT_EQ(tftp_packet[0], 0);
        EXPECT_EQ(tftp_packet[1], 3);
        EXPECT_EQ(tftp_get_u16(tftp_packet + 2), c.block);
        // For an empty payload the pointer stays at the start of bytes, since an offset such as
        // 3072 lies outside the 3000 bytes and must not even be formed.
        EXPECT_EQ(0,
                  std::memcmp(tftp_packet + 4, bytes.data() + (c.length ? c.offset : 0), c.length));
    }
    std::fclose(file);
}

// count is how many recognised options the parser reports; the other fields are the outputs after
// the call. A tsize of -1, a block size of 7 or a window of 9 means that output was left alone.
struct ParseCase {
    const char* why;
    std::string options;  // the bytes after the opcode
    int count;
    int64_t tsize;
    uint16_t block_size;
    uint16_t window;
};

// Block sizes are cut to their low 16 bits first, then 0 becomes 512 and anything above 1024
// becomes 1024. So 70000 gives 70000 - 65536 = 4464 and then 1024, -1 gives 65535 and then 1024,
// and 65536 gives 0 and then 512. Text without digits counts as 0. The window is capped at 1, but
// 0 is kept.
TEST(OptionParser, ReadsTheValuesItRecognises) {
    const ParseCase cases[] = {
        {"blksize 1024", Z("blksize") + Z("1024"), 1, -1, 1024, 9},
        {"any letter case", Z("BLKSIZE") + Z("800"), 1, -1, 800, 9},
        {"0 gives 512", Z("blksize") + Z("0"), 1, -1, 512, 9},
        {"8 stays 8", Z("blksize") + Z("8"), 1, -1, 8, 9},
        {"blksize2 2048 is capped", Z("blksize2") + Z("2048"), 1, -1, 1024, 9},
        {"65536: low 16 bits are 0", Z("blksize") + Z("65536"), 1, -1, 512, 9},
        {"70000: low 16 bits 4464", Z("blksize") + Z("70000"), 1, -1, 1024, 9},
        {"-1 gives 1024", Z("blksize") + Z("-1"), 1, -1, 1024, 9},
        {"no digits gives 512", Z("blksize") + Z("abc"), 1, -1, 512, 9},
        {"window 4 gives 1", Z("window") + Z("4"), 1, -1, 7, 1},
        {"window 0 stays 0", Z("window") + Z("0"), 1, -1, 7, 0},
        {"windowsize is not the window", Z("windowsize") + Z("16"), 1, -1, 7, 9},
        {"tsize 123456", Z("tsize") + Z("123456"), 1, 123456, 7, 9},
        {"tsize past 4 GiB", Z("tsize") + Z("5000000000"), 1, 5000000000LL, 7, 9},
        {"unknown option skipped, later ones read", Z("timeout") + Z("5") + Z("tsize") + Z("42"), 1,
         42, 7, 9},
        {"twice: counted twice, last wins", Z("tsize") + Z("1") + Z("tsize") + Z("2"), 2, 2, 7, 9},
        {"empty name ends the list", Z("") + Z("tsize") + Z("42"), 0, -1, 7, 9},
        {"name without a value byte is not counted", Z("tsize") + Z("3") + Z("blksize"), 1, 3, 7,
         9},
        {"value without its zero byte ends with the datagram", Z("tsize") + "77", 1, 77, 7, 9},
        {"nothing at all", "", 0, -1, 7, 9},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::string packet = std::string("\0\6", 2) + c.options;
        // Stale bytes after the datagram must not be read as part of it.
        std::string buffer = packet + "99999";
        // The start values are ones no case expects the parser to store, so an output written by
        // mistake shows up.
        int64_t tsize = -1;
        uint16_t block_size = 7;
        uint16_t window = 9;
        // The length passed is that of the packet, not of the longer buffer. In the case of tsize
        // 77 without its zero byte, a parser that ran on would read 7799999.
        const int count =
            tftp_parse_options(reinterpret_cast<const uint8_t*>(buffer.data()),
                               static_cast<int>(packet.size()), 0, &tsize, &block_size, &window);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(tsize, c.tsize);
        EXPECT_EQ(block_size, c.block_size);
        EXPECT_EQ(window, c.window);
    }
}

// The third argument, 1 here and 0 in the test above, makes the parser step over two strings, the
// file name and the mode, before it looks for options. An OACK has neither, so its options follow
// the opcode directly.
TEST(OptionParser, SkipsTheNameAndModeOfARequest) {
    const std::string packet =
        std::string("\0\2", 2) + Z("image.bin") + Z("octet") + Z("tsize") + Z("10");
    int64_t tsize = 0;
    uint16_t block_size = 512;
    uint16_t window = 1;
    EXPECT_EQ(tftp_parse_options(reinterpret_cast<const uint8_t*>(packet.data()),
                                 static_cast<int>(packet.size()), 1, &tsize, &block_size, &window),
              1);
    EXPECT_EQ(tsize, 10);
    // This name has no zero byte and no mode after it, so the datagram ends while the parser is
    // still skipping. It must then report 0 options and not search beyond the end.
    const std::string truncated = std::string("\0\2", 2) + "image.bin";
    EXPECT_EQ(
        tftp_parse_options(reinterpret_cast<const uint8_t*>(truncated.data()),
                           static_cast<int>(truncated.size()), 1, &tsize, &block_size, &window),
        0);
}

// The first check reads the initial value, so it holds only while nothing earlier in the process
// has chosen another port. The last call puts 69 back.
TEST(ModuleState, ServerPortDefaultsTo69AndZeroSelectsIt) {
    EXPECT_EQ(tftp_server_port, 69);
    tftp_set_port(6969);
    EXPECT_EQ(tftp_server_port, 6969);
    tftp_set_port(0);
    EXPECT_EQ(tftp_server_port, 69);
}

// The address comes back as a number with its first part in the highest byte: 192, 168, 1, 20 are
// C0, A8, 01, 14. 0xFFFFFFFF means that no address was found.
TEST(Resolve, DottedAddressesAndNamesThatDoNotResolve) {
    // On Windows the socket library must be started before any name is resolved.
    net_startup();
    EXPECT_EQ(net_resolve("192.168.1.20", 0), 0xC0A80114u);
    EXPECT_EQ(net_resolve("localhost", 0), 0x7F000001u);
    EXPECT_EQ(net_resolve("localhost", 50), 0xFFFFFFFFu);
}

// A backslash takes precedence over the colon; cutting the first path at the colon would leave
// "\fw\image.bin". A forward slash does not separate, so the last path is cut at its colon and
// keeps "/fw/" in the name.
TEST(RemoteName, DefaultsToThePartAfterTheLastBackslashOrFirstColon) {
    EXPECT_STREQ(tftp_default_remote_name("C:\\fw\\image.bin"), "image.bin");
    EXPECT_STREQ(tftp_default_remote_name("C:image.bin"), "image.bin");
    EXPECT_STREQ(tftp_default_remote_name("image.bin"), "image.bin");
    EXPECT_STREQ(tftp_default_remote_name("C:/fw/image.bin"), "/fw/image.bin");
}

// Every result has a sentence of its own; the device's codes read as the module's texts.
TEST(ResultText, EveryResultHasItsOwnSentence) {
    // 3 to 7 are codes reported by the device. -1 is no named result, and it too needs a text that
    // differs from the others.
    const int results[] = {TFTP_OK,
                           TFTP_RESULT_LOCAL_READ,
                           TFTP_RESULT_LOCAL_WRITE,
                           3,
                           4,
                           5,
                           6,
                           7,
                           TFTP_RESULT_TIMEOUT,
                           TFTP_RESULT_SOCKET,
                           TFTP_RESULT_PROTOCOL,
                           TFTP_RESULT_SERVER_UNDEFINED,
                           TFTP_RESULT_LOCAL_WRITE_FAILED,
                           TFTP_RESULT_LOCAL_READ_FAILED,
                           TFTP_RESULT_BAD_OPTION,
                           TFTP_RESULT_NAME_TOO_LONG,
                           TFTP_RESULT_NOT_REGULAR_FILE,
                           TFTP_RESULT_FILE_CHANGED,
                           -1};
    std::set<std::string> seen;
    for (const int result : results) {
        SCOPED_TRACE(result);
        // insert reports false when the text is already in the set, so two results that share a
        // sentence fail here, and the message shows which sentence it is.
        EXPECT_TRUE(seen.insert(tftp_result_text(result)).second) << tftp_result_text(result);
    }
    EXPECT_STREQ(tftp_result_text(3), "the device reported: Disk full");
    // One result value covers a failure on this side and one reported by the device, so the
    // sentence has to name both.
    EXPECT_STREQ(tftp_result_text(TFTP_RESULT_LOCAL_READ),
                 "the local file cannot be read, or the device reported: File not found");
}

// A block's place in the file against its number on the wire, with the block after 65535
// numbered 1 (the devices) or 0 (most servers).
TEST(BlockNumbers, RollOverFrom65535ToTheNumberChosen) {
    // With roll-over to 1 a round has 65535 numbers, so block 65536 is 1 again and new rounds
    // start at 65536, 131071 and 196606. With roll-over to 0 every round has 65536 numbers: 65536
    // and 131072 are both sent as 0.
    const struct {
        uint16_t rollover_to;
        uint64_t index;
        uint16_t wire;
        uint64_t after_65535;  // the first block after index that follows a 65535
    } cases[] = {
        {1, 1, 1, 65536},         {1, 32768, 32768, 65536},   {1, 65535, 65535, 65536},
        {1, 65536, 1, 131071},    {1, 131070, 65535, 131071}, {1, 131071, 1, 196606},
        {0, 65535, 65535, 65536}, {0, 65536, 0, 131072},      {0, 131071, 65535, 131072},
        {0, 131072, 0, 196608},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " with roll-over to " +
                     std::to_string(c.rollover_to));
        EXPECT_EQ(tftp_wire_block(c.index, c.rollover_to), c.wire);
        // A wire number alone is ambiguous: with roll-over to 1, number 1 is block 1, 65536 or
        // 131071. The second argument, here the block just before, tells which round is meant.
        EXPECT_EQ(tftp_index_of_wire(c.wire, c.index - 1, c.rollover_to), c.index);
        EXPECT_EQ(tftp_block_after_65535(c.index, c.rollover_to), c.after_65535);
    }
    // 0 names the request's ACK only, where the block after 65535 is 1.
    EXPECT_EQ(tftp_index_of_wire(0, 0, 1), 0u);
    // Next to block 65535 no block is numbered 0 when the roll-over goes to 1. With roll-over to 0
    // the same number and neighbour would give block 65536, as the table above checks.
    EXPECT_EQ(tftp_index_of_wire(0, 65535, 1), TFTP_NO_BLOCK);
}

}  // namespace
