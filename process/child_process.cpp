#include "child_process.h"

#include "utf16_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#endif

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW, and so the child's runtime, reads it back: in quotes,
// with backslashes doubled only where they come before a quote.
std::wstring QuotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// Every child joins this job, which ends them all when our last handle to it closes: when this
// process ends, however it ends.
HANDLE ChildrenJob() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        }
        return created;
    }();
    return job;
}

// What a child ended by Kill exits with.
constexpr UINT kKilledExitCode = 137;

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string SystemMessage(DWORD code) {
    return "system error " + std::to_string(code);
}

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
    Wait();
    if (output_ != -1) {
        CloseHandle(AsHandle(output_));
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        *error = "no pipe for the child: " + SystemMessage(GetLastError());
        return false;
    }
    // Only the writing end goes to the child; ours would keep its output open for ever.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);

    std::wstring command_line = QuotedArgument(WideFromUtf8(program));
    for (const std::string& arg : args) {
        command_line += L" " + QuotedArgument(WideFromUtf8(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that not even its first instruction runs outside.
    // A process group of its own has Ctrl+C switched off from its start.
    const BOOL created = CreateProcessW(WideFromUtf8(program).c_str(), command_line.data(), nullptr,
                                        nullptr, TRUE, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &started);
    const DWORD failure = GetLastError();
    CloseHandle(write_end);
    if (nothing != INVALID_HANDLE_VALUE) {
        CloseHandle(nothing);
    }
    if (!created) {
        CloseHandle(read_end);
        *error = "the upload process cannot be started: " + SystemMessage(failure);
        return false;
    }
    if (ChildrenJob() != nullptr) {
        AssignProcessToJobObject(ChildrenJob(), started.hProcess);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    process_ = reinterpret_cast<intptr_t>(started.hProcess);
    output_ = reinterpret_cast<intptr_t>(read_end);
    return true;
}

bool ChildProcess::Read(std::string* chunk) {
    char buffer[4096];
    DWORD got = 0;
    if (output_ == -1 || !ReadFile(AsHandle(output_), buffer, sizeof buffer, &got, nullptr) ||
        got == 0) {
        return false;
    }
    chunk->assign(buffer, got);
    return true;
}

int ChildProcess::Wait() {
    if (process_ == 0 || waited_) {
        return exit_code_;
    }
    DWORD code = 0;
    if (WaitForSingleObject(AsHandle(process_), INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(AsHandle(process_), &code)) {
        exit_code_ = static_cast<int>(code);
        end_text_ = "its process exited with code " + std::to_string(code);
    } else {
        exit_code_ = -1;
        end_text_ = "its process could not be waited for: " + SystemMessage(GetLastError());
    }
    CloseHandle(AsHandle(process_));
    process_ = 0;
    waited_ = true;
    return exit_code_;
}

void ChildProcess::Kill() {
    if (process_ != 0 && !waited_) {
        TerminateProcess(AsHandle(process_), kKilledExitCode);
    }
}

std::string OwnExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            path.resize(length);
            return Utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

#else

ChildProcess::~ChildProcess() {
    Kill();
    Wait();
    if (output_ >= 0) {
        close(static_cast<int>(output_));
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *error = std::string("no pipe for the child: ") + std::strerror(errno);
        return false;
    }
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Everything the child needs is made before the fork: between fork and exec only calls
    // that are safe in a copy of a process with other threads may run.
    std::vector<std::string> owned = {program};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // A child whose parent is gone has nobody to report to: it ends with it. The check
        // after catches a parent that went before the request was made.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // Kept across exec: the terminal's Ctrl-C and hang-up and a scheduler's SIGTERM to the
        // group are for the parent, which stops its children itself.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        if (nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
        }
        dup2(pipe_ends[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const int failure = errno;
    close(pipe_ends[1]);
    if (nothing >= 0) {
        close(nothing);
    }
    if (pid < 0) {
        close(pipe_ends[0]);
        *error = std::string("the upload process cannot be started: ") + std::strerror(failure);
        return false;
    }
    process_ = pid;
    output_ = pipe_ends[0];
    return true;
}

bool ChildProcess::Read(std::string* chunk) {
    char buffer[4096];
    for (;;) {
        const ssize_t got =
            output_ >= 0 ? read(static_cast<int>(output_), buffer, sizeof buffer) : 0;
        if (got > 0) {
            chunk->assign(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

int ChildProcess::Wait() {
    if (process_ <= 0 || waited_) {
        return exit_code_;
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(static_cast<pid_t>(process_), &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != process_) {
        exit_code_ = -1;
        end_text_ = std::string("its process could not be waited for: ") + std::strerror(errno);
    } else if (WIFEXITED(status)) {
        exit_code_ = WEXITSTATUS(status);
        end_text_ = "its process exited with code " + std::to_string(exit_code_);
    } else {
        exit_code_ = -1;
        end_text_ = "its process was ended by signal " +
                    std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    waited_ = true;
    return exit_code_;
}

void ChildProcess::Kill() {
    if (process_ > 0 && !waited_) {
        kill(static_cast<pid_t>(process_), SIGKILL);
    }
}

std::string OwnExecutablePath() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
        return std::string();
    }
    return std::string(path.data(), static_cast<size_t>(length));
}

#endif
