#include <clocale>

#include "Platform.h"
#include "uAbout.h"
#include "uApplication.h"
#include "uCopy.h"
#include "uLogWindow.h"
#include "uMain.h"
#include "uSettingsWindow.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    TApplication app(argc, argv);

    // Arguments are made absolute against the folder the program was started
    // in, before anything changes the current directory.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(platform::ResolveAgainst(platform::CurrentDir(), argv[i]));

    TfrmMain frmMain(arguments);
    TfrmCopyFiles frmCopyFiles(&frmMain);
    TfrmLog frmLog(&frmMain);
    TfrmAbout frmAbout(&frmMain);
    TfrmSettings frmSettings(&frmMain);
    frmMain.SetWindows(&frmCopyFiles, &frmLog, &frmAbout, &frmSettings);
    frmMain.show();
    return app.exec();
}
