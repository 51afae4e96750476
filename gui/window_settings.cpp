#include "window_settings.h"

#include <wx/arrstr.h>
#include <wx/convauto.h>
#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <vector>

const wxChar kSettingsKeyFile[] = wxT("File");
const wxChar kSettingsKeyAddress[] = wxT("IP-address");
const wxChar kSettingsKeyDevice[] = wxT("Device");

namespace {

const wxChar kAppName[] = wxT("Vennic");
const wxChar kVendorName[] = wxT("Halvorn");

// Counts the errors the library logs while it is active. Passes every message on, or, when
// holding, keeps them back for the caller to pass on or drop.
class LoggedErrorCounter : public wxLog {
public:
    // GetActiveTarget first: it creates the usual target if none exists yet, so the messages
    // counted here still reach the operator.
    explicit LoggedErrorCounter(bool hold = false)
        : m_previous(wxLog::GetActiveTarget()), m_hold(hold) {
        wxLog::SetActiveTarget(this);
    }
    ~LoggedErrorCounter() override { wxLog::SetActiveTarget(m_previous); }

    int errors() const { return m_errors; }

    // Sends the messages held back that mention the text to the target that was active before.
    void PassOn(const wxString& mention) {
        for (const Held& held : m_held) {
            if (m_previous != nullptr && held.message.Contains(mention)) {
                m_previous->LogRecord(held.level, held.message, held.info);
            }
        }
        m_held.clear();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message,
                     const wxLogRecordInfo& info) override {
        if (level <= wxLOG_Error) {
            ++m_errors;
        }
        if (m_hold) {
            m_held.push_back({level, message, info});
        } else if (m_previous != nullptr) {
            m_previous->LogRecord(level, message, info);
        }
    }

private:
    struct Held {
        wxLogLevel level;
        wxString message;
        wxLogRecordInfo info;
    };
    wxLog* m_previous;
    bool m_hold;
    int m_errors = 0;
    std::vector<Held> m_held;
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

// The lines of a settings text that the library cannot read, found by the library itself: its
// two errors (a group header without its bracket, an entry without "=") concern one line each,
// so a line read alone shows whether it is one of them.
std::vector<wxString> UnreadableLines(const wxString& text) {
    std::vector<wxString> bad;
    const wxArrayString lines = wxSplit(text, wxT('\n'), wxT('\0'));
    for (wxString line : lines) {
        line.Trim(true);  // a CR of a Windows line end
        const wxScopedCharBuffer utf8 = line.utf8_str();
        wxMemoryInputStream stream(utf8.data(), utf8.length());
        LoggedErrorCounter counter(true);  // held and dropped: this is only a probe
        wxFileConfig probe(stream, wxConvUTF8);
        if (counter.errors() > 0) {
            bad.push_back(line);
        }
    }
    return bad;
}

// The unreadable lines of the file at path, or none when it cannot be read.
std::vector<wxString> UnreadableLinesOfFile(const wxString& path) {
    wxFFile file;
    wxString text;
    {
        wxLogNull quiet;  // a missing backup is the usual case, not an error
        if (!wxFileName::FileExists(path) || !file.Open(path, wxT("rb")) ||
            !file.ReadAll(&text, wxConvAuto())) {
            return {};
        }
    }
    return UnreadableLines(text);
}

}  // namespace

std::unique_ptr<wxFileConfig> OpenSettingsStore(const wxString& localFile,
                                                const wxString& globalFile) {
    return std::make_unique<wxFileConfig>(kAppName, kVendorName, localFile, globalFile,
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
    SaveWindowSettingsIn(settings, wxEmptyString, wxEmptyString);
}

void SaveWindowSettingsIn(const WindowSettings& settings, const wxString& localFile,
                          const wxString& globalFile) {
    const wxString localPath =
        localFile.empty() ? wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE)
                          : localFile;
    if (wxFileName::FileExists(localPath) && !wxFile::Access(localPath, wxFile::read)) {
        // Writing would replace a content that could not be read with just these three keys.
        wxLogError(wxT("Settings not saved, to keep '%s' as it is."), localPath);
        return;
    }
    std::unique_ptr<wxFileConfig> store;
    bool newUnreadableLines = false;
    {
        // What the library says while reading the files again was said when the window
        // started; only news about the user's own file is passed on below.
        LoggedErrorCounter counter(true);
        store = OpenSettingsStore(localFile, globalFile);
        const std::vector<wxString> unreadable = UnreadableLinesOfFile(localPath);
        // The library keeps the lines it cannot read when it writes the file back, so they are
        // there again at the next close: the file is backed up, and the operator told, only
        // when its unreadable lines are not those of the backup already made. Errors in the
        // machine-wide file are that file's own: the program never writes it.
        newUnreadableLines =
            !unreadable.empty() && unreadable != UnreadableLinesOfFile(localPath + wxT(".bak"));
        if (newUnreadableLines) {
            counter.PassOn(localPath);
        }
    }
    if (newUnreadableLines) {
        const wxString backup = localPath + wxT(".bak");
        if (!wxCopyFile(localPath, backup, true)) {
            store->DisableAutoSave();
            wxLogError(wxT("Settings not saved, to keep '%s' as it is."), localPath);
            return;
        }
        wxLogWarning(wxT("'%s' had errors; its previous content is kept in '%s'."), localPath,
                     backup);
    }
    store->Write(kSettingsKeyFile, ProtectedFromExpansion(settings.file));
    store->Write(kSettingsKeyAddress, ProtectedFromExpansion(settings.address));
    if (!settings.device.empty()) {
        store->Write(kSettingsKeyDevice, ProtectedFromExpansion(settings.device));
    }
}
