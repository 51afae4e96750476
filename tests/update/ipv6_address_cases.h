// IPv6 device addresses as an operator types them, with how an update must end for each. The
// window's test and the command line's run the same table against in.tftpd on [::1]: both
// front ends must accept and refuse alike, and a refused address must send nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pasted_input_cases.h"
#include "recording_udp_server.h"
#include "temp_dir.h"

struct Ipv6AddressCase {
    std::string what;
    std::string address;  // as typed into the address field or given to --address
    PastedEnding ending;  // kUpdated, kReachedPort69 or kInvalidAddress
};

// The image for "Kel Ora NX", the live server's port and folder, and silent peers on [::1] at
// port 69 and at the port that 70000 would wrap to, each only where it could be bound (the cases
// that need them are left out otherwise).
class Ipv6AddressBed {
public:
    Ipv6AddressBed(uint16_t live_port, std::filesystem::path live_folder);
    const std::vector<Ipv6AddressCase>& cases() const { return cases_; }
    std::string image() const { return image_.u8string(); }

    // Before a case: nothing has arrived at the live server.
    void ForgetArrivals();
    // After a case: the image arrived whole at the live server exactly when the case updates,
    // port 69 heard a request exactly when the case reaches it, and the wrapped port never.
    void ExpectArrivals(const Ipv6AddressCase& c);

    static constexpr const char* kDevice = "Kel Ora NX";
    static constexpr int kTimeoutMs = 300;
    static constexpr int kRetries = 2;

private:
    TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path arrived_;
    std::unique_ptr<RecordingUdpServer> port69_;
    std::unique_ptr<RecordingUdpServer> wrapped_;  // port 70000 - 65536
    size_t port69_requests_ = 0;
    std::vector<Ipv6AddressCase> cases_;
};
