// The list of devices of a run: the addresses file (comments, blanks, line ends, the refusals)
// and the one device named twice, however its address is spelt.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets headers: the interface functions need their types.
#include <iphlpapi.h>
#else
#include <net/if.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "address_list.h"
#include "device_address.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(AddressesFile, CommentsBlanksAndLineEndsAreNotAddresses) {
    TempDir dir;
    const std::string text =
        "\xEF\xBB\xBF# the line, after UTF-8's byte order mark\n"
        "\n"
        "10.0.0.1\n"
        "  10.0.0.2:6969  \r\n"
        "\t# indented comment\n"
        "   \n"
        "device-3   # after an address\n"
        "ger\xC3\xA4t.local # \xCE\xA9\n"  // UTF-8 beyond ASCII
        "10.0.0.4";                        // no line end at the end
    const fs::path file =
        dir.Write("devices.txt", std::vector<unsigned char>(text.begin(), text.end()));
    std::vector<std::string> addresses = {"given first"};
    std::string error;
    ASSERT_TRUE(ReadAddressesFile(file.u8string(), &addresses, &error)) << error;
    EXPECT_EQ(addresses, (std::vector<std::string>{"given first", "10.0.0.1", "10.0.0.2:6969",
                                                   "device-3", "ger\xC3\xA4t.local", "10.0.0.4"}));

    for (const fs::path& unreadable : {dir.path() / "missing.txt", dir.path()}) {
        SCOPED_TRACE(unreadable.u8string());
        addresses.clear();
        EXPECT_FALSE(ReadAddressesFile(unreadable.u8string(), &addresses, &error));
        EXPECT_EQ(error, "the addresses file \"" + unreadable.u8string() + "\" cannot be read");
        EXPECT_TRUE(addresses.empty());
    }

    const std::vector<unsigned char> utf16 = {0xFF, 0xFE, '1', 0, '0', 0, '\n', 0};
    const fs::path wide = dir.Write("wide.txt", utf16);
    addresses.clear();
    EXPECT_FALSE(ReadAddressesFile(wide.u8string(), &addresses, &error));
    EXPECT_EQ(error,
              "the addresses file \"" + wide.u8string() + "\" is in UTF-16; save it as UTF-8");
    EXPECT_TRUE(addresses.empty());

    // A line that shows otherwise than it reads, in its address or its comment, is refused
    // naming the line, and no device of the file is taken.
    const std::string not_utf8 = "is not UTF-8; save the file as UTF-8";
    const std::string bidi = "), which shows text in another order than it reads";
    const std::string bidi_control = "holds a bidirectional control character (";
    const std::string blank = "holds a blank other than space and tab (";
    const std::string control = "holds a control character (";
    const std::string in_comment = ") in its comment, which can change what the line shows";
    const struct {
        const char* why;
        std::string text;
        int line;
        std::string says;
    } deceptive[] = {
        {"a byte outside UTF-8", "10.0.0.1\nde\xC3vice:6901\n", 2, not_utf8},
        {"an overlong form", "# ok\n\xC0\xAE\n", 2, not_utf8},
        {"a surrogate", "\xED\xA0\x80\n", 1, not_utf8},
        {"right-to-left override",
         "# 1\n\n\xE2\x80\xAE"
         "5.0.0.01\n",
         3, bidi_control + "U+202E" + bidi},
        {"left-to-right mark in a comment", "10.0.0.1 # \xE2\x80\x8E\n", 1,
         bidi_control + "U+200E" + bidi},
        {"isolate",
         "\xE2\x81\xA6"
         "10.0.0.1\n",
         1, bidi_control + "U+2066" + bidi},
        {"Arabic letter mark", "10.0.0.1\xD8\x9C\n", 1, bidi_control + "U+061C" + bidi},
        {"no-break space before the address",
         "\xC2\xA0"
         "10.0.0.1\n",
         1, blank + "U+00A0)"},
        {"ideographic space after it", "10.0.0.1\xE3\x80\x80\n", 1, blank + "U+3000)"},
        {"zero-width space inside",
         "10.0.\xE2\x80\x8B"
         "0.1\n",
         1, blank + "U+200B)"},
        {"byte order mark after the start",
         "10.0.0.1\n\xEF\xBB\xBF"
         "10.0.0.2\n",
         2, blank + "U+FEFF)"},
        {"form feed", "10.0.0.1\f\n", 1, blank + "U+000C)"},
        {"carriage return inside a line", "10.0.0.1\r10.0.0.2\r\n", 1, blank + "U+000D)"},
        // A terminal redraws the line: "cat" shows 127.0.0.2 where 127.0.0.1 is read.
        {"backspaces in a comment", "127.0.0.1:6970#\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b127.0.0.2:6970\n",
         1, control + "U+0008" + in_comment},
        {"an escape sequence in a comment", "10.0.0.1\n10.0.0.3 #\x1B[2K\x1B[1G\n", 2,
         control + "U+001B" + in_comment},
        {"a C1 control in a comment",
         "10.0.0.1 # \xC2\x9B"
         "2K\n",
         1, control + "U+009B" + in_comment},
    };
    for (const auto& c : deceptive) {
        SCOPED_TRACE(c.why);
        const fs::path path =
            dir.Write("deceptive.txt", std::vector<unsigned char>(c.text.begin(), c.text.end()));
        addresses = {"given first"};
        EXPECT_FALSE(ReadAddressesFile(path.u8string(), &addresses, &error));
        EXPECT_EQ(error, "line " + std::to_string(c.line) + " of the addresses file \"" +
                             path.u8string() + "\" " + c.says);
        EXPECT_EQ(addresses, std::vector<std::string>{"given first"});
    }

    // A file larger than any list of devices is refused before it is read.
    const fs::path huge = dir.Write("huge.txt", {'1', '0', '.', '0', '.', '0', '.', '1', '\n'});
    fs::resize_file(huge, (uintmax_t{256} << 20) + 1);
    addresses = {"given first"};
    EXPECT_FALSE(ReadAddressesFile(huge.u8string(), &addresses, &error));
    EXPECT_EQ(error, "the addresses file \"" + huge.u8string() +
                         "\" is too large to be a list of devices");
    EXPECT_EQ(addresses, std::vector<std::string>{"given first"});
}

// An interface of this machine by its name and by its number, either of which a zone may give;
// false where the system names none that a zone can spell.
bool AnInterface(std::string* name, std::string* number) {
    for (unsigned index = 1; index < 1000; ++index) {
        char text[IF_NAMESIZE + 1] = {};
        if (if_indextoname(index, text) != nullptr &&
            IsIpv6AddressText(std::string("::1%") + text)) {
            *name = text;
            *number = std::to_string(index);
            return true;
        }
    }
    return false;
}

TEST(AddressesFile, DuplicatesAreTheSameDeviceHoweverSpelt) {
    struct Case {
        std::vector<std::string> addresses;
        std::string says;  // empty: no duplicate
    };
    std::vector<Case> cases = {
        {{"10.0.0.1", "10.0.0.2", "10.0.0.1:6969"}, ""},
        {{"10.0.0.1", "10.0.0.2", "10.0.0.1"}, "the address \"10.0.0.1\" is given more than once"},
        {{"10.0.0.5", "10.0.0.005:69"},
         "the addresses \"10.0.0.5\" and \"10.0.0.005:69\" name the same device"},
        {{"Device-A", "device-a:0"},
         "the addresses \"Device-A\" and \"device-a:0\" name the same device"},
        {{"device-a:70", "device-a"}, ""},
        // IPv6: any spelling of the address, brackets or none, port 69 written or not.
        {{"[::1]", "[0:0::1]:69"},
         "the addresses \"[::1]\" and \"[0:0::1]:69\" name the same device"},
        {{"::1", "[::1]:69"}, "the addresses \"::1\" and \"[::1]:69\" name the same device"},
        {{"[2001:DB8::5]:6969", "[2001:db8:0:0:0:0:0:5]:6969"},
         "the addresses \"[2001:DB8::5]:6969\" and \"[2001:db8:0:0:0:0:0:5]:6969\" name the same "
         "device"},
        {{"[::ffff:10.0.0.5]", "10.0.0.5:69"},
         "the addresses \"[::ffff:10.0.0.5]\" and \"10.0.0.5:69\" name the same device"},
        {{"[::1]:6969", "::1", "[::2]:6969", "127.0.0.1:6969"}, ""},
        {{"[fe80::1%eth0]", "[fe80::1%eth1]"}, ""},
        {{"[fe80::1%eth0]", "fe80::1%eth0"},
         "the addresses \"[fe80::1%eth0]\" and \"fe80::1%eth0\" name the same device"},
        // "::1:69" is an address of its own, not port 69 of ::1.
        {{"::1:69", "[::1]:69"}, ""},
    };
    // A zone is the interface it names, by name or by number, as the upload looks it up.
    std::string name;
    std::string number;
    if (AnInterface(&name, &number)) {
        const std::string by_number = "[::1%" + number + "]:6902";
        const std::string by_name = "[::1%" + name + "]:6902";
        cases.push_back(
            {{by_number, by_name},
             "the addresses \"" + by_number + "\" and \"" + by_name + "\" name the same device"});
        cases.push_back({{"fe80::1%" + name, "[fe80::1%0" + number + "]:69"},
                         "the addresses \"fe80::1%" + name + "\" and \"[fe80::1%0" + number +
                             "]:69\" name the same device"});
    } else {
        std::printf("no interface whose name a zone can spell: the zone rows are left out\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses.back());
        EXPECT_EQ(FindDuplicateAddress(c.addresses), c.says);
    }
}

}  // namespace
