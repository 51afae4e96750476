// One end of the relay's link: a TUN device inside a network namespace made by "ip netns add".
#pragma once

#include <string>

namespace netbed {

// Creates the TUN device `device` inside the namespace `netns`, gives it the point-to-point
// address `local` with the peer `peer` (dotted IPv4) and brings it up. Returns the device's file
// descriptor, from which the relay reads what the namespace sends to the peer and into which it
// writes what the namespace shall receive. The device is not persistent: it disappears with the
// relay, so a relay that dies takes its link down with it. Throws std::runtime_error on failure.
int OpenTunInNamespace(const std::string& netns, const std::string& device,
                       const std::string& local, const std::string& peer);

}  // namespace netbed
