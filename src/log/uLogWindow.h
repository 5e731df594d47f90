#pragma once
#include <QDialog>

class TLog;

// The log window: the log's lines as they were when it was opened.
class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);
    void SetLog(TLog* log);
    void RefreshLines();

private:
    TLog* Log = nullptr;
};
