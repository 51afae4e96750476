// How the typed address splits into host and port; port 0 makes the module use 69.
#include <gtest/gtest.h>

#include "decimal_text.h"
#include "device_address.h"
#include "device_host.h"

namespace {

struct AddressCase {
    const char* what;
    const char* text;
    const char* host;
    uint16_t port;
    bool port_valid;
};

// A port is decimal digits from 0 to 65535 or nothing; anything else would reach another device
// (the low 16 bits of 82437 are 16901) and is refused.
const AddressCase kAddressCases[] = {
    {"host and port", "192.168.0.50:6969", "192.168.0.50", 6969, true},
    {"no port", "192.168.0.50", "192.168.0.50", 0, true},
    {"colon with nothing after it", "192.168.0.50:", "192.168.0.50", 0, true},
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
