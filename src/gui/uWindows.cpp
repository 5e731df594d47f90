/*
 * Creates the four secondary windows with the main window as parent, which therefore deletes them,
 * and hands it the same pointers the caller gets back.
 */
#include "gui/uWindows.h"

#include "gui/uAbout.h"
#include "gui/uCopyWindow.h"
#include "gui/uLogWindow.h"
#include "gui/uMain.h"
#include "gui/uSettingsWindow.h"

TWindows BuildWindows(TfrmMain& main) {
    TWindows windows;
    windows.CopyFiles = new TfrmCopyFiles(&main, main.IsUnattendedProgram());
    windows.Log = new TfrmLog(&main);
    windows.About = new TfrmAbout(&main);
    windows.Settings = new TfrmSettings(&main);
    main.SetWindows(windows.CopyFiles, windows.Log, windows.About, windows.Settings);
    return windows;
}
