// The host part of a device address: a dotted IPv4 address written out in full, an IPv6 address,
// or a host name.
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

// Looks name (a host name, or an IPv6 address whose zone may name an interface) up once and
// writes the address to send to: dotted IPv4, or IPv6 with its zone as a number, so that the
// transfer goes to the address that was checked. A name with an IPv4 address gets its first one,
// a name with only IPv6 addresses its first IPv6 one. False when it does not resolve.
bool ResolveDeviceHostName(const std::string& name, std::string* address);

// An IPv6 address text in one spelling per address ("0:0::1" and "::1" both read "::1"), its
// zone as the number of the interface it names, looked up as the transfer looks it up (on this
// machine, no network: "fe80::1%lo" is "fe80::1%1" where lo is interface 1, and zone 0 is none),
// or as written when it names no interface; an IPv4 address written as IPv6 ("::ffff:10.0.0.5")
// comes back dotted. text must be one (IsIpv6AddressText).
std::string CanonicalIpv6Text(const std::string& text);
