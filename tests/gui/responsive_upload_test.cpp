// An upload that stalls, or crawls, never leaves the window looking hung: the system still
// reaches it once per wait and at least every few tenths of a second of progress, while the
// operator can neither press a button nor close it until the upload ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fake_server.h"
#include "gui_test_environment.h"

#ifdef __WINDOWS__
#include <wx/msw/wrapwin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kStallBlock = 20;
constexpr auto kStall = std::chrono::seconds(8);
// How long the system waits for an answer here; Windows calls a window hung after five seconds.
constexpr auto kPatience = std::chrono::seconds(2);

std::vector<unsigned char> Image(size_t size, const std::string& signature) {
    std::vector<unsigned char> bytes = PatternBytes(size);
    std::copy(signature.begin(), signature.end(), bytes.begin() + 100);
    return bytes;
}

// What another thread sees of the window while the server holds the upload still.
struct Probes {
    int sent = 0;
    int unanswered = 0;  // not handled within kPatience
    std::string late;    // their numbers, from 1, for a failure's message
    int seen_hung = 0;   // Windows' own verdict on the window
};

#ifdef __WINDOWS__
// What another program of the system does to a window: send it a message and wait.
bool AnswersInTime(TestFrame* frame) {
    DWORD_PTR result = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
    return SendMessageTimeoutW(static_cast<HWND>(frame->GetHWND()), WM_NULL, 0, 0, SMTO_NORMAL,
                               static_cast<UINT>(ms), &result) != 0;
}

bool LooksHung(TestFrame* frame) {
    return IsHungAppWindow(static_cast<HWND>(frame->GetHWND())) != FALSE;
}

// The close box's request, a press of Close, and a click of the mouse on it.
void TryToClose(TestFrame* frame) {
    const HWND close = static_cast<HWND>(frame->buttonClose()->GetHWND());
    PostMessageW(static_cast<HWND>(frame->GetHWND()), WM_CLOSE, 0, 0);
    PostMessageW(close, BM_CLICK, 0, 0);
    PostMessageW(close, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(close, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}
#else
// An event queued for the window from another thread, as the library's own threads queue them.
class PendingEventProbe {
public:
    explicit PendingEventProbe(TestFrame* frame) : frame_(frame) {
        frame_->Bind(wxEVT_THREAD, &PendingEventProbe::OnProbe, this, kProbeId);
    }
    ~PendingEventProbe() {
        frame_->Unbind(wxEVT_THREAD, &PendingEventProbe::OnProbe, this, kProbeId);
    }

    bool AnswersInTime() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int number = ++posted_;
        wxQueueEvent(frame_, new wxThreadEvent(wxEVT_THREAD, kProbeId));
        return handled_changed_.wait_for(lock, kPatience, [&] { return handled_ >= number; });
    }

private:
    static constexpr int kProbeId = 4711;
    void OnProbe(wxThreadEvent&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handled_;
        handled_changed_.notify_all();
    }

    TestFrame* frame_;
    std::mutex mutex_;
    std::condition_variable handled_changed_;
    int posted_ = 0;
    int handled_ = 0;
};

// The window manager's close request and a press of Close, as the library delivers them.
void TryToClose(TestFrame* frame) {
    auto* close = new wxCloseEvent(wxEVT_CLOSE_WINDOW, frame->GetId());
    close->SetEventObject(frame);
    close->SetCanVeto(true);
    wxQueueEvent(frame, close);
    auto* press = new wxCommandEvent(wxEVT_BUTTON, frame->buttonClose()->GetId());
    press->SetEventObject(frame->buttonClose());
    wxQueueEvent(frame->buttonClose(), press);
}
#endif

// A window on the screen, set to send the Ora image at path to the server at port.
TestFrame* ShowWindowFor(const std::string& path, uint16_t port) {
    TestFrame* frame = new TestFrame;
    frame->Show();
    frame->filePicker()->SetPath(wxString::FromUTF8(path));
    frame->textIP()->SetValue(wxString::Format("127.0.0.1:%u", port));
    frame->choiceDevice()->SetSelection(1);
    return frame;
}

// Probes the window from another thread, as the system does, every 300 ms from the moment
// started() holds until over() holds; optionally tries to close it at the first probe.
class WindowProber {
public:
    WindowProber(TestFrame* frame, std::function<bool()> started, std::function<bool()> over,
                 bool try_to_close)
        : frame_(frame) {
#ifndef __WINDOWS__
        probe_ = std::make_unique<PendingEventProbe>(frame);
#endif
        thread_ = std::thread([this, started, over, try_to_close] {
            while (!started() && !over()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            bool tried_to_close = !try_to_close;
            while (!over()) {
                ++probes_.sent;
#ifdef __WINDOWS__
                const bool answered = AnswersInTime(frame_);
                probes_.seen_hung += LooksHung(frame_) ? 1 : 0;
#else
                const bool answered = probe_->AnswersInTime();
#endif
                if (!answered) {
                    ++probes_.unanswered;
                    probes_.late += " " + std::to_string(probes_.sent);
                }
                if (!tried_to_close) {
                    TryToClose(frame_);
                    tried_to_close = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            finished_ = true;
        });
    }
    // Waits for the prober's end; what it saw. Once the upload has ended the window is back in
    // its event loop, and the test stands in for that loop: a probe sent just before the end
    // is answered there, as the system's would be.
    Probes Finish() {
        PumpUntil([this] { return finished_.load(); }, 60000);
        thread_.join();
#ifndef __WINDOWS__
        probe_.reset();
#endif
        return probes_;
    }

private:
    TestFrame* frame_;
#ifndef __WINDOWS__
    std::unique_ptr<PendingEventProbe> probe_;
#endif
    Probes probes_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TEST(ResponsiveUpload, AStalledUploadKeepsAnsweringTheSystemAndRefusesTheOperator) {
    ScopedHome home;
    TempDir dir;
    const auto content = Image(60 * 1024, "KEL-ORA-NX");
    const std::string path = dir.Write("ora.bin", content).u8string();

    std::atomic<bool> stalled{false};
    std::atomic<bool> stall_over{false};
    UploadScript script;
    script.on_data = [&](FakeServer&, uint16_t block, int copy) {
        if (block == kStallBlock && copy == 1) {
            stalled = true;
            std::this_thread::sleep_for(kStall);
            stall_over = true;
            return false;  // the client's repeats of this block, queued meanwhile, go on
        }
        return true;
    };
    FakeServer server;
    UploadOutcome outcome;
    server.Start([&](FakeServer& s) { outcome = ServeUpload(s, script, 1024); });

    TestFrame* frame = ShowWindowFor(path, server.request_port());

    WindowProber prober(
        frame, [&] { return stalled.load(); }, [&] { return stall_over.load(); }, true);
    std::vector<MessageBoxRecord> boxes;
    wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
    const Probes probes = prober.Finish();
    server.Join();

    EXPECT_GE(probes.sent, 4) << "the stall must have been probed several times";
    EXPECT_EQ(probes.unanswered, 0) << "of " << probes.sent << " probes; late:" << probes.late;
    EXPECT_EQ(probes.seen_hung, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Success");
    EXPECT_TRUE(outcome.file == content);
    EXPECT_GE(outcome.copies[kStallBlock], 2) << "the client repeated the stalled block";
    EXPECT_EQ(frame->gauge()->GetValue(), 100);

    // Neither the close request nor the press of Close reached the window during the upload,
    // and none is left to act on afterwards.
    DeleteClosedWindows();
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    EXPECT_NE(wxTopLevelWindows.Find(frame), nullptr);
    frame->Destroy();
    DeleteClosedWindows();
}

// A device 40 ms away that answers every block: no wait runs out, and one percent of a 16 MiB
// image takes 164 blocks, 6.5 s, longer than Windows waits before it calls a window hung. The
// window must answer the system all the same. After 150 blocks (6 s at the least) the device
// ends the upload with an ERROR, so the test does not wait for the whole image.
TEST(ResponsiveUpload, ASlowLinkKeepsAnsweringTheSystemWhileThePercentStandsStill) {
    constexpr int kBlocksServed = 150;
    constexpr uint16_t kEndCode = 3;
    ScopedHome home;
    TempDir dir;
    const std::string path = dir.Write("ora.bin", Image(16 << 20, "KEL-ORA-NX")).u8string();

    std::atomic<int> answered{0};
    std::atomic<bool> over{false};
    UploadScript script;
    script.on_data = [&](FakeServer& s, uint16_t block, int copy) {
        if (block > kBlocksServed) {
            if (copy == 1) {
                s.Send(ErrorPacket(kEndCode, "enough"));
                over = true;
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ++answered;
        return true;
    };
    FakeServer server;
    server.Start([&](FakeServer& s) { ServeUpload(s, script, 1024); });

    TestFrame* frame = ShowWindowFor(path, server.request_port());

    WindowProber prober(
        frame, [&] { return answered > 0; }, [&] { return over.load(); }, false);
    std::vector<MessageBoxRecord> boxes;
    wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
    over = true;  // whatever ended the upload
    const Probes probes = prober.Finish();
    server.Join();

    EXPECT_EQ(answered, kBlocksServed) << "every block was answered after 40 ms";
    EXPECT_EQ(frame->gauge()->GetValue(), 0) << "the percent must stand still throughout";
    EXPECT_GE(probes.sent, 10);
    EXPECT_EQ(probes.unanswered, 0) << "of " << probes.sent << " probes; late:" << probes.late;
    EXPECT_EQ(probes.seen_hung, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Firmware update failed with error code 3.");
    frame->Destroy();
    DeleteClosedWindows();
}

}  // namespace
