// The window by keyboard alone: Tab and Shift+Tab through every control in the order the form
// shows them, and Enter in the file or address field running the update. Real key presses,
// through the system's input (XTest on X11, SendInput on Windows).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "gui_test_environment.h"
#include "tftpd_server.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace {

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// A control that Tab should reach, by the name a failure shows.
struct Stop {
    const char* name;
    wxWindow* window;
};

// Which of the stops holds the keyboard focus of frame. GTK is asked itself: the focus of a
// wxChoice lies on a button inside it, of which the library knows nothing. Its two functions are
// looked up in the running program, which has GTK loaded through the library.
const Stop* FocusedStop(const wxWindow* frame, const std::vector<Stop>& stops) {
#ifdef __WXGTK__
    using GetFocus = void* (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    static const auto get_focus =
        reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    static const auto is_ancestor =
        reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
    if (get_focus == nullptr || is_ancestor == nullptr) {
        ADD_FAILURE() << "GTK's focus functions were not found";
        return nullptr;
    }
    void* focus = get_focus(frame->GetHandle());
    for (const Stop& s : stops) {
        void* widget = s.window->GetHandle();
        if (focus != nullptr && (focus == widget || is_ancestor(focus, widget))) {
            return &s;
        }
    }
#else
    (void)frame;
    const wxWindow* focus = wxWindow::FindFocus();
    for (const Stop& s : stops) {
        if (focus == s.window) {
            return &s;
        }
    }
#endif
    return nullptr;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new TestFrame;
        frame_->Show();
        frame_->Raise();
        // Keys go where the pointer is when no window manager gives the focus.
        wxUIActionSimulator().MouseMove(frame_->GetScreenPosition() + wxPoint(250, 150));
        Pump(300);
        stops_ = {
            {"file field", frame_->filePicker()->GetTextCtrl()},
            {"Browse", frame_->filePicker()->GetPickerCtrl()},
            {"address", frame_->textIP()},
            {"model", frame_->choiceDevice()},
            {"Update", frame_->buttonUpdate()},
            {"Close", frame_->buttonClose()},
        };
    }
    void TearDown() override {
        frame_->Destroy();
        DeleteClosedWindows();
    }

    std::string Focused() const {
        const Stop* stop = FocusedStop(frame_, stops_);
        return stop == nullptr ? "no control of the form" : stop->name;
    }

    // Focuses stop i and waits until the system agrees.
    void FocusOn(size_t i) {
        stops_[i].window->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return FocusedStop(frame_, stops_) == &stops_[i]; }))
            << "the focus stays on " << Focused();
    }

    // Presses key (with modifiers) and returns where the focus went.
    std::string PressAndSeeFocus(int key, int modifiers = wxMOD_NONE) {
        const Stop* before = FocusedStop(frame_, stops_);
        wxUIActionSimulator().Char(key, modifiers);
        PumpUntil([&] { return FocusedStop(frame_, stops_) != before; }, 2000);
        return Focused();
    }

    ScopedHome home_;
    TestFrame* frame_ = nullptr;
    std::vector<Stop> stops_;
};

TEST_F(Keyboard, TabVisitsEveryControlInFormOrderAndWraps) {
    FocusOn(0);
    for (size_t i = 1; i <= stops_.size(); ++i) {
        const Stop& expected = stops_[i % stops_.size()];
        EXPECT_EQ(PressAndSeeFocus(WXK_TAB), expected.name) << "Tab number " << i;
    }
}

TEST_F(Keyboard, ShiftTabGoesBackAndWraps) {
    FocusOn(0);
    for (size_t i = 1; i <= stops_.size(); ++i) {
        const Stop& expected = stops_[(stops_.size() - i) % stops_.size()];
        EXPECT_EQ(PressAndSeeFocus(WXK_TAB, wxMOD_SHIFT), expected.name)
            << "Shift+Tab number " << i;
    }
}

// Enter in either field does what Update does, as it would in a dialog: the image arrives.
TEST_F(Keyboard, EnterInTheFileOrAddressFieldRunsTheUpdate) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    TempDir dir;
    std::vector<unsigned char> content = PatternBytes(150000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), content.begin() + 700);
    frame_->filePicker()->SetPath(wxString::FromUTF8(dir.Write("ora.bin", content).u8string()));
    frame_->textIP()->SetValue(wxString::Format("127.0.0.1:%u", server.port()));
    frame_->choiceDevice()->SetSelection(1);
    for (size_t field : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(stops_[field].name);
        std::filesystem::remove(server.folder() / signature);
        FocusOn(field);
        std::vector<MessageBoxRecord> boxes;
        wxTEST_DIALOG(wxUIActionSimulator().Char(WXK_RETURN);
                      PumpUntil([&] { return !boxes.empty(); }, 30000), ExpectMessageBox(&boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, "Firmware updated.");
        EXPECT_TRUE(ReadAll(server.folder() / signature) == content);
    }
}

// Escape neither closes the window nor starts anything.
TEST_F(Keyboard, EscapeDoesNothing) {
    FocusOn(2);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    Pump(300);
    EXPECT_TRUE(frame_->IsShown());
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame_));
    EXPECT_EQ(Focused(), "address");
}

}  // namespace
