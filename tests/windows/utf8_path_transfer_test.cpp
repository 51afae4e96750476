// Local paths reach the transfer module as UTF-8. Windows' narrow file functions read them in the
// ANSI code page, which cannot spell Greek and CJK names together, so only the wide-character
// API finds these files: a transfer that works here opened its file through that API.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_server.h"
#include "temp_dir.h"
#include "tftp.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolder = u8"Υλικολογισμικό 固件";
const std::string kImage = u8"εικόνα 映像.bin";

// True when the ANSI code page has a character for every one of the UTF-8 text's.
bool AnsiCodePageCanSpell(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, wide.data(), length);
    BOOL used_default = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr,
                        &used_default);
    return !used_default;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The value of one option of a request, or "" when the request lacks it.
std::string OptionValue(const Bytes& request, const std::string& name) {
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = 2; i < request.size(); ++i) {
        if (request[i] == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field += static_cast<char>(request[i]);
        }
    }
    // Remote name and mode come first; options are name-value pairs after them.
    for (size_t i = 2; i + 1 < fields.size(); i += 2) {
        if (fields[i] == name) {
            return fields[i + 1];
        }
    }
    return "";
}

class Utf8PathTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / fs::u8path(kFolder);
        fs::create_directories(folder_);
        tftp_set_port(server_.request_port());
    }
    std::string Utf8(const fs::path& path) const { return path.u8string(); }

    TempDir dir_;
    fs::path folder_;
    FakeServer server_;
};

TEST_F(Utf8PathTransfer, TheAnsiCodePageCannotSpellTheNames) {
    if (GetACP() == CP_UTF8) {
        GTEST_SKIP() << "the ANSI code page is UTF-8 here, so narrow names would work as well";
    }
    EXPECT_FALSE(AnsiCodePageCanSpell(kFolder));
    EXPECT_FALSE(AnsiCodePageCanSpell(kImage));
}

TEST_F(Utf8PathTransfer, UploadReadsTheFileAndItsSize) {
    const Bytes content = PatternBytes(2500);
    const fs::path image = folder_ / fs::u8path(kImage);
    WriteFile(image, content);
    ASSERT_TRUE(fs::exists(image));
    if (GetACP() != CP_UTF8) {
        // The narrow API looks for another name.
        EXPECT_EQ(std::fopen(Utf8(image).c_str(), "rb"), nullptr);
    }

    UploadOutcome out;
    server_.Start([&](FakeServer& s) { out = ServeUpload(s, UploadScript{}, 1024); });
    EXPECT_EQ(tftp_put("127.0.0.1", Utf8(image).c_str(), "KEL-ORA-NX", nullptr, 1000, 3, nullptr),
              TFTP_OK);
    server_.Join();
    EXPECT_TRUE(out.completed);
    EXPECT_EQ(out.file, content);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(OptionValue(server_.requests()[0], "tsize"), "2500");
}

TEST_F(Utf8PathTransfer, DownloadCreatesTheFileUnderItsOwnName) {
    const Bytes content = PatternBytes(1300);
    const fs::path target = folder_ / fs::u8path(kImage);
    server_.Start([&](FakeServer& s) {
        // A server without options: DATA 1 answers the request, in 512-byte blocks.
        ASSERT_TRUE(s.ReceiveRequest());
        for (size_t offset = 0, block = 1;; offset += 512, ++block) {
            const size_t n = std::min<size_t>(512, content.size() - offset);
            s.Send(DataPacket(static_cast<uint16_t>(block),
                              Bytes(content.begin() + offset, content.begin() + offset + n)));
            auto ack = s.Receive();
            ASSERT_TRUE(ack.has_value()) << "no ACK for block " << block;
            EXPECT_EQ(ack->bytes, AckPacket(static_cast<uint16_t>(block)));
            if (n < 512) {
                break;
            }
        }
    });
    EXPECT_EQ(tftp_get("127.0.0.1", Utf8(target).c_str(), "image.bin", nullptr, 1000, 3, nullptr),
              TFTP_OK);
    server_.Join();
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(ReadAll(target), content);
}

// The size goes out as "tsize" with all its digits; Windows' long is 32 bits, so any step that
// passed the size through a long (ftell, "%ld") would send a wrong number for this file.
TEST_F(Utf8PathTransfer, SizeOfAFileBeyond4GiBIsSentWhole) {
    const uint64_t size = (uint64_t{1} << 32) + 516;
    const fs::path image = folder_ / fs::u8path(kImage);
    WriteFile(image, {});
    std::error_code error;
    fs::resize_file(image, size, error);  // sparse: no disk space is used
    if (error || fs::file_size(image) != size) {
        GTEST_SKIP() << "cannot make a sparse file of 4 GiB here: " << error.message();
    }
    server_.Start([&](FakeServer& s) {
        ASSERT_TRUE(s.ReceiveRequest());
        s.Send(ErrorPacket(TFTP_ERR_DISK_FULL, "Disk full"));
    });
    EXPECT_EQ(tftp_put("127.0.0.1", Utf8(image).c_str(), "KEL-ORA-NX", nullptr, 1000, 3, nullptr),
              TFTP_ERR_DISK_FULL);
    server_.Join();
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(OptionValue(server_.requests()[0], "tsize"), "4294967812");
}

TEST_F(Utf8PathTransfer, LocalFilesThatCannotBeOpenedSendNothing) {
    const struct {
        const char* what;
        std::string path;
        int16_t direction;
        int result;
    } cases[] = {
        {"missing file", Utf8(folder_ / fs::u8path(kImage)), TFTP_WRQ, TFTP_RESULT_LOCAL_READ},
        {"a folder", Utf8(folder_), TFTP_WRQ, TFTP_RESULT_NOT_REGULAR_FILE},
        {"bytes that are not UTF-8", Utf8(folder_) + "\\\xC3(.bin", TFTP_WRQ,
         TFTP_RESULT_LOCAL_READ},
        {"download into a missing folder", Utf8(folder_ / fs::u8path(kFolder) / "x.bin"), TFTP_RRQ,
         TFTP_RESULT_LOCAL_WRITE},
        {"download into a folder's name", Utf8(folder_), TFTP_RRQ, TFTP_RESULT_NOT_REGULAR_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tftp_transfer("127.0.0.1", c.path.c_str(), "KEL-ORA-NX", c.direction, nullptr,
                                300, 1, nullptr),
                  c.result);
    }
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_FALSE(server_.ReceiveRequest(300).has_value());
}

}  // namespace
