// Keeps the window alive but untouchable while an upload blocks the GUI thread.
//
// The upload runs on the one GUI thread and the event loop does not run meanwhile. A window that
// handles no messages for a few seconds is taken for hung (Windows replaces it with a ghost that
// offers to end the program, GNOME asks the same), and ending the program mid-upload leaves the
// device with part of an image. So the upload hands the system its pending messages (paint, the
// window manager's ping, a probe of another program) whenever the gauge moves, at every time-out
// of a wait, and at any progress event once kSystemMessagesInterval has passed since the last
// time (on a slow link one percent of a large image takes longer than the system waits), while
// user input (clicks, keys) and requests to close are refused until the upload has ended.
#pragma once

#include <chrono>

#include <wx/eventfilter.h>

class UploadGuard : public wxEventFilter {
public:
    UploadGuard();
    ~UploadGuard() override;
    UploadGuard(const UploadGuard&) = delete;
    UploadGuard& operator=(const UploadGuard&) = delete;

    // True while an upload runs.
    static bool Active();
    // Handles the system's pending messages, user input excluded. Does nothing when no upload
    // runs, or when called from inside a handler that it dispatched.
    static void HandleSystemMessages();
    // The same, once kSystemMessagesInterval has passed since messages were last handled (or
    // since the upload began); otherwise nothing. Cheap enough to call for every block.
    static void HandleSystemMessagesWhenDue();

    // Short beside the seconds after which a window counts as hung, long beside the time one
    // block takes on a fast link, so that a fast upload is hardly slowed.
    static constexpr std::chrono::milliseconds kSystemMessagesInterval{100};

protected:
    int FilterEvent(wxEvent& event) override;
};
