// One window at a time. The first start of the window program holds a lock of the user's; a
// later start finds it held, asks the first one's window to come to the front and ends without
// a window of its own. Two windows would otherwise both write the settings file when closed,
// and the last one closed would win.
//
// The request goes to the first program, which decides: its window comes to the front, restored
// when it was minimised, unless an upload is running, which nothing may disturb. On Windows the
// request is a message posted to the window, found by its title; elsewhere a signal (SIGUSR1)
// to the program that holds the lock.
#pragma once

#include <memory>

#include <wx/defs.h>  // before snglinst.h, which does not include it
#include <wx/snglinst.h>
#include <wx/toplevel.h>

class SingleWindowLock {
public:
    SingleWindowLock();
    ~SingleWindowLock();
    SingleWindowLock(const SingleWindowLock&) = delete;
    SingleWindowLock& operator=(const SingleWindowLock&) = delete;

    // True when no other start of this user holds the lock; this one holds it from then on,
    // until it is destroyed.
    bool Claim();
    // Asks the program that holds the lock to bring its window to the front. Returns at once.
    void AskHolderToShowItsWindow();
    // From now on, requests of later starts bring window to the front. window must outlive the
    // lock or be gone with the program.
    void AnswerRequestsWith(wxTopLevelWindow* window);

private:
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};

// Shows window in front of the others, restored when minimised; does nothing during an upload.
void BringWindowToFront(wxTopLevelWindow* window);
