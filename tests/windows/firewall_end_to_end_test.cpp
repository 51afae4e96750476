// The firewall step of the real Vennic.exe, against a stand-in netsh.exe that the program finds
// where it finds the real one: in its own folder, here one with a space and Greek letters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_driver.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kTitle[] = L"Halvorn Firmware Updater";
const DWORD kPatienceMs = 60000;

struct LoggedCommand {
    unsigned long long returned_at;
    std::string line;
};

std::vector<LoggedCommand> ReadCommands(const fs::path& log) {
    std::vector<LoggedCommand> commands;
    std::ifstream in(log, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            commands.push_back({std::stoull(line.substr(0, tab)), line.substr(tab + 1)});
        }
    }
    return commands;
}

class FirewallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(L"C:\\Program Files\\Vennic \u03A9\u03BC\u03AD\u03B3\u03B1");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::create_directories(folder_);
        fs::copy_file(WinePath(VENNIC_EXE), folder_ / L"Vennic.exe");
        fs::copy_file(WinePath(FAKE_NETSH_EXE), folder_ / L"netsh.exe");
        log_ = folder_ / L"netsh.log";
        SetEnvironmentVariableW(L"VENNIC_FAKE_NETSH_LOG", log_.c_str());
        SetEnvironmentVariableW(L"VENNIC_FAKE_NETSH_DELAY_MS", L"300");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"VENNIC_FAKE_NETSH_LOG", nullptr);
        SetEnvironmentVariableW(L"VENNIC_FAKE_NETSH_DELAY_MS", nullptr);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Starts the copy, waits for its window, closes it; returns when the window was shown.
    unsigned long long StartAndClose() {
        WindowProgram program;
        EXPECT_TRUE(program.StartAlone((folder_ / L"Vennic.exe").wstring()));
        HWND window = program.WaitForWindow(kTitle, kPatienceMs);
        EXPECT_NE(window, nullptr) << "the window never showed";
        EXPECT_EQ(program.CloseAndWait(window, kPatienceMs), 0);
        return program.shown_at();
    }

    fs::path folder_;
    fs::path log_;
};

TEST_F(FirewallEndToEnd, AFirstStartAddsBothRulesBeforeTheWindowShowsAndALaterOneAddsNothing) {
    const unsigned long long shown_at = StartAndClose();
    const std::string exe =
        "C:\\Program Files\\Vennic \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1\\Vennic.exe";
    const std::vector<std::string> expected = {
        "netsh advfirewall firewall show rule name=\"TFTP Client\"",
        "netsh advfirewall firewall add rule name=\"TFTP Client\" protocol=udp dir=in "
        "action=allow program=\"" +
            exe + "\" enable=yes",
        "netsh advfirewall firewall add rule name=\"TFTP Client\" protocol=udp dir=out "
        "action=allow program=\"" +
            exe + "\" enable=yes",
    };
    std::vector<LoggedCommand> commands = ReadCommands(log_);
    ASSERT_EQ(commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].line, expected[i]);
        EXPECT_LT(commands[i].returned_at, shown_at) << "the window showed before it returned";
    }

    // The rule is there now: the query finds it and nothing is added.
    StartAndClose();
    commands = ReadCommands(log_);
    ASSERT_EQ(commands.size(), expected.size() + 1);
    EXPECT_EQ(commands.back().line, expected[0]);
}

// No stand-in: the program runs Wine's own netsh, whatever it answers, and starts all the same.
// Arguments, a help option among them, change nothing.
TEST(FirewallWithTheSystemsNetsh, TheProgramStartsAndClosesWhateverItsArguments) {
    WindowProgram program;
    ASSERT_TRUE(program.StartAlone(WinePath(VENNIC_EXE), L"--help /? extra"));
    HWND window = program.WaitForWindow(kTitle, kPatienceMs);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(program.CloseAndWait(window, kPatienceMs), 0);
}

}  // namespace
