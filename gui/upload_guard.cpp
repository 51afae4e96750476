#include "upload_guard.h"

#include <memory>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace {

UploadGuard* g_activeGuard = nullptr;
bool g_handling = false;
std::chrono::steady_clock::time_point g_lastHandled;

// What the system may deliver during the upload: paint, size, activation, focus, a window
// manager's ping, messages sent by other threads and programs, and events queued by threads.
// The library holds user input back while it yields; whatever reaches a handler some other way
// (a posted click, a close request) meets the filter.
const long kSystemCategories = wxEVT_CATEGORY_UI | wxEVT_CATEGORY_THREAD;

}  // namespace

UploadGuard::UploadGuard() {
    g_activeGuard = this;
    g_lastHandled = std::chrono::steady_clock::now();
    wxEvtHandler::AddFilter(this);
}

UploadGuard::~UploadGuard() {
    wxEvtHandler::RemoveFilter(this);
    g_activeGuard = nullptr;
}

bool UploadGuard::Active() {
    return g_activeGuard != nullptr;
}

void UploadGuard::HandleSystemMessages() {
    if (g_activeGuard == nullptr || g_handling || wxTheApp == nullptr) {
        return;
    }
    g_handling = true;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // The program presses Update from inside its event loop; a window driven without one (the
    // tests) gets a loop for the moment.
    std::unique_ptr<wxEventLoopBase> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    if (loop == nullptr) {
        ownLoop.reset(wxTheApp->GetTraits()->CreateEventLoop());
        activator = std::make_unique<wxEventLoopActivator>(ownLoop.get());
        loop = ownLoop.get();
    }
    if (!loop->IsYielding()) {
        loop->YieldFor(kSystemCategories);
        // Events queued for the window (by threads, or by the library itself) wait for the idle
        // time that never comes during the upload.
        wxTheApp->ProcessPendingEvents();
    }
    activator.reset();
    g_lastHandled = std::chrono::steady_clock::now();
    g_handling = false;
}

void UploadGuard::HandleSystemMessagesWhenDue() {
    if (g_activeGuard == nullptr ||
        std::chrono::steady_clock::now() - g_lastHandled < kSystemMessagesInterval) {
        return;
    }
    HandleSystemMessages();
}

int UploadGuard::FilterEvent(wxEvent& event) {
    if (event.GetEventType() == wxEVT_CLOSE_WINDOW) {
        auto& close = static_cast<wxCloseEvent&>(event);
        if (close.CanVeto()) {
            close.Veto();
        }
        // Handled: the window's own close handling, which saves and destroys, never runs.
        return Event_Processed;
    }
    // Clicks, keys and the commands of buttons: handled as far as the controls know, so that
    // no native control acts on them either.
    if (event.GetEventCategory() == wxEVT_CATEGORY_USER_INPUT) {
        return Event_Processed;
    }
    return Event_Skip;
}
