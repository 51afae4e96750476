#include "window_settings.h"

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

const wxChar kSettingsKeyFile[] = wxT("File");
const wxChar kSettingsKeyAddress[] = wxT("IP-address");
const wxChar kSettingsKeyDevice[] = wxT("Device");

namespace {

const wxChar kAppName[] = wxT("Vennic");
const wxChar kVendorName[] = wxT("Halvorn");

wxString ReadValue(wxFileConfig& store, const wxChar* key) {
    wxString value;
    store.Read(key, &value);
    return value;
}

}  // namespace

std::unique_ptr<wxFileConfig> OpenSettingsStore() {
    return std::make_unique<wxFileConfig>(kAppName, kVendorName, wxEmptyString, wxEmptyString,
                                          wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                                          wxConvAuto());
}

WindowSettings LoadWindowSettings() {
    std::unique_ptr<wxFileConfig> store = OpenSettingsStore();
    WindowSettings settings;
    settings.file = ReadValue(*store, kSettingsKeyFile);
    settings.address = ReadValue(*store, kSettingsKeyAddress);
    settings.device = ReadValue(*store, kSettingsKeyDevice);
    return settings;
}

void SaveWindowSettings(const WindowSettings& settings) {
    const wxString localFile = wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE);
    if (wxFileName::FileExists(localFile) && !wxFile::Access(localFile, wxFile::read)) {
        wxLogError(wxT("Settings not saved: can't read '%s'."), localFile);
        return;
    }
    std::unique_ptr<wxFileConfig> store = OpenSettingsStore();
    store->Write(kSettingsKeyFile, settings.file);
    store->Write(kSettingsKeyAddress, settings.address);
    if (!settings.device.empty()) {
        store->Write(kSettingsKeyDevice, settings.device);
    }
}
