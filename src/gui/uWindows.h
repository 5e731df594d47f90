#pragma once
// The program's windows, made as the program body makes them: the main
// window first (by the caller, which may use a window of its own kind),
// then the copy, log, about and settings windows, owned by the main window
// and handed to it.
class TfrmMain;
class TfrmCopyFiles;
class TfrmLog;
class TfrmAbout;
class TfrmSettings;

struct TWindows {
    TfrmCopyFiles* CopyFiles = nullptr;
    TfrmLog* Log = nullptr;
    TfrmAbout* About = nullptr;
    TfrmSettings* Settings = nullptr;
};

TWindows BuildWindows(TfrmMain& main);
