// How the typed address splits into host and port; port 0 makes the module use 69.
#include <gtest/gtest.h>

#include "decimal_text.h"
#include "device_address.h"
#include "device_host.h"
#include "firmware_update.h"
#include "tftp.h"

namespace {

struct AddressCase {
    const char* what;
    const char* text;
    const char* host;
    uint16_t port;
    bool port_valid;
};

// A port is decimal digits from 0 to 65535, or there is no colon; anything else would reach
// another device (the low 16 bits of 82437 are 16901, an empty port would be 69) and is refused.
const AddressCase kAddressCases[] = {
    {"host and port", "192.168.0.50:6969", "192.168.0.50", 6969, true},
    {"no port", "192.168.0.50", "192.168.0.50", 0, true},
    {"colon with nothing after it", "192.168.0.50:", "192.168.0.50", 0, false},
    {"port 0", "192.168.0.50:0", "192.168.0.50", 0, true},
    {"leading zeros are decimal", "h:0069", "h", 69, true},
    {"largest port", "h:65535", "h", 65535, true},
    {"65536 is no port", "h:65536", "h", 0, false},
    {"above 65535 is no port", "10.0.0.5:82437", "10.0.0.5", 0, false},
    {"trailing letters", "10.0.0.5:69x", "10.0.0.5", 0, false},
    {"negative", "10.0.0.5:-1", "10.0.0.5", 0, false},
    {"sign", "10.0.0.5:+69", "10.0.0.5", 0, false},
    {"blank before the port", "10.0.0.5: 69", "10.0.0.5", 0, false},
    {"blank after the port, inside", "10.0.0.5:69 x", "10.0.0.5", 0, false},
    {"hexadecimal", "h:0x45", "h", 0, false},
    {"overflow of 64 bits", "h:99999999999999999999999", "h", 0, false},
    {"second colon", "192.168.0.50:1:2", "192.168.0.50", 0, false},
    {"empty text", "", "", 0, true},
    {"leading colon leaves no host", ":6969", "", 6969, true},
    {"host name", "device.local:69", "device.local", 69, true},
    // Blanks around the whole address come with a pasted one and are never part of it.
    {"blanks around", " 10.0.0.1 ", "10.0.0.1", 0, true},
    {"blanks and tabs around a port", "\t 10.0.0.5:69 \r\n", "10.0.0.5", 69, true},
    {"only blanks", "  \t ", "", 0, true},
    {"blank inside the host is kept", "10.0.0.1 :69", "10.0.0.1 ", 69, true},
    {"IPv6 in brackets with a port", "[2001:db8::5]:6969", "2001:db8::5", 6969, true},
    {"IPv6 in brackets", "[::1]", "::1", 0, true},
    {"bare IPv6 has no port", "::1:69", "::1:69", 0, true},
    {"bare IPv6 with a zone", "fe80::1%eth0", "fe80::1%eth0", 0, true},
};

TEST(SplitDeviceAddress, Table) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.what);
        const DeviceAddress address = SplitDeviceAddress(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.port_valid, c.port_valid);
    }
}

// An address typed one part short, or in a form only some parsers know, must never reach
// another device; names go on to the name service.
TEST(ClassifyDeviceHost, Table) {
    const DeviceHostForm kName = DeviceHostForm::kName;
    const DeviceHostForm kAddress = DeviceHostForm::kAddress;
    const DeviceHostForm kMalformed = DeviceHostForm::kMalformedAddress;
    struct Case {
        const char* host;
        DeviceHostForm form;
        const char* dotted;  // for kAddress
    } cases[] = {
        {"192.168.1.10", kAddress, "192.168.1.10"},
        {"192.168.001.010", kAddress, "192.168.1.10"},  // leading zeros are decimal
        {"010.0.0.1", kAddress, "10.0.0.1"},
        {"0.0.0.0", kAddress, "0.0.0.0"},
        {"255.255.255.255", kAddress, "255.255.255.255"},
        {"00000000000000000000192.1.1.1", kAddress, "192.1.1.1"},
        {"192.168.1", kMalformed, ""},  // would be 192.168.0.1
        {"10.1", kMalformed, ""},       // would be 10.0.0.1
        {"167772161", kMalformed, ""},  // one number for the whole address
        {"0x0a000001", kMalformed, ""},
        {"0X0A.0.0.1", kMalformed, ""},
        {"0x", kMalformed, ""},
        {"192.168.1.256", kMalformed, ""},
        {"192.168.1.10.5", kMalformed, ""},
        {"192.168..10", kMalformed, ""},
        {"192.168.1.10.", kMalformed, ""},
        {".", kMalformed, ""},
        {"99999999999999999999999.1.1.1", kMalformed, ""},
        {"10.1 x", kMalformed, ""},  // the parsers stop at the blank
        {"192.168.1.10 ", kMalformed, ""},
        {" 10.0.0.1", kMalformed, ""},
        {"-1.0.0.1", kName, ""},
        {"device.local", kName, ""},
        {"3com.example", kName, ""},
        {"1.2.3.4x", kName, ""},
        {"0xbeef.example", kName, ""},
        {"my device", kName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::string dotted;
        EXPECT_EQ(ClassifyDeviceHost(c.host, &dotted), c.form);
        EXPECT_EQ(dotted, c.dotted);
    }
}

// The one check that the window and vennic-cli both run on what was typed: what it hands on to
// the name lookup and the transfer, and the port it sets, or how it refuses.
TEST(CheckDeviceAddress, IPv6AndIPv4FormsAcceptedAndRefused) {
    const UpdateOutcome kAccepted = UpdateOutcome::kUpdated;  // stands for "passed the check"
    const UpdateOutcome kInvalid = UpdateOutcome::kInvalidNetworkAddress;
    const UpdateOutcome kNoAddress = UpdateOutcome::kNoNetworkAddress;
    const struct {
        const char* typed;
        UpdateOutcome outcome;
        const char* host;  // handed on when accepted
        uint16_t port;     // the module's server port afterwards
    } cases[] = {
        {"[2001:db8::5]:6969", kAccepted, "2001:db8::5", 6969},
        {"[::1]", kAccepted, "::1", 69},
        {"[::1]:", kInvalid, "", 69},
        {"[::1]:0", kAccepted, "::1", 69},
        {" [::1]:6969 ", kAccepted, "::1", 6969},
        {"[fe80::1%eth0]:69", kAccepted, "fe80::1%eth0", 69},
        {"[fe80::1%12]", kAccepted, "fe80::1%12", 69},
        {"[::ffff:10.0.0.5]:70", kAccepted, "::ffff:10.0.0.5", 70},
        {"fe80::1", kAccepted, "fe80::1", 69},
        {"fe80::1%eth0", kAccepted, "fe80::1%eth0", 69},
        {"::1:69", kAccepted, "::1:69", 69},  // a bare address has no port
        {"2001:db8::5", kAccepted, "2001:db8::5", 69},
        // Refused, nothing sent.
        {"[::1", kInvalid, "", 69},
        {"[::1]x", kInvalid, "", 69},
        {"[::1]:70000", kInvalid, "", 69},
        {"[::1]:69x", kInvalid, "", 69},
        {"[::1]: 69", kInvalid, "", 69},
        {"[::1]6969", kInvalid, "", 69},
        {"[::1]]:69", kInvalid, "", 69},
        {"[]", kInvalid, "", 69},
        {"[]:69", kInvalid, "", 69},
        {"[1.2.3.4]", kInvalid, "", 69},
        {"[1.2.3.4]:69", kInvalid, "", 69},
        {"[device.local]:69", kInvalid, "", 69},
        {"[ ::1 ]", kInvalid, "", 69},
        {"[fe80::1%]:69", kInvalid, "", 69},
        {"[::1%eth0%1]", kInvalid, "", 69},
        {"1::2::3", kInvalid, "", 69},      // no IPv6 address: "1" and the port ":2::3"
        {"fe80::1%:69", kInvalid, "", 69},  // likewise
        // IPv4 and names: four decimal parts (leading zeros are decimal) or a name, with or
        // without a port; the short and hexadecimal forms and a second port are refused.
        {"192.168.0.50:6969", kAccepted, "192.168.0.50", 6969},
        {"192.168.001.010", kAccepted, "192.168.1.10", 69},
        {"device.local:70", kAccepted, "device.local", 70},
        {"127.1", kInvalid, "", 69},
        {"0x0a000001", kInvalid, "", 69},
        {"192.168.0.50:1:2", kInvalid, "", 69},
        {"127.0.0.1:", kInvalid, "", 69},
        {":6969", kNoAddress, "", 6969},
        {"", kNoAddress, "", 69},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string host;
        UpdateReport failure;
        tftp_set_port(1);
        const bool accepted = CheckDeviceAddress(c.typed, &host, &failure);
        EXPECT_EQ(accepted, c.outcome == kAccepted);
        if (accepted) {
            EXPECT_EQ(host, c.host);
        } else {
            EXPECT_EQ(failure.outcome, c.outcome);
        }
        EXPECT_EQ(tftp_server_port, c.port);
    }
}

// The zone is looked up on this machine, alike for the upload and for the checks before any
// (CheckDeviceZone, which a dry run makes): a number is the interface's number whatever its
// digits, a name must name an interface as the system spells it.
TEST(ResolveDeviceHost, IPv6AddressesGoOnWithTheirZoneAsANumber) {
    const std::string seventeen(17, 'e');
    const struct {
        std::string host;
        bool resolves;
        const char* address;
    } cases[] = {
        {"::1", true, "::1"},
        {"0:0::1", true, "::1"},
        {"fe80::1%1", true, "fe80::1%1"},
        {"fe80::1%01", true, "fe80::1%1"},
        {"fe80::1%0", true, "fe80::1"},  // zone 0 is none
        {"::ffff:127.0.0.1", true, "127.0.0.1"},
        {"fe80::1%no-such-interface-0", false, ""},
        {"::1%nosuch", false, ""},
        {"::1%LO", false, ""},  // names are not read in another letter case
        {"::1%-1", false, ""},
        {"::1%4294967296", false, ""},  // beyond any interface's number
        {"::1%" + seventeen, false, ""},
        {"192.168.1.10", true, "192.168.1.10"},
        {"localhost", true, "127.0.0.1"},  // a name with an IPv4 address keeps it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        UpdateReport zone_failure;
        EXPECT_EQ(CheckDeviceZone(c.host, &zone_failure), c.resolves);
        std::string host = c.host;
        UpdateReport failure;
        EXPECT_EQ(ResolveDeviceHost(&host, &failure), c.resolves);
        if (c.resolves) {
            EXPECT_EQ(host, c.address);
        } else {
            EXPECT_EQ(failure.outcome, UpdateOutcome::kUnknownHost);
            EXPECT_EQ(zone_failure.text, failure.text);
        }
    }
}

TEST(ParseDecimalDigits, DigitsOnlyWithinTheLimit) {
    struct Case {
        const char* text;
        int64_t max;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", 255, true, 0},
        {"255", 255, true, 255},
        {"0255", 255, true, 255},
        {"256", 255, false, 0},
        {"", 255, false, 0},
        {"+1", 255, false, 0},
        {" 1", 255, false, 0},
        {"1 ", 255, false, 0},
        {"0x10", 255, false, 0},
        {"5", 3, false, 0},
        {"9223372036854775806", INT64_MAX - 1, true, INT64_MAX - 1},
        {"9223372036854775807", INT64_MAX - 1, false, 0},
        {"99999999999999999999999", INT64_MAX - 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 0;
        EXPECT_EQ(ParseDecimalDigits(c.text, c.max, &value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
