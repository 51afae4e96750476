#include "app_frame.h"

#include <vector>

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include "device_models.h"
#include "logo_png.h"

wxBitmap& GetLogoBitmap() {
    static wxMemoryInputStream stream(kLogoPng, kLogoPngSize);
    static wxImage image(stream, wxBITMAP_TYPE_PNG, -1);
    static wxBitmap bitmap(image, -1, 1.0);
    return bitmap;
}

namespace {

// The logo at the size a screen's scale asks for. At 100 %, 150 % and 200 % it is a drawing of
// its own; at any other scale the next larger drawing (the largest one above 200 %) is resized
// with smoothing, never a small picture blown up pixel by pixel.
class ScaledLogo : public wxBitmapBundleImpl {
public:
    wxSize GetDefaultSize() const override { return GetLogoBitmap().GetSize(); }

    wxSize GetPreferredBitmapSizeAtScale(double scale) const override {
        const wxSize size = GetDefaultSize();
        return wxSize(wxRound(size.x * scale), wxRound(size.y * scale));
    }

    wxBitmap GetBitmap(const wxSize& size) override {
        if (size == GetDefaultSize()) {
            return GetLogoBitmap();
        }
        if (m_drawings.empty()) {
            m_drawings.push_back(Decode(kLogoPng150, kLogoPng150Size));
            m_drawings.push_back(Decode(kLogoPng200, kLogoPng200Size));
        }
        for (const wxBitmap& bitmap : m_resized) {
            if (bitmap.GetSize() == size) {
                return bitmap;
            }
        }
        // The smallest drawing at least as large as the size asked for, else the largest.
        const wxImage* source = &m_drawings.back();
        for (const wxImage& drawing : m_drawings) {
            if (drawing.GetWidth() >= size.x && drawing.GetHeight() >= size.y) {
                source = &drawing;
                break;
            }
        }
        const bool drawnAtThisSize = source->GetSize() == size;
        m_resized.push_back(wxBitmap(
            drawnAtThisSize ? *source : source->Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH)));
        return m_resized.back();
    }

private:
    static wxImage Decode(const unsigned char* png, size_t size) {
        wxMemoryInputStream stream(png, size);
        return wxImage(stream, wxBITMAP_TYPE_PNG);
    }

    std::vector<wxImage> m_drawings;  // at 150 % and 200 %, decoded when first needed
    std::vector<wxBitmap> m_resized;  // every size handed out so far
};

}  // namespace

wxBitmapBundle GetLogoBundle() {
    return wxBitmapBundle::FromImpl(new ScaledLogo);
}

AppFrame::AppFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetBackgroundColour(wxColour(224, 224, 224));
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_panel->SetBackgroundColour(wxColour(224, 224, 224));

    // Lengths are given at 96 DPI and grow with the screen's scale, as the fonts and the logo do.
    const int border = FromDIP(5);
    wxBoxSizer* mainColumn = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* bannerRow = new wxBoxSizer(wxHORIZONTAL);

    // The banner's grey shows through the transparent parts of the logo.
    m_bitmapLogo =
        new wxStaticBitmap(m_panel, wxID_ANY, GetLogoBundle(), wxDefaultPosition, wxDefaultSize, 0);
    m_bitmapLogo->SetBackgroundColour(wxColour(64, 64, 64));
    bannerRow->Add(m_bitmapLogo, 0, 0, border);

    m_staticTitle = new wxStaticText(m_panel, wxID_ANY, wxT(" Firmware\n Updater"),
                                     wxDefaultPosition, wxDefaultSize, 0);
    m_staticTitle->Wrap(-1);
    m_staticTitle->SetFont(wxFont(40, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL,
                                  false, wxEmptyString));
    m_staticTitle->SetForegroundColour(wxColour(255, 255, 255));
    m_staticTitle->SetBackgroundColour(wxColour(64, 64, 64));
    bannerRow->Add(m_staticTitle, 1, wxEXPAND, border);

    mainColumn->Add(bannerRow, 1, wxEXPAND, border);

    wxFlexGridSizer* fieldGrid = new wxFlexGridSizer(0, 2, 0, 0);
    fieldGrid->AddGrowableCol(1);
    fieldGrid->SetFlexibleDirection(wxBOTH);
    fieldGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    fieldGrid->Add(0, FromDIP(10), 1, wxEXPAND, border);
    fieldGrid->Add(0, FromDIP(10), 1, wxEXPAND, border);

    m_staticFile =
        new wxStaticText(m_panel, wxID_ANY, wxT("Filename"), wxDefaultPosition, wxDefaultSize, 0);
    m_staticFile->Wrap(-1);
    fieldGrid->Add(m_staticFile, 0, wxALL, border);

    m_filePicker = new wxFilePickerCtrl(m_panel, wxID_ANY, wxEmptyString, wxT("Select a file"),
                                        wxT("*.bin"), wxDefaultPosition, wxDefaultSize,
                                        wxFLP_USE_TEXTCTRL | wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
    fieldGrid->Add(m_filePicker, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);

    m_staticIP =
        new wxStaticText(m_panel, wxID_ANY, wxT("IP address"), wxDefaultPosition, wxDefaultSize, 0);
    m_staticIP->Wrap(-1);
    fieldGrid->Add(m_staticIP, 0, wxALL, border);

    // Not expanded: an address is short, and the field keeps its natural width.
    m_textIP =
        new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    fieldGrid->Add(m_textIP, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);

    m_staticDevice =
        new wxStaticText(m_panel, wxID_ANY, wxT("Device"), wxDefaultPosition, wxDefaultSize, 0);
    m_staticDevice->Wrap(-1);
    fieldGrid->Add(m_staticDevice, 0, wxALL, border);

    // The update finds the model by the item's text, so the items are the table's own names.
    wxArrayString deviceNames;
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        deviceNames.Add(wxString::FromUTF8(kDeviceModels[i].display_name));
    }
    m_choiceDevice =
        new wxChoice(m_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, deviceNames, 0);
    m_choiceDevice->SetSelection(0);
    fieldGrid->Add(m_choiceDevice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);

    fieldGrid->Add(0, 0, 1, wxEXPAND, border);

    m_gauge =
        new wxGauge(m_panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_gauge->SetValue(0);
    fieldGrid->Add(m_gauge, 0, wxEXPAND | wxALL, border);

    mainColumn->Add(fieldGrid, 0, wxEXPAND, border);
    mainColumn->Add(0, 0, 1, wxEXPAND, border);

    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->Add(0, 0, 1, wxEXPAND, border);

    m_buttonUpdate =
        new wxButton(m_panel, wxID_ANY, wxT("Update"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonUpdate, 0, wxALL, border);

    m_buttonClose =
        new wxButton(m_panel, wxID_ANY, wxT("Close"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonClose, 0, wxALL, border);

    mainColumn->Add(buttonRow, 1, wxEXPAND, border);

    m_panel->SetSizer(mainColumn);
    // The panel takes the whole client area, so the form lies out as it would on the frame.
    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(m_panel, 1, wxEXPAND, 0);
    // Not fitted to the sizer: the window keeps the size it was created with.
    SetSizer(frameSizer);
    Layout();
    Centre(wxBOTH);

    // Connected to the virtual handlers, so the main window's overrides receive the events.
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(AppFrame::OnCloseApp));
    m_buttonUpdate->Connect(wxEVT_BUTTON, wxCommandEventHandler(AppFrame::OnUpdate), nullptr, this);
    m_buttonClose->Connect(wxEVT_BUTTON, wxCommandEventHandler(AppFrame::OnClose), nullptr, this);
    // Every key passes here before the focused control sees it.
    Bind(wxEVT_CHAR_HOOK, &AppFrame::OnFormKey, this);
}

void AppFrame::OnFormKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const wxWindow* focus = wxWindow::FindFocus();
    const bool inField = focus != nullptr && (focus == m_textIP || focus == m_filePicker ||
                                              focus == m_filePicker->GetTextCtrl());
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || !inField || event.HasModifiers()) {
        event.Skip();
        return;
    }
    // Queued rather than run here: the update is long and shows a message box, and on Windows
    // this handler runs inside the system's keyboard hook.
    auto* press = new wxCommandEvent(wxEVT_BUTTON, m_buttonUpdate->GetId());
    press->SetEventObject(m_buttonUpdate);
    wxQueueEvent(m_buttonUpdate, press);
}

AppFrame::~AppFrame() = default;
