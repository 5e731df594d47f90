#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <functional>

#include "core/audio/uConverter.h"
#include "core/copy/uCopyEngine.h"
#include "core/run/uFillRun.h"
#include "core/run/uProgressLine.h"

class QLabel;
class TElidedLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TLog;

// A bar's maximum and value for 64-bit figures: both scaled down alike until
// they fit an int; a maximum of 0 becomes 1 so the bar stays empty rather
// than busy; the value is kept within 0..maximum.
struct TBarFigures {
    int Maximum;
    int Value;
};
TBarFigures BarFigures(std::int64_t position, std::int64_t maximum);

// The copy progress window. It hosts the fill run's copy: shown modally, it
// starts the copy handed in by itself and closes itself when it ends. It
// runs no copy of its own.
class TfrmCopyFiles : public QDialog, private IConvertingObserver {
    Q_OBJECT
public:
    // Rows for songs converting at once; more are counted on one line.
    static constexpr int kSongRows = 8;
    // `unattended`: the program asks nobody; no box is ever shown.
    explicit TfrmCopyFiles(QWidget* parent = nullptr, bool unattended = false);
    void SetLog(TLog* log);
    // The copy the next showing runs, reporting here: a fill run's own, for
    // one showing only. A showing without one copies nothing and says so.
    void SetCopy(THostedCopy copy);

    // The last run's exact figures; the bars show them scaled.
    const TCopyProgress& GetProgress() const { return Progress; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void FormCreate();
    void FormShow();
    void tmrStartCopyTimer();
    void btnAbortClick();
    void EndRun();
    void ShowBars();

    // What the run asks of the window.
    bool AbortRequested() override { return Aborted; }
    void ProcessEvents() override;
    void FileStarted(const TCopyProgress& progress) override;
    void ProgressChanged(const TCopyProgress& progress) override;
    void RunEnded() override;
    void ConversionsChanged(int converted, int toConvert) override;
    void ConvertingNow(const std::vector<TConvertingSong>& songs) override;
    void ShowError(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

    TElidedLabel* lblCopyFile = nullptr;
    QLabel* lblTotalProgress = nullptr;
    // Shown only while a copy converts: songs converted of those to convert.
    QLabel* lblConverted = nullptr;
    QPushButton* btnAbort = nullptr;
    QProgressBar* pbCurrentFile = nullptr;
    QProgressBar* pbAllFiles = nullptr;
    QTimer* tmrStartCopy = nullptr;
    QLabel* lblTimeLeft = nullptr;
    // The songs converting now: a name and a bar each, shown below.
    struct TSongRow {
        TElidedLabel* Name = nullptr;
        QProgressBar* Bar = nullptr;
    };
    std::vector<TSongRow> SongRows;
    QLabel* lblMoreConverting = nullptr;
    void ShowSongRows(int rows);
    TTimeLeft TimeLeft;

    bool Aborted = false;
    bool Finished = false;
    // The run's sources, for the file label's tooltip; set while it runs.
    const TSourceRefs* RunSources = nullptr;
    TLog* Log = nullptr;
    const bool Unattended;
    THostedCopy Copy;
    TCopyProgress Progress;
    static constexpr int kBarIntervalMs = 15;
    QElapsedTimer BarClock;
};
