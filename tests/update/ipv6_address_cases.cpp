/*
 * Sets up one firmware image, two silent peers on [::1] and a table of typed addresses, then
 * checks after a run where the traffic went. The constructor does all the setup, and the table
 * stays fixed from then on. Around a case the caller runs ForgetArrivals first and ExpectArrivals
 * last: the one clears the stored image, the other judges it and keeps the request count that the
 * next case starts from.
 */
#include "ipv6_address_cases.h"

#include <cstdio>

#include <gtest/gtest.h>

Ipv6AddressBed::Ipv6AddressBed(uint16_t live_port, std::filesystem::path live_folder)
    : arrived_(live_folder / PastedInputBed::kRemoteName) {
    std::vector<unsigned char> bytes = PatternBytes(70000, 6);
    const std::string signature = PastedInputBed::kRemoteName;
    // Overwrites ten bytes in place, so the image stays 70000 bytes long and holds the signature
    // at offset 3000.
    std::copy(signature.begin(), signature.end(), bytes.begin() + 3000);
    image_ = dir_.Write("ora.bin", bytes);

    // With a null reply the peer records requests but never answers, so an update that reaches it
    // times out.
    port69_ = std::make_unique<RecordingUdpServer>(nullptr, kIpv6Loopback, 69);
    if (!port69_->ok()) {
        port69_.reset();
        std::printf("port 69 of [::1] could not be bound: its cases are left out\n");
    }
    // 70000 - 65536 = 4464, where a port cut to 16 bits would land. The "[::1]:70000" case stays
    // in the table without this peer; only the check on it goes.
    wrapped_ = std::make_unique<RecordingUdpServer>(nullptr, kIpv6Loopback, 70000 - 65536);
    if (!wrapped_->ok()) {
        wrapped_.reset();
    }
    const std::string port = std::to_string(live_port);
    using E = PastedEnding;
    cases_ = {
        {"in brackets with the port", "[::1]:" + port, E::kUpdated},
        {"another spelling of ::1", "[0:0::1]:" + port, E::kUpdated},
        {"written out in full", "[0000:0000:0000:0000:0000:0000:0000:0001]:" + port, E::kUpdated},
        {"with blanks around", " \t[::1]:" + port + " ", E::kUpdated},
        // Refused, and nothing sent: each would have reached a device if read another way.
        {"bracket not closed", "[::1:" + port, E::kInvalidAddress},
        {"text after the bracket", "[::1]x", E::kInvalidAddress},
        {"text between the bracket and the port", "[::1]x:" + port, E::kInvalidAddress},
        {"port beyond 65535", "[::1]:70000", E::kInvalidAddress},
        {"the live port plus 65536", "[::1]:" + std::to_string(live_port + 65536),
         E::kInvalidAddress},
        {"port with a letter after it", "[::1]:" + port + "x", E::kInvalidAddress},
        {"empty port, which is not 69", "[::1]:", E::kInvalidAddress},
        {"empty brackets", "[]:" + port, E::kInvalidAddress},
        {"an IPv4 address in brackets", "[127.0.0.1]:" + port, E::kInvalidAddress},
        {"a bracket inside", "[::1]]:" + port, E::kInvalidAddress},
    };
    if (port69_) {
        cases_.push_back({"bare, which has no port: 69", "::1", E::kReachedPort69});
        cases_.push_back({"in brackets without a port", "[::1]", E::kReachedPort69});
        cases_.push_back({"port 0 means 69", "[::1]:0", E::kReachedPort69});
    }
}

void Ipv6AddressBed::ForgetArrivals() {
    // Removing a file that is not there is no error, so this also works after a refused case.
    std::filesystem::remove(arrived_);
}

void Ipv6AddressBed::ExpectArrivals(const Ipv6AddressCase& c) {
    if (c.ending == PastedEnding::kUpdated) {
        EXPECT_TRUE(ReadAll(arrived_) == ReadAll(image_)) << "the image did not arrive whole";
    } else {
        EXPECT_FALSE(std::filesystem::exists(arrived_)) << "the live server got an image";
    }
    if (port69_) {
        const size_t requests = port69_->received().size();
        // received() keeps growing over the cases, so only growth since the last case counts.
        // Retries may add several requests: going from 3 to 6 is still one case that reached the
        // port.
        EXPECT_EQ(requests > port69_requests_, c.ending == PastedEnding::kReachedPort69)
            << "requests at port 69";
        port69_requests_ = requests;
    }
    if (wrapped_) {
        EXPECT_TRUE(wrapped_->received().empty()) << "port 70000 reached port 4464";
    }
}
