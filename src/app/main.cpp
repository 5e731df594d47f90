#include <clocale>
#include <cstdio>
#include <cstring>

#include "Platform.h"
#include "uAbout.h"
#include "uApplication.h"
#include "uConstants.h"
#include "uCopy.h"
#include "uLogWindow.h"
#include "uMain.h"
#include "uSettingsWindow.h"

namespace {
void PrintUsage() {
    std::printf(
        "Usage: trackferry [SOURCE]\n"
        "       trackferry SOURCE TARGET\n"
        "       trackferry --help | --version\n"
        "\n"
        "Fills a folder with audio files from playlists (M3U, PLS, WPL) or folder trees.\n"
        "\n"
        "  SOURCE          a playlist or a folder, loaded into the window's list\n"
        "  SOURCE TARGET   unattended run: load SOURCE, check a random choice of files\n"
        "                  that fits TARGET's free space, copy them, close by itself;\n"
        "                  log.txt records every step\n"
        "  --help          print this help and exit\n"
        "  --version       print the version and exit\n"
        "\n"
        "Trackferry.ini (the accepted extensions) and log.txt live beside the program,\n"
        "or in $XDG_CONFIG_HOME/Trackferry (~/.config/Trackferry) for an installed copy.\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", txt::AppTitle, txt::Version);
        return 0;
    }
    std::setlocale(LC_ALL, "");

    // Arguments are taken as the bytes they are, before Qt could read any of
    // them as its own options, and made absolute against the folder the
    // program was started in, before anything changes the current directory.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(platform::ResolveAgainst(platform::CurrentDir(), argv[i]));
    int qtArgc = 1;
    TApplication app(qtArgc, argv);

    TfrmMain frmMain(arguments);
    TfrmCopyFiles frmCopyFiles(&frmMain);
    TfrmLog frmLog(&frmMain);
    TfrmAbout frmAbout(&frmMain);
    TfrmSettings frmSettings(&frmMain);
    frmMain.SetWindows(&frmCopyFiles, &frmLog, &frmAbout, &frmSettings);
    frmMain.show();
    return app.exec();
}
