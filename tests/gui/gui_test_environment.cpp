#include "gui_test_environment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/stdpaths.h>
#ifdef __WINDOWS__
#include <wx/msw/wrapshl.h>

#include "window_lock_wait.h"
#endif

#include "firewall_command_runner.h"
#include "updater_app.h"

namespace {

// Writes the library's assertions into the running test instead of a dialog.
void FailTestOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") in " << func << " at " << file
                  << ":" << line;
}

#ifdef __WINDOWS__
// Every window runs the firewall step as it is built. The program's start runs the system's
// netsh; after it the tests answer that the rule exists, unless a test puts in its own runner,
// instead of starting a process per window.
class RuleExistsRunner : public CommandRunner {
public:
    int Run(const std::string& WXUNUSED(command), std::vector<std::string>* output) override {
        if (output != nullptr) {
            output->push_back("Rule Name:                            TFTP Client");
        }
        return 0;
    }
};
RuleExistsRunner g_ruleExists;
#endif

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxSetAssertHandler(FailTestOnAssert);
        home_ = std::make_unique<ScopedHome>();
#ifndef __WINDOWS__
        // The one-window lock then lies in the fresh home, not beside that of a window the
        // user has open.
        unsetenv("XDG_RUNTIME_DIR");
#endif
        // The same application object the program uses; its OnInit runs as it does at start,
        // with an argument that must change nothing.
        wxApp::SetInstance(new UpdaterApp);
        static char name[] = "gui_test";
        static char help[] = "--help";
        static char* argv[] = {name, help, nullptr};
        int argc = 2;
        if (!wxEntryStart(argc, argv)) {
            // Every test needs the window system; running them without it would only crash.
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr,
                         "gui_test: cannot open the display \"%s\"; run the tests under xvfb-run\n",
                         display != nullptr ? display : "");
            std::exit(1);
        }
        wxLog::SetActiveTarget(new wxLogStderr);
#ifdef __WINDOWS__
        // The start below claims the one-window lock, which the previous test's program may
        // still hold for a moment after it ended.
        WaitUntilNoWindowLockIsHeld();
#endif
        on_init_result_ = wxTheApp->CallOnInit();
#ifdef __WINDOWS__
        SetFirewallCommandRunner(&g_ruleExists);
#endif
    }
    void TearDown() override {
        // Destroy takes a window off the list, so the list is copied first.
        const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
        for (wxWindow* window : windows) {
            window->Destroy();
        }
        DeleteClosedWindows();
        wxTheApp->OnExit();
        wxEntryCleanup();
        home_.reset();
    }

    static std::unique_ptr<ScopedHome> home_;
    static bool on_init_result_;
};

std::unique_ptr<ScopedHome> GuiEnvironment::home_;
bool GuiEnvironment::on_init_result_ = false;

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

std::filesystem::path StartupSettingsFile() {
    return GuiEnvironment::home_->SettingsFile();
}
bool StartupOnInitResult() {
    return GuiEnvironment::on_init_result_;
}

#ifdef __WINDOWS__
namespace {

const wchar_t* const kSettingsFileNames[] = {L"Vennic.ini", L"Vennic.ini.bak"};

// Moves each settings file (and its backup) that exists from one folder to the other.
void MoveSettingsFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const wchar_t* name : kSettingsFileNames) {
        std::error_code ignored;
        std::filesystem::remove_all(to / name, ignored);
        if (std::filesystem::exists(from / name)) {
            std::filesystem::rename(from / name, to / name, ignored);
        }
    }
}

// The user's roaming folder, as the library finds it; asked of the shell directly, since the
// start-up home is made before the library is.
std::filesystem::path RoamingFolder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        ADD_FAILURE() << "no roaming folder";
        return std::filesystem::current_path();
    }
    return folder;
}

}  // namespace

ScopedHome::ScopedHome() : roaming_(RoamingFolder()) {
    std::filesystem::create_directories(roaming_);
    MoveSettingsFiles(roaming_, dir_.path());
}

ScopedHome::~ScopedHome() {
    MoveSettingsFiles(dir_.path(), roaming_);
}

const std::filesystem::path& ScopedHome::path() const {
    return roaming_;
}

std::filesystem::path ScopedHome::SettingsFile() const {
    return roaming_ / L"Vennic.ini";
}
#else
ScopedHome::ScopedHome() {
    const char* home = std::getenv("HOME");
    old_home_ = home != nullptr ? home : "";
    setenv("HOME", dir_.path().c_str(), 1);
}

ScopedHome::~ScopedHome() {
    setenv("HOME", old_home_.c_str(), 1);
}

const std::filesystem::path& ScopedHome::path() const {
    return dir_.path();
}

std::filesystem::path ScopedHome::SettingsFile() const {
    return dir_.path() / ".Vennic";
}
#endif

void Click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        loop->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DeleteClosedWindows() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

void CloseByButton(TestFrame* frame) {
    Click(frame->buttonClose());
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame)) << "the window must close";
    DeleteClosedWindows();
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const {
    MessageBoxRecord record;
    record.caption = dialog->GetCaption();
    record.message = dialog->GetMessage();
    record.style = dialog->GetMessageDialogStyle();
    boxes_->push_back(record);
    return wxID_OK;
}

void GTestModalHook::ReportFailure(const wxString& message) {
    ADD_FAILURE() << message;
}

RecordingLog::RecordingLog() : previous_(wxLog::SetActiveTarget(this)) {}

RecordingLog::~RecordingLog() {
    wxLog::SetActiveTarget(previous_);
}

void RecordingLog::DoLogTextAtLevel(wxLogLevel WXUNUSED(level), const wxString& text) {
    messages.push_back(text);
}

ScopedAssertsOff::ScopedAssertsOff() : previous_(wxSetAssertHandler(nullptr)) {}

ScopedAssertsOff::~ScopedAssertsOff() {
    wxSetAssertHandler(previous_);
}
