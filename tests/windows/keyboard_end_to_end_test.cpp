// The real Vennic.exe by keyboard alone, driven from another program as an operator would: Tab
// and Shift+Tab through every control in the order the form shows them, and Enter in the
// address field running the update, whose image arrives at a real in.tftpd byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tftpd_server.h"
#include "window_driver.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kTitle[] = L"Halvorn Firmware Updater";
const DWORD kPatienceMs = 60000;

// The program writes its settings when it closes: the user's own Vennic.ini is put aside for the
// test and brought back after it.
class SettingsAside {
public:
    SettingsAside() {
        wchar_t roaming[MAX_PATH];
        const DWORD length = GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH);
        file_ = fs::path(std::wstring(roaming, length)) / L"Vennic.ini";
        aside_ = file_;
        aside_ += L".keyboard-test";
        std::error_code ignored;
        fs::rename(file_, aside_, ignored);
    }
    ~SettingsAside() {
        std::error_code ignored;
        fs::remove(file_, ignored);
        fs::rename(aside_, file_, ignored);
    }

private:
    fs::path file_;
    fs::path aside_;
};

// The form's controls as another program finds them: by class, text and place.
struct FormControls {
    HWND file = nullptr;
    HWND browse = nullptr;
    HWND address = nullptr;
    HWND model = nullptr;
    HWND update = nullptr;
    HWND close = nullptr;
};

FormControls FindControls(HWND window) {
    FormControls form;
    std::vector<ChildWindow> edits;
    for (const ChildWindow& c : ChildWindows(window)) {
        if (c.class_name == L"Edit") {
            edits.push_back(c);
        } else if (c.class_name == L"ComboBox") {
            form.model = c.handle;
        } else if (c.class_name == L"Button" && c.text == L"Browse") {
            form.browse = c.handle;
        } else if (c.class_name == L"Button" && c.text == L"Update") {
            form.update = c.handle;
        } else if (c.class_name == L"Button" && c.text == L"Close") {
            form.close = c.handle;
        }
    }
    // The file field lies above the address field.
    std::sort(edits.begin(), edits.end(),
              [](const ChildWindow& a, const ChildWindow& b) { return a.rect.top < b.rect.top; });
    if (edits.size() == 2) {
        form.file = edits[0].handle;
        form.address = edits[1].handle;
    }
    return form;
}

class KeyboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.StartAlone(WinePath(VENNIC_EXE)));
        window_ = program_.WaitForWindow(kTitle, kPatienceMs);
        ASSERT_NE(window_, nullptr) << "the window never showed";
        form_ = FindControls(window_);
        names_ = {{form_.file, "file field"}, {form_.browse, "Browse"}, {form_.address, "address"},
                  {form_.model, "model"},     {form_.update, "Update"}, {form_.close, "Close"}};
        for (const auto& [handle, name] : names_) {
            ASSERT_NE(handle, nullptr) << name << " not found";
        }
        ASSERT_TRUE(BringToFront(window_)) << "keys go to the foreground window only";
    }
    void TearDown() override {
        if (window_ != nullptr) {
            EXPECT_EQ(program_.CloseAndWait(window_, kPatienceMs), 0);
        }
    }

    std::string Focused() const {
        const HWND focus = FocusedWindow(window_);
        const auto found = names_.find(focus);
        return found != names_.end() ? found->second
                                     : (focus == nullptr ? "nothing" : "another window");
    }

    // Waits until the focus is on the named control; returns where it is.
    std::string WaitForFocus(const std::string& name) {
        for (int i = 0; i < 100 && Focused() != name; ++i) {
            Sleep(20);
        }
        return Focused();
    }

    SettingsAside settings_;
    WindowProgram program_;
    HWND window_ = nullptr;
    FormControls form_;
    std::map<HWND, std::string> names_;
};

TEST_F(KeyboardEndToEnd, TabAndShiftTabVisitEveryControlInFormOrderAndEnterUpdates) {
    const std::vector<std::string> stops = {"file field", "Browse", "address",
                                            "model",      "Update", "Close"};
    // The window opens with the focus where the operator starts: the file field.
    ASSERT_EQ(WaitForFocus("file field"), "file field");
    for (size_t i = 1; i <= stops.size(); ++i) {
        PressKey(VK_TAB);
        const std::string& expected = stops[i % stops.size()];
        EXPECT_EQ(WaitForFocus(expected), expected) << "Tab number " << i;
    }
    for (size_t i = 1; i <= stops.size(); ++i) {
        PressKey(VK_TAB, true);
        const std::string& expected = stops[(stops.size() - i) % stops.size()];
        EXPECT_EQ(WaitForFocus(expected), expected) << "Shift+Tab number " << i;
    }

    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << "no in.tftpd for this run (cmake/wine-gui-run starts one)";
    }
    TempDir dir;
    std::vector<unsigned char> content = PatternBytes(200000);
    const std::string signature = "KEL-VARUNA-NX";  // the model the window starts with
    std::copy(signature.begin(), signature.end(), content.begin() + 1234);
    const std::wstring image = dir.Write("varuna.bin", content).wstring();
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(server.port());
    // What an operator pastes into the two fields.
    SendMessageW(form_.file, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(image.c_str()));
    SendMessageW(form_.address, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(address.c_str()));
    PressKey(VK_TAB);
    PressKey(VK_TAB);
    ASSERT_EQ(WaitForFocus("address"), "address");
    PressKey(VK_RETURN);

    const HWND box = WaitForMessageBox(window_, kPatienceMs);
    ASSERT_NE(box, nullptr) << "Enter in the address field started no update";
    EXPECT_EQ(Utf8(MessageBoxText(box)), "Firmware updated.");
    EXPECT_TRUE(PressDialogButton(box, L"OK"));
    EXPECT_TRUE(ReadAll(server.folder() / signature) == content);
}

}  // namespace
