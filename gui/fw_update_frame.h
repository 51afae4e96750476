// The updater's main window: the form, filled from and saved to the settings, whose Update
// button runs the firmware update and whose gauge follows the upload.
#pragma once

#include <cstdint>

#include "app_frame.h"
#include "tftp.h"

// The window's title; a second start of the program finds the first one's window by it.
extern const char kMainWindowTitle[];

class FWUpdateFrame : public AppFrame {
public:
    explicit FWUpdateFrame(wxWindow* parent);
    ~FWUpdateFrame() override;

    // Handles one event of the running upload; moves the gauge on progress. Returns 0.
    int OnTransferEvent(int event, int value, const char* text);
    // True when the file at path carries the signature's bytes.
    bool CheckFirmwareSignature(const wxString& path, const wxString& signature);
    // Adds the firewall rules that let this executable use UDP, unless a rule of that name
    // exists already. Does nothing where there is no Windows firewall.
    void EnsureFirewallRules(const wxString& ruleName);

protected:
    void OnCloseApp(wxCloseEvent& event) override;
    void OnUpdate(wxCommandEvent& event) override;
    void OnClose(wxCommandEvent& event) override;
};

// The transfer module's callback; user is the FWUpdateFrame that started the upload.
int TransferCallback(int event, int value, const char* text, void* user);

// How long the window waits for the device, and how often it asks again. Tests shorten these.
struct TransferLimits {
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;
    int16_t retries = TFTP_UPDATE_RETRIES;
};
TransferLimits& WindowTransferLimits();
