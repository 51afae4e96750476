// IPv6 addresses as text, both ways, and telling the peer's datagrams from others'.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tftp.h"

namespace {

// The address in its shortest form, or "refused".
std::string Reread(const char* text, std::string* zone = nullptr) {
    uint8_t bytes[16];
    const char* zone_text = nullptr;
    if (!tftp_parse_ipv6(text, bytes, &zone_text)) {
        return "refused";
    }
    if (zone != nullptr) {
        *zone = zone_text;
    }
    char out[TFTP_IPV6_TEXT_SIZE];
    tftp_format_ipv6(bytes, 0, out);
    return out;
}

TEST(Ipv6Text, ReadsEveryFormAndWritesTheShortest) {
    const struct {
        const char* text;
        const char* shortest;  // "refused" when it is no IPv6 address
    } cases[] = {
        {"::1", "::1"},
        {"0:0::1", "::1"},
        {"0000:0000:0000:0000:0000:0000:0000:0001", "::1"},
        {"::", "::"},
        {"2001:DB8::5", "2001:db8::5"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"fe80::", "fe80::"},
        {"1::", "1::"},
        {"::1:69", "::1:69"},  // an address, not a port
        {"::ffff:10.0.0.5", "::ffff:a00:5"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        // Not addresses.
        {"", "refused"},
        {":", "refused"},
        {":::", "refused"},
        {"::1::", "refused"},  // "::" twice
        {"1::2::3", "refused"},
        {":1::2", "refused"},
        {"1::2:", "refused"},
        {"1:2:3:4:5:6:7", "refused"},
        {"1:2:3:4:5:6:7:8:9", "refused"},
        {"1:2:3:4::5:6:7:8", "refused"},  // "::" must stand for one group at least
        {"12345::1", "refused"},
        {"g::1", "refused"},
        {"1.2.3.4", "refused"},
        {"::1.2.3", "refused"},
        {"::1.2.3.256", "refused"},
        {"::01.2.3.4", "refused"},   // a leading zero some readers take for octal
        {"::1.2.3.4:5", "refused"},  // the dotted part ends the address
        {"::1 ", "refused"},
        {" ::1", "refused"},
        {"[::1]", "refused"},
        {"::1%", "refused"},  // a zone cannot be empty
        {"::1%eth0%1", "refused"},
        {"::1%eth 0", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Reread(c.text), c.shortest);
    }
}

TEST(Ipv6Text, KeepsTheZoneForTheSystemToLookUp) {
    std::string zone;
    EXPECT_EQ(Reread("fe80::1%eth0", &zone), "fe80::1");
    EXPECT_EQ(zone, "eth0");
    EXPECT_EQ(Reread("fe80::1%12", &zone), "fe80::1");
    EXPECT_EQ(zone, "12");
    EXPECT_EQ(Reread("fe80::1", &zone), "fe80::1");
    EXPECT_EQ(zone, "");
    const std::string longest(TFTP_ZONE_MAX, 'z');
    EXPECT_EQ(Reread(("fe80::1%" + longest).c_str()), "fe80::1");
    EXPECT_EQ(Reread(("fe80::1%" + longest + "z").c_str()), "refused");

    uint8_t bytes[16];
    ASSERT_TRUE(tftp_parse_ipv6("fe80::1", bytes, nullptr));
    char out[TFTP_IPV6_TEXT_SIZE];
    tftp_format_ipv6(bytes, 4294967295u, out);
    EXPECT_STREQ(out, "fe80::1%4294967295");
    // The longest text there is fits.
    ASSERT_TRUE(tftp_parse_ipv6("1111:2222:3333:4444:5555:6666:7777:8888", bytes, nullptr));
    tftp_format_ipv6(bytes, 4294967295u, out);
    EXPECT_LE(std::strlen(out) + 1, static_cast<size_t>(TFTP_IPV6_TEXT_SIZE));
}

tftp_address Ipv6(const char* text, uint32_t scope, uint16_t port) {
    tftp_address a;
    a.family = TFTP_FAMILY_IPV6;
    EXPECT_TRUE(tftp_parse_ipv6(text, a.bytes, nullptr));
    a.scope_id = scope;
    a.port = port;
    return a;
}

TEST(PeerAddress, SameHostByFamilyAddressAndScope) {
    const tftp_address peer = Ipv6("fe80::1", 2, 69);
    EXPECT_TRUE(tftp_same_peer(peer, Ipv6("fe80:0::1", 2, 69)));
    EXPECT_FALSE(tftp_same_peer(peer, Ipv6("fe80::1", 2, 70)));
    EXPECT_TRUE(tftp_same_host(peer, Ipv6("fe80::1", 2, 70)));
    EXPECT_FALSE(tftp_same_host(peer, Ipv6("fe80::2", 2, 69)));
    EXPECT_FALSE(tftp_same_host(peer, Ipv6("fe80::1", 3, 69))) << "another interface's fe80::1";
    // A global address comes back without the scope that was typed with it.
    EXPECT_TRUE(tftp_same_host(Ipv6("2001:db8::5", 0, 69), Ipv6("2001:db8::5", 2, 69)));
    // ::ffff:127.0.0.1 is not 127.0.0.1 on the wire: a socket is of one family.
    EXPECT_FALSE(
        tftp_same_host(tftp_ipv4_address(0x7F000001, 69), Ipv6("::ffff:127.0.0.1", 0, 69)));
    EXPECT_TRUE(
        tftp_same_peer(tftp_ipv4_address(0x7F000001, 69), tftp_ipv4_address(0x7F000001, 69)));
    EXPECT_EQ(tftp_ipv4_of(tftp_ipv4_address(0xC0A80114, 0)), 0xC0A80114u);
}

TEST(ResolveAddress, LiteralsOfBothFamiliesAndNames) {
    tftp_address a;
    ASSERT_TRUE(net_resolve_address("::1", &a));
    EXPECT_EQ(a.family, TFTP_FAMILY_IPV6);
    EXPECT_EQ(a.bytes[15], 1);
    ASSERT_TRUE(net_resolve_address("fe80::1%1", &a));
    EXPECT_EQ(a.scope_id, 1u);
    ASSERT_TRUE(net_resolve_address("127.0.0.1", &a));
    EXPECT_EQ(a.family, TFTP_FAMILY_IPV4);
    EXPECT_EQ(tftp_ipv4_of(a), 0x7F000001u);
    // An IPv4 address written as IPv6 goes out over IPv4, which every system can send.
    ASSERT_TRUE(net_resolve_address("::ffff:127.0.0.1", &a));
    EXPECT_EQ(a.family, TFTP_FAMILY_IPV4);
    EXPECT_EQ(tftp_ipv4_of(a), 0x7F000001u);
    // A name with an IPv4 address resolves to it: servers that listen on IPv4 only.
    ASSERT_TRUE(net_resolve_address("localhost", &a));
    EXPECT_EQ(a.family, TFTP_FAMILY_IPV4);
    EXPECT_FALSE(net_resolve_address("fe80::1%no-such-interface-0", &a));
    EXPECT_FALSE(net_resolve_address("::1::", &a));
    EXPECT_FALSE(net_resolve_address("255.255.255.255", &a)) << "never a broadcast";
}

}  // namespace
