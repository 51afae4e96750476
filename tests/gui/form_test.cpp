// The window as the program starts it, and the form it is built on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>

#include "app_frame.h"
#include "gui_test_environment.h"
#include "logo_png.h"
#include "updater_app.h"

namespace {

// The program's own start, in the same process: the environment ran OnInit with "--help".
TEST(Startup, OnInitShowsTheWindowEmptyOnAFirstStart) {
    EXPECT_TRUE(StartupOnInitResult());
    ASSERT_NE(g_updaterApp, nullptr);
    EXPECT_EQ(g_updaterApp, wxTheApp);
    EXPECT_EQ(g_updaterApp->GetExePath(), wxStandardPaths::Get().GetExecutablePath());
    EXPECT_FALSE(g_updaterApp->GetExePath().empty());
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr);

    auto* frame = dynamic_cast<FWUpdateFrame*>(wxTheApp->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetParent(), nullptr);
    // No settings file in the start-up home: empty fields, the first model.
    // The panel comes first; the library's log dialogs of the start (Wine's netsh may complain)
    // are children of the window too.
    auto* panel = wxDynamicCast(frame->GetChildren()[0], wxPanel);
    ASSERT_NE(panel, nullptr);
    const wxWindowList& controls = panel->GetChildren();
    auto* picker = wxDynamicCast(controls[3], wxFilePickerCtrl);
    auto* address = wxDynamicCast(controls[5], wxTextCtrl);
    auto* device = wxDynamicCast(controls[7], wxChoice);
    ASSERT_TRUE(picker && address && device);
    EXPECT_EQ(picker->GetPath(), "");
    EXPECT_EQ(address->GetValue(), "");
    EXPECT_EQ(device->GetStringSelection(), "Kel Varuna NX");
    EXPECT_FALSE(std::filesystem::exists(StartupSettingsFile()));
}

TEST(Form, ControlsInOrderWithTheirTextsAndStartingValues) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    // One panel fills the frame and holds the controls, in the order the form shows them.
    ASSERT_EQ(frame->GetChildren().size(), 1u);
    auto* panel = wxDynamicCast(frame->GetChildren()[0], wxPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour(224, 224, 224));
    const wxWindowList& children = panel->GetChildren();
    ASSERT_EQ(children.size(), 11u);

    auto* logo = wxDynamicCast(children[0], wxStaticBitmap);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->GetBitmap().GetWidth(), 132);
    EXPECT_EQ(logo->GetBitmap().GetHeight(), 138);
    EXPECT_TRUE(logo->GetBitmap().HasAlpha());
    EXPECT_EQ(logo->GetBackgroundColour(), wxColour(64, 64, 64));

    auto* title = wxDynamicCast(children[1], wxStaticText);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetLabel(), " Firmware\n Updater");
    EXPECT_EQ(title->GetFont().GetPointSize(), 40);
    EXPECT_EQ(title->GetFont().GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(title->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(title->GetForegroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(title->GetBackgroundColour(), wxColour(64, 64, 64));

    const char* labels[] = {"Filename", "IP address", "Device"};
    for (int i = 0; i < 3; ++i) {
        auto* label = wxDynamicCast(children[2 + 2 * i], wxStaticText);
        ASSERT_NE(label, nullptr) << labels[i];
        EXPECT_EQ(label->GetLabel(), labels[i]);
    }
    EXPECT_EQ(children[3], frame->filePicker());
    EXPECT_EQ(children[5], frame->textIP());
    EXPECT_EQ(children[7], frame->choiceDevice());
    EXPECT_EQ(children[8], frame->gauge());
    EXPECT_EQ(children[9], frame->buttonUpdate());
    EXPECT_EQ(children[10], frame->buttonClose());

    EXPECT_EQ(frame->filePicker()->GetWindowStyleFlag() &
                  (wxFLP_USE_TEXTCTRL | wxFLP_OPEN | wxFLP_FILE_MUST_EXIST),
              wxFLP_USE_TEXTCTRL | wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
    ASSERT_EQ(frame->choiceDevice()->GetCount(), 2u);
    EXPECT_EQ(frame->choiceDevice()->GetString(0), "Kel Varuna NX");
    EXPECT_EQ(frame->choiceDevice()->GetString(1), "Kel Ora NX");
    EXPECT_EQ(frame->choiceDevice()->GetSelection(), 0);
    EXPECT_EQ(frame->gauge()->GetRange(), 100);
    EXPECT_EQ(frame->gauge()->GetValue(), 0);
    EXPECT_EQ(frame->buttonUpdate()->GetLabel(), "Update");
    EXPECT_EQ(frame->buttonClose()->GetLabel(), "Close");

    EXPECT_EQ(frame->GetTitle(), "Halvorn Firmware Updater");
    EXPECT_EQ(frame->GetWindowStyleFlag(), 0x20081E00);
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(frame->GetSize(), wxSize(500, 321));
    EXPECT_EQ(frame->GetBackgroundColour(), wxColour(224, 224, 224));
    frame->Destroy();
    DeleteClosedWindows();
}

// Buttons sit at the bottom right, the banner on top; the address field keeps its width.
TEST(Form, LayoutPutsTheBannerOnTopAndTheButtonsBottomRight) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    frame->Show();
    const wxRect client(wxPoint(0, 0), frame->GetClientSize());
    const wxRect update = frame->buttonUpdate()->GetRect();
    const wxRect close = frame->buttonClose()->GetRect();
    const wxWindow* panel = frame->GetChildren()[0];
    EXPECT_EQ(panel->GetRect(), client) << "the panel fills the frame";
    const wxRect logo = panel->GetChildren()[0]->GetRect();
    EXPECT_EQ(logo.GetTopLeft(), wxPoint(0, 0));
    EXPECT_LT(update.GetRight(), close.GetLeft());
    EXPECT_NEAR(close.GetRight(), client.GetRight() - 5, 1);
    EXPECT_GT(close.GetTop(), frame->gauge()->GetRect().GetBottom());
    EXPECT_LT(frame->textIP()->GetSize().GetWidth(), frame->filePicker()->GetSize().GetWidth());
    EXPECT_EQ(frame->filePicker()->GetRect().GetRight(), frame->gauge()->GetRect().GetRight());
    frame->Destroy();
    DeleteClosedWindows();
}

// A form whose handlers count: the three events reach the derived class's overrides.
class CountingForm : public AppFrame {
public:
    CountingForm()
        : AppFrame(nullptr, wxID_ANY, "t", wxDefaultPosition, wxSize(500, 321),
                   wxDEFAULT_FRAME_STYLE) {}
    void OnCloseApp(wxCloseEvent& event) override {
        ++closes;
        event.Veto();
    }
    void OnUpdate(wxCommandEvent&) override { ++updates; }
    void OnClose(wxCommandEvent&) override { ++close_clicks; }

    void ClickUpdate() { Click(m_buttonUpdate); }
    void ClickClose() { Click(m_buttonClose); }

    int closes = 0;
    int updates = 0;
    int close_clicks = 0;
};

TEST(Form, EventsReachTheOverriddenHandlers) {
    CountingForm* form = new CountingForm;
    form->ClickUpdate();
    form->ClickClose();
    form->ClickClose();
    EXPECT_FALSE(form->Close(false));  // vetoed by the counting handler
    EXPECT_EQ(form->updates, 1);
    EXPECT_EQ(form->close_clicks, 2);
    EXPECT_EQ(form->closes, 1);
    form->Destroy();
    DeleteClosedWindows();
}

TEST(Form, TheLogoIsDecodedOnce) {
    wxBitmap& first = GetLogoBitmap();
    EXPECT_TRUE(first.IsOk());
    EXPECT_EQ(&GetLogoBitmap(), &first);
}

wxImage DecodePng(const unsigned char* png, size_t size) {
    wxMemoryInputStream stream(png, size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

// The same picture: the same alpha everywhere, the same colour wherever it shows. (A bitmap on
// Windows keeps its colours multiplied by alpha, which rounds those of faint pixels.)
bool SamePixels(const wxImage& a, const wxImage& b) {
    if (a.GetSize() != b.GetSize() || !a.HasAlpha() || !b.HasAlpha()) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
    for (size_t i = 0; i < pixels; ++i) {
        if (a.GetAlpha()[i] != b.GetAlpha()[i]) {
            return false;
        }
        for (size_t c = 0; c < 3 && a.GetAlpha()[i] >= 64; ++c) {
            if (std::abs(a.GetData()[i * 3 + c] - b.GetData()[i * 3 + c]) > 4) {
                return false;
            }
        }
    }
    return true;
}

// On a scaled screen the banner shows a logo drawn at that size, never the 100 % one stretched:
// 150 % and 200 % are drawings of their own, other scales are resized from a larger drawing.
TEST(Form, TheLogoAtEveryScaleIsItsOwnDrawingOrResizedFromALargerOne) {
    const wxBitmapBundle logo = GetLogoBundle();
    EXPECT_EQ(logo.GetDefaultSize(), wxSize(132, 138));
    EXPECT_TRUE(logo.GetBitmap(wxSize(132, 138)).IsSameAs(GetLogoBitmap()));
    const struct {
        double scale;
        wxSize size;
        const unsigned char* drawing;  // the PNG shown as it is, or null: resized
        size_t drawing_size;
    } rows[] = {
        {1.25, wxSize(165, 173), nullptr, 0}, {1.5, wxSize(198, 207), kLogoPng150, kLogoPng150Size},
        {1.75, wxSize(231, 242), nullptr, 0}, {2.0, wxSize(264, 276), kLogoPng200, kLogoPng200Size},
        {3.0, wxSize(396, 414), nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scale);
        EXPECT_EQ(logo.GetPreferredBitmapSizeAtScale(row.scale), row.size);
        const wxImage shown = logo.GetBitmap(row.size).ConvertToImage();
        ASSERT_EQ(shown.GetSize(), row.size);
        if (row.drawing != nullptr) {
            EXPECT_TRUE(SamePixels(shown, DecodePng(row.drawing, row.drawing_size)));
        }
        // Resized smoothly: the white strokes keep soft edges instead of hard steps.
        int partly_clear = 0;
        for (int i = 0; i < shown.GetWidth() * shown.GetHeight(); ++i) {
            const unsigned char alpha = shown.GetAlpha()[i];
            partly_clear += alpha > 0 && alpha < 255;
        }
        EXPECT_GT(partly_clear, row.size.x) << "no smooth edges";
    }
}

// The form at the screen's scale, whatever it is; the Windows tests run this at 96, 144 and
// 192 DPI (VENNIC_EXPECT_DPI names the one the screen is set to). The window keeps its 96 DPI
// proportions: every control lies inside it and no text is cut.
TEST(FormAtScreenScale, EveryControlLiesInsideTheWindowAndNoTextIsCut) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    frame->Show();
    if (const char* dpi = std::getenv("VENNIC_EXPECT_DPI")) {
        EXPECT_EQ(frame->GetDPI().y, std::atoi(dpi)) << "the screen is not at the DPI expected";
    }
    EXPECT_EQ(frame->GetSize(), frame->FromDIP(wxSize(500, 321)));
    const wxWindow* panel = frame->GetChildren()[0];
    const wxRect client(wxPoint(0, 0), frame->GetClientSize());
    EXPECT_EQ(panel->GetRect(), client);
    for (wxWindow* control : panel->GetChildren()) {
        const wxString text = control->GetLabel();
        SCOPED_TRACE(wxString(control->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                     text.utf8_string() + "\"");
        const wxRect rect = control->GetRect();
        EXPECT_TRUE(client.Contains(rect))
            << "at " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << " in "
            << client.width << "x" << client.height;
        if (wxDynamicCast(control, wxStaticText) != nullptr ||
            wxDynamicCast(control, wxButton) != nullptr) {
            wxClientDC dc(control);
            dc.SetFont(control->GetFont());
            const wxSize extent = dc.GetMultiLineTextExtent(text);
            EXPECT_LE(extent.x, control->GetClientSize().x) << "text cut at the side";
            EXPECT_LE(extent.y, control->GetClientSize().y) << "text cut at the bottom";
        }
    }
    auto* logo = wxDynamicCast(panel->GetChildren()[0], wxStaticBitmap);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->GetBitmap().GetSize(), frame->FromDIP(wxSize(132, 138)));
    frame->Destroy();
    DeleteClosedWindows();
}

}  // namespace
