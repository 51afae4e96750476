#include "gui_test_environment.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "updater_app.h"

namespace {

// Writes the library's assertions into the running test instead of a dialog.
void FailTestOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") in " << func << " at " << file
                  << ":" << line;
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        setenv("HOME", home_->path().c_str(), 1);
        wxSetAssertHandler(FailTestOnAssert);
        // The same application object the program uses; its OnInit runs as it does at start,
        // with an argument that must change nothing.
        wxApp::SetInstance(new UpdaterApp);
        static char name[] = "gui_test";
        static char help[] = "--help";
        static char* argv[] = {name, help, nullptr};
        int argc = 2;
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display; run the tests under xvfb-run";
        wxLog::SetActiveTarget(new wxLogStderr);
        on_init_result_ = wxTheApp->CallOnInit();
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
    }

    static std::unique_ptr<TempDir> home_;
    static bool on_init_result_;
};

std::unique_ptr<TempDir> GuiEnvironment::home_;
bool GuiEnvironment::on_init_result_ = false;

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

const std::filesystem::path& StartupHome() {
    return GuiEnvironment::home_->path();
}
bool StartupOnInitResult() {
    return GuiEnvironment::on_init_result_;
}

ScopedHome::ScopedHome() {
    const char* home = std::getenv("HOME");
    old_home_ = home != nullptr ? home : "";
    setenv("HOME", dir_.path().c_str(), 1);
}

ScopedHome::~ScopedHome() {
    setenv("HOME", old_home_.c_str(), 1);
}

void Click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void DeleteClosedWindows() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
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
