// How the typed address splits into host and port; port 0 makes the module use 69.
#include <gtest/gtest.h>

#include "device_address.h"
#include "device_host.h"

namespace {

struct AddressCase {
    const char* what;
    const char* text;
    const char* host;
    uint16_t port;
};

const AddressCase kAddressCases[] = {
    {"host and port", "192.168.0.50:6969", "192.168.0.50", 6969},
    {"no port", "192.168.0.50", "192.168.0.50", 0},
    {"colon with nothing after it", "192.168.0.50:", "192.168.0.50", 0},
    {"port 0", "192.168.0.50:0", "192.168.0.50", 0},
    {"blank after the port does not parse", "192.168.0.50:6969 ", "192.168.0.50", 0},
    {"blank before the port is accepted", "192.168.0.50: 6969", "192.168.0.50", 6969},
    {"above 65535 keeps the low 16 bits", "192.168.0.50:70000", "192.168.0.50", 4464},
    {"65536 wraps to 0", "192.168.0.50:65536", "192.168.0.50", 0},
    {"-1 wraps to 65535", "192.168.0.50:-1", "192.168.0.50", 65535},
    {"overflow of 32 bits does not parse", "192.168.0.50:99999999999", "192.168.0.50", 0},
    {"largest 32-bit number", "h:2147483647", "h", 65535},
    {"just beyond it", "h:2147483648", "h", 0},
    {"second colon makes the port text no number", "192.168.0.50:1:2", "192.168.0.50", 0},
    {"empty text", "", "", 0},
    {"leading colon leaves no host", ":6969", "", 6969},
    {"host name", "device.local:69", "device.local", 69},
    {"blanks in the host are kept", " 10.0.0.1 ", " 10.0.0.1 ", 0},
};

TEST(SplitDeviceAddress, Table) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.what);
        const DeviceAddress address = SplitDeviceAddress(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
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
