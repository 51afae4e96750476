#include "window_settings.h"

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

const wxChar kSettingsKeyFile[] = wxT("File");
const wxChar kSettingsKeyAddress[] = wxT("IP-address");
const wxChar kSettingsKeyDevice[] = wxT("Device");

namespace {

const wxChar kAppName[] = wxT("Vennic");
const wxChar kVendorName[] = wxT("Halvorn");

// Counts the errors the library logs while it is active, and passes every message on.
class LoggedErrorCounter : public wxLog {
public:
    // GetActiveTarget first: it creates the usual target if none exists yet, so the messages
    // counted here still reach the operator.
    LoggedErrorCounter() : m_previous(wxLog::GetActiveTarget()) { wxLog::SetActiveTarget(this); }
    ~LoggedErrorCounter() override { wxLog::SetActiveTarget(m_previous); }

    int errors() const { return m_errors; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message,
                     const wxLogRecordInfo& info) override {
        if (level <= wxLOG_Error) {
            ++m_errors;
        }
        if (m_previous != nullptr) {
            m_previous->LogRecord(level, message, info);
        }
    }

private:
    wxLog* m_previous;
    int m_errors = 0;
};

// The library expands $NAME and (on Windows) %NAME% in every value it reads, and takes a
// backslash before either sign as an escape. A path the operator picked must come back as it
// was, so "C:\fw\%x%\a.bin" and "C:\$fw\a.bin" are written with those signs escaped; a value
// written by hand still has its variables expanded.
wxString ProtectedFromExpansion(const wxString& value) {
    wxString out;
    out.reserve(value.length());
    for (const wxUniChar c : value) {
        if (c == wxT('%') || c == wxT('$')) {
            out += wxT('\\');
        }
        out += c;
    }
    return out;
}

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
    std::unique_ptr<wxFileConfig> store;
    int errors = 0;
    {
        LoggedErrorCounter counter;
        store = OpenSettingsStore();
        errors = counter.errors();
    }
    if (errors > 0 && wxFileName::FileExists(localFile)) {
        // The library drops the lines it could not parse when it writes the file back, so the
        // file as it was is kept next to it first; a file that cannot even be read is left
        // alone, since writing would replace its content with just these three keys.
        const wxString backup = localFile + wxT(".bak");
        if (!wxFile::Access(localFile, wxFile::read) || !wxCopyFile(localFile, backup, true)) {
            store->DisableAutoSave();
            wxLogError(wxT("Settings not saved, to keep '%s' as it is."), localFile);
            return;
        }
        wxLogWarning(wxT("'%s' had errors; its previous content is kept in '%s'."), localFile,
                     backup);
    }
    store->Write(kSettingsKeyFile, ProtectedFromExpansion(settings.file));
    store->Write(kSettingsKeyAddress, ProtectedFromExpansion(settings.address));
    if (!settings.device.empty()) {
        store->Write(kSettingsKeyDevice, ProtectedFromExpansion(settings.device));
    }
}
