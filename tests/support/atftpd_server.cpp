/*
 * Runs one atftpd process per object, with its own folder and log below a shared base directory.
 * The constructor picks a port, starts the server through StartLoopbackServer and keeps the
 * process id; when no start succeeds, the id stays at or below 0. The log methods read the file
 * afresh on each call, so they see what the running server has written so far. The destructor
 * stops the process and then removes the base directory.
 */
#include "atftpd_server.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_server.h"

namespace fs = std::filesystem;

namespace {

// The server insists on switching to a user and group; it keeps ours.
std::string CurrentUserName() {
    const passwd* user = getpwuid(geteuid());
    return user ? user->pw_name : "root";
}

std::string CurrentGroupName() {
    const group* g = getgrgid(getegid());
    return g ? g->gr_name : "root";
}

}  // namespace

std::string AtftpdServer::Program() {
    return VENNIC_ATFTPD_PROGRAM;
}

AtftpdServer::AtftpdServer(std::vector<std::string> extra_args) {
    const std::string program = Program();
    // Returning here leaves folder_ empty and pid_ at -1, which the destructor relies on to skip
    // its work.
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        return;
    }
    // The process id separates concurrent test processes, the counter separates servers within
    // one.
    static int counter = 0;
    const fs::path base = fs::temp_directory_path() / ("vennic-atftpd-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(counter++));
    folder_ = base / "files";
    log_ = base / "atftpd.log";
    fs::create_directories(folder_);
    // The server serves only a folder that everyone may read and write.
    fs::permissions(folder_, fs::perms::all);
    // Another process can take the port between the probe and the server's own bind, so a failed
    // start is tried again with a new port, up to five times.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = FreeLoopbackUdpPort();
        // "--logfile -" writes the log to the server's standard output, which goes to log_.
        std::vector<std::string> args = {program,
                                         "--daemon",
                                         "--no-fork",
                                         "--port",
                                         std::to_string(port_),
                                         "--bind-address",
                                         "127.0.0.1",
                                         "--user",
                                         CurrentUserName(),
                                         "--group",
                                         CurrentGroupName(),
                                         "--trace",
                                         "--verbose=7",
                                         "--logfile",
                                         "-"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        args.push_back(folder_.string());
        pid_ = StartLoopbackServer(args, port_, log_);
    }
}

AtftpdServer::~AtftpdServer() {
    StopLoopbackServer(pid_);
    std::error_code ignored;
    // The parent is the base directory, so the log goes too. Without the check an early return
    // would hand remove_all an empty path.
    if (!folder_.empty()) {
        fs::remove_all(folder_.parent_path(), ignored);
    }
}

std::string AtftpdServer::Log() const {
    std::ifstream in(log_);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int AtftpdServer::LogLinesWith(std::initializer_list<std::string> texts) const {
    std::istringstream in(Log());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        // all_of yields 0 or 1, so a line counts once however often the texts occur in it.
        count += std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
            return line.find(text) != std::string::npos;
        });
    }
    return count;
}

bool AtftpdServer::WaitForLogLines(std::initializer_list<std::string> texts, int count) const {
    // 100 rounds of 30 ms bound the sleeping to about three seconds.
    for (int i = 0; i < 100; ++i) {
        if (LogLinesWith(texts) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}
