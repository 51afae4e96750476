// Process entry of the window program.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include "updater_app.h"

wxIMPLEMENT_APP_NO_MAIN(UpdaterApp);

namespace {

// A failed assertion must never stop an operator in the middle of an update, and debug and
// trace messages are of no use to one.
void PrepareLibrary() {
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
}

}  // namespace

#ifdef __WXMSW__
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, wxCmdLineArgType commandLine,
                              int show) {
    PrepareLibrary();
    return wxEntry(instance, previous, commandLine, show);
}
#else
int main(int argc, char** argv) {
    PrepareLibrary();
    return wxEntry(argc, argv);
}
#endif
