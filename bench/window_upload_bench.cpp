// Upload time through the window (its Update button, under a display) against vennic-cli put
// and against a bare tftp_put, of one file to one in.tftpd, interleaved round by round.
//
// usage: taskset -c 1 xvfb-run -a build/bench/window_upload_bench CLI_PATH [MIB] [ROUNDS]
// Pin everything (server, X server, this program, the CLI) to one CPU: the lock-step exchange
// costs far less when both ends share a CPU, and unpinned runs swing widely.
//
// The Windows build runs under Wine through cmake/wine-gui-run, which starts the in.tftpd that
// this program then uses (bench/windows-bench runs it).
#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "fw_update_frame.h"
#include "tftp.h"
#include "updater_app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Answers every box with OK and remembers its text.
class AnswerBoxes : public wxModalDialogHook {
public:
    AnswerBoxes() { Register(); }
    ~AnswerBoxes() override { Unregister(); }
    wxString last;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            last = box->GetMessage();
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#ifdef _WIN32
// The run's server, started by cmake/wine-gui-run: its port and its folder.
struct Server {
    uint16_t port = 0;
    fs::path folder;
};

Server StartServer(const fs::path&) {
    Server server;
    const char* port = std::getenv("VENNIC_TFTPD_PORT");
    const char* folder = std::getenv("VENNIC_TFTPD_FOLDER");
    if (port != nullptr && folder != nullptr) {
        server.port = static_cast<uint16_t>(std::atoi(port));
        server.folder = fs::u8path(folder);
    }
    return server;
}

void StopServer(const Server&) {}

// Where the window's settings file lies.
fs::path SettingsFile(const fs::path&) {
    const char* appdata = std::getenv("APPDATA");
    return fs::u8path(appdata != nullptr ? appdata : ".") / "Vennic.ini";
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}
#else
// A loopback UDP port that is free now; the server binds it a moment later.
uint16_t FreePort() {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

struct Server {
    uint16_t port = 0;
    fs::path folder;
    pid_t pid = -1;
};

Server StartServer(const fs::path& folder) {
    Server server;
    server.port = FreePort();
    server.folder = folder;
    fs::create_directories(folder);
    server.pid = fork();
    if (server.pid == 0) {
        const std::string listen = "127.0.0.1:" + std::to_string(server.port);
        execl("/usr/sbin/in.tftpd", "in.tftpd", "-L", "-a", listen.c_str(), "-s", folder.c_str(),
              "-c", "-p", "-u", "root", "-B", "1468", (char*)nullptr);
        _exit(127);
    }
    usleep(300000);
    return server;
}

void StopServer(const Server& server) {
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
}

fs::path SettingsFile(const fs::path& home) {
    setenv("HOME", home.c_str(), 1);
    return home / ".Vennic";
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLI_PATH [MIB] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    const size_t mib = argc > 2 ? std::stoul(argv[2]) : 16;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;

    const fs::path work =
        fs::temp_directory_path() /
        ("vennic-window-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(work);
    const fs::path image = work / "fw.bin";
    {
        std::vector<char> bytes(mib << 20);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        const std::string signature = "KEL-VARUNA-NX";
        std::copy(signature.begin(), signature.end(), bytes.end() - 64);
        std::ofstream(image, std::ios::binary).write(bytes.data(), bytes.size());
    }
    const Server server = StartServer(work / "srv");
    if (server.port == 0) {
        std::fprintf(stderr, "no TFTP server\n");
        return 1;
    }
    const uint16_t port = server.port;
    const fs::path served = server.folder;
    const std::string address = "127.0.0.1:" + std::to_string(port);

    // The window as the program opens it, with the values already remembered.
    std::string stored_image = image.u8string();
    for (size_t at = 0; (at = stored_image.find('\\', at)) != std::string::npos; at += 2) {
        stored_image.insert(at, 1, '\\');  // the settings file doubles backslashes
    }
    std::ofstream(SettingsFile(work))
        << "File=" << stored_image << "\nIP-address=" << address << "\nDevice=Kel Varuna NX\n";
    wxApp::SetInstance(new UpdaterApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the window did not start (no display?)\n");
        StopServer(server);
        return 1;
    }
    auto* frame = dynamic_cast<FWUpdateFrame*>(wxTheApp->GetTopWindow());
    auto* update = dynamic_cast<wxButton*>(frame->GetChildren()[9]);
    AnswerBoxes boxes;

    std::vector<double> window_s, cli_s, bare_s;
    std::string cli_command = Quoted(cli) + " put --address " + address + " --file " +
                              Quoted(image.u8string()) + " --remote cli.bin";
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command that starts with one.
    cli_command = "\"" + cli_command + "\"";
#endif
    for (int round = 0; round < rounds; ++round) {
        wxCommandEvent click(wxEVT_BUTTON, update->GetId());
        click.SetEventObject(update);
        auto start = Clock::now();
        update->ProcessWindowEvent(click);
        window_s.push_back(Seconds(Clock::now() - start));
        if (boxes.last != "Firmware updated.") {
            std::fprintf(stderr, "window: %s\n", static_cast<const char*>(boxes.last.utf8_str()));
            break;
        }

        start = Clock::now();
        const int rc = std::system(cli_command.c_str());
        cli_s.push_back(Seconds(Clock::now() - start));
        if (rc != 0) {
            std::fprintf(stderr, "vennic-cli put failed\n");
            break;
        }

        tftp_set_port(port);
        start = Clock::now();
        const int result =
            tftp_put("127.0.0.1", image.u8string().c_str(), "bare.bin", nullptr, 1000, 15, nullptr);
        bare_s.push_back(Seconds(Clock::now() - start));
        if (result != TFTP_OK) {
            std::fprintf(stderr, "tftp_put: %d\n", result);
            break;
        }
    }
    // What the window adds per upload, apart from the transfer: one repaint per percent.
    auto start = Clock::now();
    for (int percent = 1; percent <= 100; ++percent) {
        frame->OnTransferEvent(TFTP_EVENT_PROGRESS, percent, nullptr);
    }
    const double repaints_s = Seconds(Clock::now() - start);

    const bool identical = fs::file_size(served / "KEL-VARUNA-NX") == fs::file_size(image) &&
                           fs::file_size(served / "cli.bin") == fs::file_size(image);
    if (!window_s.empty() && window_s.size() == bare_s.size()) {
        const double w = Median(window_s), c = Median(cli_s), b = Median(bare_s);
        std::printf(
            "%zu MiB, %d rounds, medians: window %.3f s, vennic-cli put %.3f s, "
            "tftp_put %.3f s; window vs cli %+.1f %%, window vs tftp_put %+.1f %%%s\n",
            mib, rounds, w, c, b, (w / c - 1) * 100, (w / b - 1) * 100,
            identical ? "" : " (SIZE MISMATCH)");
        const double wm = *std::min_element(window_s.begin(), window_s.end());
        const double cm = *std::min_element(cli_s.begin(), cli_s.end());
        const double bm = *std::min_element(bare_s.begin(), bare_s.end());
        std::printf(
            "fastest: window %.3f s, vennic-cli put %.3f s, tftp_put %.3f s; "
            "window vs cli %+.1f %%\n",
            wm, cm, bm, (wm / cm - 1) * 100);
        std::printf("100 gauge repaints: %.1f ms\n", repaints_s * 1000);
    }

    frame->Destroy();
    wxTheApp->ProcessIdle();
    wxEntryCleanup();
    StopServer(server);
    fs::remove_all(work);
    return 0;
}
