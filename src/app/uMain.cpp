/*
 * Builds the objects behind the main window and ties them together, then writes the log out when
 * the window closes. The constructor does the building through FormCreate, so the log, settings,
 * file list and target exist before SetWindows passes in the other windows.
 */
#include "uMain.h"

#include <QCloseEvent>

#include "Platform.h"
#include "uApplication.h"
#include "uConstants.h"

TfrmMain::TfrmMain(std::vector<std::string> arguments, QWidget* parent)
    : QMainWindow(parent), Arguments(std::move(arguments)) {
    setObjectName("frmMain");
    setWindowTitle(txt::AppTitle);
    resize(636, 492);
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings) {
    // Kept as plain pointers; this class does not delete them.
    frmCopyFiles = copyFiles;
    frmLog = log;
    frmAbout = about;
    frmSettings = settings;
}

void TfrmMain::FormCreate() {
    platform::SeedRngFromClock();
    Unattended = false;
    Target = std::make_unique<TTarget>();
    Log = std::make_unique<TLog>();
    AudioFiles = std::make_unique<TAudioFiles>();
    try {
        Settings = std::make_unique<TSettings>();
    } catch (...) {
        // The program still runs with the default filter in memory.
        Settings = std::make_unique<TSettings>(platform::DataDir() + txt::IniFileName, false);
        ShowCurrentException();
    }
    // Wired only now, since either branch above may have made the settings object.
    Settings->SetLog(Log.get());
    AudioFiles->SetLog(Log.get());
    AudioFiles->SetSettings(Settings.get());
    Target->SetLog(Log.get());
    Log->Add(Arguments.size() == 2 ? txt::StartedUnattended : txt::Started);
}

void TfrmMain::FormClose() {
    // Added before saving, so the saved log includes it.
    Log->Add(txt::Stopped);
    try {
        Log->SaveToFile();
    } catch (...) {
        // Shown, and the program still ends.
        ShowCurrentException();
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    // Reached even if saving failed, so the window still closes.
    event->accept();
}
