// What the first window does when a second start asks it to come to the front.
#include <gtest/gtest.h>

#include "gui_test_environment.h"
#include "single_window.h"
#include "upload_guard.h"

namespace {

TEST(SingleWindow, ARequestRestoresTheWindowButNotDuringAnUpload) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    frame->Show();
    frame->Iconize(true);
    PumpUntil([frame] { return frame->IsIconized(); }, 2000);
    if (!frame->IsIconized()) {
        frame->Destroy();
        DeleteClosedWindows();
        GTEST_SKIP() << "windows cannot be minimised here (no window manager)";
    }
    {
        // An upload is running: nothing of the window changes.
        UploadGuard upload;
        BringWindowToFront(frame);
        EXPECT_TRUE(frame->IsIconized());
    }
    BringWindowToFront(frame);
    EXPECT_TRUE(PumpUntil([frame] { return !frame->IsIconized(); }, 2000));
    EXPECT_TRUE(frame->IsShown());
    frame->Destroy();
    DeleteClosedWindows();
}

}  // namespace
