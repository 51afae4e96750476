#include "fw_update_frame.h"

#include <memory>
#include <string>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "firewall_command_runner.h"
#include "firewall_rules.h"
#include "firmware_update.h"
#include "signature_scan.h"
#include "tftp.h"
#include "updater_app.h"
#include "upload_guard.h"
#include "window_settings.h"

namespace {

// The window's side of the update: its own signature check, and the busy cursor and the guard
// against input, which cover exactly the blocking upload.
class WindowUpdateHooks : public UpdateHooks {
public:
    explicit WindowUpdateHooks(FWUpdateFrame* frame) : m_frame(frame) {}

    bool ContainsSignature(const std::string& path, const std::string& signature) override {
        return m_frame->CheckFirmwareSignature(wxString::FromUTF8(path),
                                               wxString::FromUTF8(signature));
    }
    void BeforeTransfer() override {
        wxBeginBusyCursor(wxHOURGLASS_CURSOR);
        m_guard = std::make_unique<UploadGuard>();
    }
    void AfterTransfer() override {
        m_guard.reset();
        wxEndBusyCursor();
    }

private:
    FWUpdateFrame* m_frame;
    std::unique_ptr<UploadGuard> m_guard;
};

}  // namespace

const char kMainWindowTitle[] = "Halvorn Firmware Updater";

TransferLimits& WindowTransferLimits() {
    static TransferLimits limits;
    return limits;
}

int TransferCallback(int event, int value, const char* text, void* user) {
    return static_cast<FWUpdateFrame*>(user)->OnTransferEvent(event, value, text);
}

FWUpdateFrame::FWUpdateFrame(wxWindow* parent)
    // 500 x 321 at 96 DPI, larger in proportion on a scaled screen.
    : AppFrame(parent, wxID_ANY, wxString::FromUTF8(kMainWindowTitle), wxDefaultPosition,
               wxWindow::FromDIP(wxSize(500, 321), parent),
               wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX |
                   wxMAXIMIZE_BOX) {
    const WindowSettings settings = LoadWindowSettings();
    m_filePicker->SetPath(settings.file);
    m_textIP->SetValue(settings.address);
    // An unknown or missing model falls back to the first one.
    int index = m_choiceDevice->FindString(settings.device, false);
    if (index == wxNOT_FOUND) {
        index = 0;
    }
    m_choiceDevice->SetSelection(index);

    EnsureFirewallRules(wxString::FromUTF8(kFirewallRuleName));
}

FWUpdateFrame::~FWUpdateFrame() = default;

void FWUpdateFrame::OnCloseApp(wxCloseEvent& event) {
    WindowSettings settings;
    settings.file = m_filePicker->GetPath();
    settings.address = m_textIP->GetValue();
    const int idx = m_choiceDevice->GetSelection();
    wxASSERT(idx >= 0 && idx < (int)m_choiceDevice->GetCount());
    if (idx >= 0) {
        settings.device = m_choiceDevice->GetString(idx);
    }
    SaveWindowSettings(settings);
    // Never vetoed: the library closes and destroys the window.
    event.Skip(true);
}

void FWUpdateFrame::OnClose(wxCommandEvent& WXUNUSED(event)) {
    Close(true);
}

void FWUpdateFrame::OnUpdate(wxCommandEvent& WXUNUSED(event)) {
    m_gauge->SetValue(0);

    UpdateRequest request;
    request.firmware_path = m_filePicker->GetPath().utf8_str().data();
    request.address = m_textIP->GetValue().utf8_str().data();
    const int idx = m_choiceDevice->GetSelection();
    wxASSERT(idx >= 0 && idx < (int)m_choiceDevice->GetCount());
    if (idx >= 0) {
        request.device_name = m_choiceDevice->GetString(idx).utf8_str().data();
    }
    request.transfer.timeout_ms = WindowTransferLimits().timeout_ms;
    request.transfer.retries = WindowTransferLimits().retries;
    request.callback = TransferCallback;
    request.user = this;

    WindowUpdateHooks hooks(this);
    const UpdateReport report = RunFirmwareUpdate(request, &hooks);
    // The fields show, and the settings keep, what the update read: a pasted path without its
    // quotes, an address without the blanks around it.
    const wxString usedPath = wxString::FromUTF8(report.used_firmware_path);
    if (usedPath != m_filePicker->GetPath()) {
        m_filePicker->SetPath(usedPath);
    }
    const wxString usedAddress = wxString::FromUTF8(report.used_address);
    if (usedAddress != m_textIP->GetValue()) {
        m_textIP->ChangeValue(usedAddress);
    }
    const long style = wxOK | wxCENTRE | (report.is_error ? wxICON_ERROR : 0);
    wxMessageBox(wxString::FromUTF8(report.text), wxString::FromUTF8(report.caption), style, this);
}

int FWUpdateFrame::OnTransferEvent(int event, int value, const char* WXUNUSED(text)) {
    if (event == TFTP_EVENT_TIMEOUT) {
        // A silent device: the system still hears from the window once per wait.
        UploadGuard::HandleSystemMessages();
        return 0;
    }
    if (event != TFTP_EVENT_PROGRESS) {
        return 0;
    }
    // One event comes per block; repainting for an unchanged value would only slow the upload,
    // but the system still hears from the window on time while the percent stands still.
    if (value < 0 || value > m_gauge->GetRange() || value == m_gauge->GetValue()) {
        UploadGuard::HandleSystemMessagesWhenDue();
        return 0;
    }
    m_gauge->SetValue(value);
    // The event loop does not run during the upload, so the new position is painted here.
    m_gauge->Refresh(true);
    m_gauge->Update();
    Update();
    UploadGuard::HandleSystemMessages();
    return 0;
}

bool FWUpdateFrame::CheckFirmwareSignature(const wxString& path, const wxString& signature) {
    return FileContainsSignature(path.utf8_str().data(), signature.utf8_str().data());
}

void FWUpdateFrame::EnsureFirewallRules(const wxString& ruleName) {
    CommandRunner* runner = FirewallCommandRunner();
    if (runner == nullptr || g_updaterApp == nullptr) {
        return;
    }
    const wxString exePath = g_updaterApp->GetExePath();
    EnsureFirewallRulesWith(*runner, ruleName.utf8_str().data(), exePath.utf8_str().data());
}
