#pragma once
#include <QDialog>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class TLog;

// The log window: the log's lines as they were when it was opened.
class TfrmLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);
    // Keeps the first log handed in.
    void SetLog(TLog* log);
    // Copies the log's lines into the memo; nothing without a log.
    void RefreshLines();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();

    TLog* Log = nullptr;
    QPlainTextEdit* mmLog = nullptr;
    QFrame* pnlButtonBar = nullptr;
    QFrame* pnlCloseButton = nullptr;
    QPushButton* btnCloseLog = nullptr;
};
