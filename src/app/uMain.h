#pragma once
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "uAudioFiles.h"
#include "uLog.h"
#include "uSettings.h"
#include "uTarget.h"

class TfrmCopyFiles;
class TfrmLog;
class TfrmAbout;
class TfrmSettings;

// The main window.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program's own
    // path, made absolute, as the bytes they are.
    explicit TfrmMain(std::vector<std::string> arguments, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The other four windows, created after this one by the program body.
    void SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings);

    TAudioFiles& GetAudioFiles() { return *AudioFiles; }
    TLog& GetLog() { return *Log; }
    TTarget& GetTarget() { return *Target; }
    TSettings& GetSettings() { return *Settings; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();

    std::vector<std::string> Arguments;
    std::unique_ptr<TAudioFiles> AudioFiles;
    std::unique_ptr<TLog> Log;
    std::unique_ptr<TTarget> Target;
    std::unique_ptr<TSettings> Settings;
    bool Unattended = false;

    TfrmCopyFiles* frmCopyFiles = nullptr;
    TfrmLog* frmLog = nullptr;
    TfrmAbout* frmAbout = nullptr;
    TfrmSettings* frmSettings = nullptr;
};
