#pragma once
#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/run/uConsole.h"
#include "core/run/uFillRun.h"
#include "core/run/uProgram.h"

namespace platform {
class TMountWatch;
}
class QAction;
class QDialog;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QShortcut;
class QTimer;
class TAudioFile;
class TAudioFiles;
class TCoreObjects;
class TFileListModel;
class TListCommands;
class TLog;
class TSettings;
class TTarget;
class TfrmCopyFiles;
class TfrmLog;
class TfrmAbout;
class TfrmSettings;

// How the program body wants an unattended run (two arguments) made: the
// run's own options, and how the window shows it.
struct TRunOptions {
    TFillOptions Fill;
    // Every log line also goes to standard output as it is added.
    bool EchoToStdout = false;
    // No window to watch (offscreen platform): start without the pause.
    bool StartAtOnce = false;
};

// The main window. It shows the core's state and routes the user's commands
// to the objects that carry them out: the fill, the copy and the refresh go
// through the one TFillRun the window hosts, in the program's life that
// TProgramRun gives both programs.
class TfrmMain : public QMainWindow, private IFillObserver {
    Q_OBJECT
public:
    // The window over the program's core objects, which outlive it.
    // `arguments` are the command-line arguments after the program's own
    // path and its options, made absolute, as the bytes they are. Makes no
    // call to the file system; Start does the first.
    TfrmMain(TCoreObjects& core, std::vector<std::string> arguments, const TRunOptions& options = {},
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The other four windows, created after this one by the program body.
    void SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings);
    // Logs the start and takes up the command line: one argument is loaded,
    // two start the unattended run from the timer, more are logged.
    void Start();

    TAudioFiles& GetAudioFiles();
    TLog& GetLog();
    TTarget& GetTarget();
    TSettings& GetSettings();
    // The copy window is made for an unattended run from the start.
    bool IsUnattendedProgram() const;
    // An unattended run has begun.
    bool IsUnattended() const { return FillRun.HasRun(); }

    // A stop signal: the unattended run stops before its next file, as Abort
    // does, and the program then ends with 128 + `signal`.
    void RequestStop(int signal);
    // The program's exit status: 0 for the window; an unattended run's own
    // (FillExitStatus).
    int ExitStatus() const;

    // --- keeping the view in step with the model
    void RefreshFileList();
    void UpdateStatus();
    void SetBusy(bool value);
    void EnableListCommands(bool value);
    void ClearAll();

    // --- file commands
    void OpenPlaylist();
    // Where the file and folder dialogs start: the folder last used (a load
    // or a dialog makes it current), at first the Music folder, else home.
    QString DialogFolder() const;
    void OpenDirectory();
    void SavePlaylistAs();
    void SelectTarget();
    void CopyCheckedFiles();
    void RefreshTarget();

    // Loads dropped files and folders (raw path bytes) in the given order:
    // a folder as Open Directory does, an audio file the filter takes as a
    // playlist entry, anything else as a playlist.
    void DropFiles(const std::vector<std::string>& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Every secondary window is shown through here; tests replace it so a
    // modal window does not block them.
    virtual void ShowModal(QDialog* dialog);

private:
    // What to show again after a menu command.
    enum class TAfter { Nothing, Status, Rows, RowsAndStatus };
    struct TMenuItem;
    class TWindowLoad;

    // The window's parts, built in this order by BuildWindow.
    void BuildWindow();
    void BuildList();
    void BuildStatusBar();
    // The timers, and the watch on the mounts that keeps the free space shown.
    void BuildWatches();
    void BuildMenus();
    // Each menu from its table; the Edit menu's items go to the popup too.
    void BuildFileMenu(QMenu* mmFile);
    void BuildEditMenu(QMenu* mmEdit);
    void BuildWindowMenu(QMenu* mmWindow);
    QAction* AddAction(QMenu* menu, const char* name, const TMenuItem& item);
    void RunCommand(const TMenuItem& item);
    void FormClose();

    // Row `row`'s check box was toggled by the user.
    void cblAudioFilesClickCheck(int row, bool value);
    void ShowPopup(const QPoint& pos);
    void ClosePlaylist();
    // A load of the window's own runs: it hears the user, and nothing else
    // may touch the list until it is over.
    void BeginLoad();
    void EndLoad();
    // Esc or the Stop button: the load ends before its next entry.
    void StopLoad();
    // The fill commands: ask for a target first when none is set.
    template <class Fill>
    void CheckToFill(Fill fill);
    // A change of check marks the user asked for: the rows it touches lose
    // the reason a fill left them out for.
    template <class Change>
    void CheckedByHand(Change change, bool selectedOnly = false);
    void ShowSettings();
    void ShowLog();
    void ShowAbout();
    // The unattended run, hosted here.
    void tmrStartUnattendedModeTimer();
    // Files were added to the list (or the profile may have changed): a
    // profile that converts has them read, and the status bar follows.
    void ListLoaded();
    // What was read since, into the rows and the status bar.
    void tmrReadingTimer();
    void ShowReading(std::size_t done, std::size_t total);
    // A row's right-hand part.
    QString LandingText(const TAudioFile& file) const;
    // Why the last fill left the row out; empty: taken, or not decided.
    QString LeftOutText(const TAudioFile& file) const;

    // The window as the run's host sees it: TBusy takes it.
    IFillObserver& Host() { return *this; }
    // What the run asks of the window.
    void LogLine(const std::string& line) override;
    void Busy(bool value) override { SetBusy(value); }
    // The count of a long load, shown as it grows.
    void Loading(int added) override;
    bool LoadStopRequested() override;
    void ListChanged() override;
    void StatusChanged() override { LookAtTarget(); }
    void LookAtTarget();
    void AskForTarget() override { SelectTarget(); }
    bool ConfirmRefresh(int files) override;
    void HostCopy(const THostedCopy& copy) override;
    bool Waiting(std::size_t done, std::size_t total) override;

    TCoreObjects& Core;
    std::vector<std::string> Arguments;
    TRunOptions Options;
    // An unattended run's lines on standard output too.
    TStdoutEcho Echo;
    // The program's life around its one fill run, as without a window.
    TProgramRun Program;
    TFillRun& FillRun;
    // The save dialog proposes the file chosen last.
    std::string SaveFileName;

    QListView* cblAudioFiles = nullptr;
    TFileListModel* FileListModel = nullptr;
    std::unique_ptr<TListCommands> ListEdits;
    QLabel* sbPanels[4] = {};
    QLabel* sbReading = nullptr;
    QLabel* sbUnit = nullptr;  // the files the unit sees, where the profile limits them
    QTimer* tmrReading = nullptr;
    // A fill waits for files to be read: the window takes no commands.
    bool WaitingForFiles = false;
    bool CloseWhileWaiting = false;
    // A load of the window's own is under way; Esc or Stop asked to end it;
    // the window was closed meanwhile.
    bool LoadRunning = false;
    bool LoadStopAsked = false;
    bool CloseAfterLoad = false;
    std::chrono::steady_clock::time_point NextLoadEvents{};
    QPushButton* btnStopLoad = nullptr;
    QShortcut* scStopLoad = nullptr;
    QPointer<QWidget> FocusBeforeLoad;
    QMenu* pmSelection = nullptr;
    QTimer* tmrStartUnattendedMode = nullptr;
    std::vector<QAction*> ListCommands;
    std::unique_ptr<platform::TMountWatch> MountWatch;

    TfrmCopyFiles* frmCopyFiles = nullptr;
    TfrmLog* frmLog = nullptr;
    TfrmAbout* frmAbout = nullptr;
    TfrmSettings* frmSettings = nullptr;
};
