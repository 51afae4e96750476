// The host part of a device address: a dotted IPv4 address written out in full, or a host name.
#pragma once

#include <string>

enum class DeviceHostForm {
    kName,              // resolved through the system's name service
    kAddress,           // four decimal parts of 0 to 255
    kMalformedAddress,  // shaped like a number but not four decimal parts: never sent to
};

// Classifies host. The system's address parsers take "192.168.1" for 192.168.0.1, "0x0a000001"
// for 10.0.0.1 and "010.0.0.1" for 8.0.0.1, so a host that looks like a number in any of their
// forms is accepted only as exactly four decimal parts of 0 to 255, leading zeros decimal.
// For kAddress, *dotted gets the address without leading zeros, which every parser reads the
// same way.
DeviceHostForm ClassifyDeviceHost(const std::string& host, std::string* dotted);

// Looks name up once and writes its first IPv4 address to *dotted, so that the transfer goes
// to the address that was checked. False when the name does not resolve.
bool ResolveDeviceHostName(const std::string& name, std::string* dotted);
