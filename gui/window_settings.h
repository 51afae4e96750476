// What the window remembers between runs, in the per-user settings file (on Windows
// %APPDATA%\Vennic.ini, elsewhere ~/.Vennic).
#pragma once

#include <memory>

#include <wx/fileconf.h>
#include <wx/string.h>

struct WindowSettings {
    wxString file;     // the firmware file's full path
    wxString address;  // the device address exactly as typed, port included
    wxString device;   // the display name of the chosen model; empty: keep what is stored
};

// The keys, in the order a first close writes them.
extern const wxChar kSettingsKeyFile[];
extern const wxChar kSettingsKeyAddress[];
extern const wxChar kSettingsKeyDevice[];

// A fresh view of the settings files; the library reads them as it is created and, if anything
// was written, writes the per-user file back as it is destroyed. Empty names (the program's
// way) let the library choose the per-user and the machine-wide file.
std::unique_ptr<wxFileConfig> OpenSettingsStore(const wxString& localFile = wxEmptyString,
                                                const wxString& globalFile = wxEmptyString);

// Missing keys read as empty strings. Environment variables in the values are expanded.
WindowSettings LoadWindowSettings();

// Writes the three keys over whatever the per-user file holds, keeping its other entries.
// A file with lines the library cannot read is first copied to the same name with ".bak" added,
// and a warning logged, once for each set of such lines; one that cannot be read at all is left
// alone. Problems are reported through the library's log.
void SaveWindowSettings(const WindowSettings& settings);

// The same with the two files named (empty: the library's choice), so that tests can give the
// machine-wide file a place of their own.
void SaveWindowSettingsIn(const WindowSettings& settings, const wxString& localFile,
                          const wxString& globalFile);
