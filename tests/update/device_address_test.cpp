// How the typed address splits into host and port; port 0 makes the module use 69.
#include <gtest/gtest.h>

#include "device_address.h"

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

}  // namespace
