#include "uWindows.h"

#include "uAbout.h"
#include "uCopyWindow.h"
#include "uLogWindow.h"
#include "uMain.h"
#include "uSettingsWindow.h"

TWindows BuildWindows(TfrmMain& main) {
    TWindows windows;
    windows.CopyFiles = new TfrmCopyFiles(&main);
    windows.Log = new TfrmLog(&main);
    windows.About = new TfrmAbout(&main);
    windows.Settings = new TfrmSettings(&main);
    main.SetWindows(windows.CopyFiles, windows.Log, windows.About, windows.Settings);
    return windows;
}
