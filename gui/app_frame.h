// The form of the updater's window: banner, the three inputs, the progress bar and the two
// buttons. It holds no logic; its handlers only pass the event on, and the main window
// overrides them.
//
// The controls sit on a panel that fills the frame: a panel is what moves the focus among its
// children with Tab and Shift+Tab (on Windows a frame does not), in the order they are created,
// which is the order the form shows them. Enter in the file or address field presses Update, as
// Enter does in a dialog; Escape does nothing.
#pragma once

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class AppFrame : public wxFrame {
public:
    AppFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
             const wxSize& size, long style);
    ~AppFrame() override;

protected:
    wxPanel* m_panel;  // holds every control below
    wxStaticBitmap* m_bitmapLogo;
    wxStaticText* m_staticTitle;
    wxStaticText* m_staticFile;
    wxFilePickerCtrl* m_filePicker;
    wxStaticText* m_staticIP;
    wxTextCtrl* m_textIP;
    wxStaticText* m_staticDevice;
    wxChoice* m_choiceDevice;
    wxGauge* m_gauge;
    wxButton* m_buttonUpdate;
    wxButton* m_buttonClose;

    // The frame is asked to close (close box, system menu, Alt+F4, Close()).
    virtual void OnCloseApp(wxCloseEvent& event) { event.Skip(); }
    virtual void OnUpdate(wxCommandEvent& event) { event.Skip(); }
    virtual void OnClose(wxCommandEvent& event) { event.Skip(); }

private:
    // Enter in the file or address field: a press of Update, handled after the key.
    void OnFormKey(wxKeyEvent& event);
};

// The banner logo, decoded from the PNG compiled into the program on the first call; later
// calls return the same bitmap. Needs the PNG image handler to be registered.
wxBitmap& GetLogoBitmap();

// The logo at every screen scale, for the banner: GetLogoBitmap() itself at 100 %, drawings of
// its own at 150 % and 200 %, and smoothly resized ones between and beyond.
wxBitmapBundle GetLogoBundle();
