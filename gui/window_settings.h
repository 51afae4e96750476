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
// was written, writes the per-user file back as it is destroyed.
std::unique_ptr<wxFileConfig> OpenSettingsStore();

// Missing keys read as empty strings. Environment variables in the values are expanded.
WindowSettings LoadWindowSettings();

// Writes the three keys over whatever the per-user file holds, keeping its other entries.
// A file with errors is first copied to the same name with ".bak" added; one that cannot be
// read at all is left alone. Every problem is reported through the library's log.
void SaveWindowSettings(const WindowSettings& settings);
