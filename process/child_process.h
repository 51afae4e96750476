// Another process of ours whose standard output comes back through a pipe: how the update of
// many devices runs each upload in a process of its own (the transfer module is one transfer
// per process). fork and exec on Linux, CreateProcessW on Windows; nothing else differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    // Ends a child that still runs, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (UTF-8 path) with args (UTF-8), standard input empty, standard output to
    // the pipe, standard error shared with ours. The child is ended when this process ends, however
    // it ends (Linux: when the thread that started it ends, so start children from the main
    // thread). It does not get the interruptions meant for its parent (a terminal's SIGINT goes
    // to the whole process group, a console's Ctrl+C to every process on it): the parent decides
    // whether it stops. False with *error when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string* error);

    // Blocks until the child writes something and returns it; false once its output has ended.
    // Safe to call from another thread than the one that started the child.
    bool Read(std::string* chunk);

    // Waits for the child to end; its exit code, or -1 when it was ended by a signal or could
    // not be waited for (never 0 then).
    int Wait();
    // How the child ended, for a message: "its process exited with code 3", "... was ended by
    // signal 9", "... could not be waited for: ...". Valid after Wait.
    std::string EndText() const { return end_text_; }

    // Ends the child at once, whatever it is doing (SIGKILL, TerminateProcess).
    void Kill();

private:
    // The child: its HANDLE on Windows, its process id elsewhere; 0 while there is none.
    intptr_t process_ = 0;
    // The pipe's reading end: a HANDLE on Windows, a descriptor elsewhere; -1 while there is none.
    intptr_t output_ = -1;
    bool waited_ = false;
    int exit_code_ = -1;
    std::string end_text_;
};

// The full path of the running executable, UTF-8; empty when the system does not say.
std::string OwnExecutablePath();
