#pragma once
#include <QDialog>

class TLog;
class TAudioFiles;
class TTarget;

// The copy progress window. Shown modally; it starts the run by itself and
// closes itself when the run ends.
class TfrmCopyFiles : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCopyFiles(QWidget* parent = nullptr);
    void SetLog(TLog* log);
    void SetAudioFiles(TAudioFiles* audioFiles);
    void SetTarget(TTarget* target);
    void SetUnattended(bool value);

private:
    TLog* Log = nullptr;
    TAudioFiles* AudioFiles = nullptr;
    TTarget* Target = nullptr;
    bool Unattended = false;
};
