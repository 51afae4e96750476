/*
 * Prepares firmware images, a silent peer at port 69 and a table of pasted file and address texts,
 * and checks after a run what reached which server. The bed moves the whole process into the
 * images' folder and its destructor moves it back, so relative paths in the table hold only while
 * it lives. ForgetArrivals comes before a case and ExpectArrivals after it, as the latter also
 * updates the request count for the next one. PastedEndingMessage turns an ending into the text
 * that a front end must show.
 */
#include "pasted_input_cases.h"

#include <cstdio>
#include <random>

#include <gtest/gtest.h>

namespace {

// The seed varies the filler between images, while the signature sits at offset 5000 in each of
// them.
std::vector<unsigned char> OraImage(unsigned seed) {
    std::vector<unsigned char> bytes = PatternBytes(30000, seed);
    const std::string signature = PastedInputBed::kRemoteName;
    std::copy(signature.begin(), signature.end(), bytes.begin() + 5000);
    return bytes;
}

}  // namespace

// The old working folder is taken here, before the body changes it. live_folder should be
// absolute: arrived_ is used after the change, and a relative path would then point into the
// images' folder.
PastedInputBed::PastedInputBed(uint16_t live_port, std::filesystem::path live_folder)
    : arrived_(live_folder / kRemoteName), working_folder_before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    const std::string d = dir_.path().u8string() + "/";
    unsigned seed = 1;
    // " lead.bin" and "lead.bin" both exist, with seeds 3 and 4. If the leading blank were wrongly
    // dropped, an update would still succeed, and only the comparison of bytes would show it.
    for (const char* name : {"ora.bin", "my ora.bin", " lead.bin", "lead.bin"}) {
        dir_.Write(name, OraImage(seed++));
    }
    // A loopback address of the test's own, so that port 69 is free there.
    const uint32_t pick = std::random_device()();
    // The first two bytes are fixed at 127.69, the third is random and the last lies in 128 to
    // 255. A pick of 0x12345678 gives 0x7F4556F8, which is 127.69.86.248.
    const uint32_t addr = 0x7F450000u | (pick & 0xFF00u) | ((pick & 0x7Fu) | 0x80u);
    port69_ = std::make_unique<RecordingUdpServer>(nullptr, addr, 69);
    if (!port69_->ok()) {
        port69_.reset();
        std::printf("port 69 of a loopback address could not be bound: its cases are left out\n");
    }
    // Spelled from the same addr that the peer was bound to. The refused cases use it even when
    // the bind failed, as they must send nothing anyway.
    const std::string host69 =
        "127.69." + std::to_string((addr >> 8) & 0xFFu) + "." + std::to_string(addr & 0xFFu);
    const std::string live = "127.0.0.1:" + std::to_string(live_port);
    const std::string ora = d + "ora.bin";
    using E = PastedEnding;
    // The last two fields of a row are the cleaned texts: outer quotes and blanks around are gone,
    // blanks inside stay, and a refused address is kept as typed.
    cases_ = {
        {"Explorer's copy as path", "\"" + ora + "\"", live, E::kUpdated, "ora.bin", ora, live},
        {"quoted path with blanks around and inside", "  \"" + d + "my ora.bin\"\t", live,
         E::kUpdated, "my ora.bin", d + "my ora.bin", live},
        {"address with blanks around", ora, " \t" + live + " ", E::kUpdated, "ora.bin", ora, live},
        {"address with a blank inside", ora, "127.0.0.1 :" + std::to_string(live_port),
         E::kInvalidAddress, "", ora, "127.0.0.1 :" + std::to_string(live_port)},
        {"quoted path of a missing file", "\"" + d + "gone.bin\"", live, E::kFileMissing, "",
         d + "gone.bin", live},
#ifndef _WIN32
        // Windows drops a leading blank of a name only in the shell; a relative path that
        // begins with one is a Linux case.
        {"relative path that really begins with a blank", " lead.bin", live, E::kUpdated,
         " lead.bin", " lead.bin", live},
#endif
        // Ports: each would have reached a device before (the low 16 bits of 82437 are 16901;
        // "69x", " 69" and "" were port 69 or the live port).
        {"port beyond 65535", ora, "127.0.0.1:" + std::to_string(live_port + 65536),
         E::kInvalidAddress, "", ora, "127.0.0.1:" + std::to_string(live_port + 65536)},
        {"port 82437", ora, host69 + ":82437", E::kInvalidAddress, "", ora, host69 + ":82437"},
        {"port with a letter after it", ora, host69 + ":69x", E::kInvalidAddress, "", ora,
         host69 + ":69x"},
        {"port -1", ora, "127.0.0.1:-1", E::kInvalidAddress, "", ora, "127.0.0.1:-1"},
        {"port 65536", ora, host69 + ":65536", E::kInvalidAddress, "", ora, host69 + ":65536"},
        {"blank before the port", ora, host69 + ": 69", E::kInvalidAddress, "", ora,
         host69 + ": 69"},
        // An address cut short after its colon: not port 69.
        {"empty port", ora, host69 + ":", E::kInvalidAddress, "", ora, host69 + ":"},
    };
    // Without the peer nothing could show that a request went to port 69, so these two cases
    // depend on it.
    if (port69_) {
        cases_.push_back(
            {"port 0 means 69", ora, host69 + ":0", E::kReachedPort69, "", ora, host69 + ":0"});
        cases_.push_back({"no port means 69", ora, host69, E::kReachedPort69, "", ora, host69});
    }
}

PastedInputBed::~PastedInputBed() {
    // Runs before dir_ is destroyed, so the process has left that folder by then.
    std::filesystem::current_path(working_folder_before_);
}

void PastedInputBed::ForgetArrivals() {
    std::filesystem::remove(arrived_);
}

void PastedInputBed::ExpectArrivals(const PastedInputCase& c) {
    if (c.ending == PastedEnding::kUpdated) {
        EXPECT_TRUE(ReadAll(arrived_) == ReadAll(dir_.path() / std::filesystem::u8path(c.arrives)))
            << "the wrong file arrived";
    } else {
        EXPECT_FALSE(std::filesystem::exists(arrived_)) << "the live server got an image";
    }
    if (port69_) {
        const size_t requests = port69_->received().size();
        // Checked in both directions: a case for port 69 must add requests, and any other must add
        // none.
        EXPECT_EQ(requests > port69_requests_, c.ending == PastedEnding::kReachedPort69)
            << "requests at port 69";
        port69_requests_ = requests;
    }
}

std::string PastedEndingMessage(PastedEnding ending) {
    switch (ending) {
        case PastedEnding::kUpdated:
            return "Firmware updated.";
        case PastedEnding::kReachedPort69:
            return "Communication with the device timed out.";
        case PastedEnding::kInvalidAddress:
            return "The network address of the device is not valid.";
        // Shares its text with default, so a value outside the enum also returns a string.
        case PastedEnding::kFileMissing:
        default:
            return "The selected firmware file does not exist.";
    }
}
