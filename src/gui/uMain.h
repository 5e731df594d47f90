#pragma once
#include <QKeySequence>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"
#include "core/copy/uTarget.h"
#include "core/copy/uTargetLock.h"
#include "core/copy/uTargetRecord.h"

class QAction;
class QDialog;
class QLabel;
class QListView;
class QMenu;
class QTimer;
class TFileListModel;
class TfrmCopyFiles;
class TfrmLog;
class TfrmAbout;
class TfrmSettings;

// How the program body wants an unattended run (two arguments) made.
struct TRunOptions {
    // Log and check as the run would, list what it would copy, copy nothing.
    bool DryRun = false;
    // Remove what the program copied to the target last time, then fill it
    // anew, preferring files that were not there.
    bool Refresh = false;
    // Every log line also goes to standard output as it is added.
    bool EchoToStdout = false;
    // No window to watch (offscreen platform): start without the pause.
    bool StartAtOnce = false;
};

// The main window.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program's own
    // path and its options, made absolute, as the bytes they are.
    explicit TfrmMain(std::vector<std::string> arguments, QWidget* parent = nullptr);
    TfrmMain(std::vector<std::string> arguments, const TRunOptions& options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The other four windows, created after this one by the program body.
    void SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings);

    TAudioFiles& GetAudioFiles() { return *AudioFiles; }
    TLog& GetLog() { return *Log; }
    TTarget& GetTarget() { return *Target; }
    TSettings& GetSettings() { return *Settings; }
    bool IsUnattended() const { return Unattended; }

    // A stop signal: the unattended run stops before its next file, as Abort
    // does, and the program then ends with 128 + `signal`.
    void RequestStop(int signal);
    // The program's exit status: 0 for the window. An unattended run gives
    // 0 when the copy ran and no error line was logged, 1 when the copy ran
    // with error lines, 2 when it could not reach the copy, 128 + the signal
    // when it was stopped.
    int ExitStatus() const;

    // --- keeping the view in step with the model
    void RefreshFileList();
    void UpdateStatus();
    void SetBusy(bool value);
    void EnableListCommands(bool value);
    void ClearAll();

    // --- file commands
    void OpenPlaylist();
    void OpenDirectory();
    void SavePlaylistAs();
    void SelectTarget();
    void CopyCheckedFiles();
    void RefreshTarget();

    // --- commands on the list's selection
    void CheckSelected(bool value);
    void InvertSelection();
    void DeleteSelected();

    // Loads dropped files and folders (raw path bytes) in the given order.
    void DropFiles(const std::vector<std::string>& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Every secondary window is shown through here; tests replace it so a
    // modal window does not block them.
    virtual void ShowModal(QDialog* dialog);

private:
    void BuildWindow();
    void BuildMenus();
    QAction* AddAction(QMenu* menu, const char* name, const char* caption, const QKeySequence& shortcut,
                       void (TfrmMain::*handler)());
    void FormCreate();
    void FormClose();

    // Row `row`'s check box was toggled by the user.
    void cblAudioFilesClickCheck(int row, bool value);
    void ShowPopup(const QPoint& pos);
    std::vector<int> SelectedRows() const;
    void LoadSource(const std::string& path, const TBaseFolder& base);
    // The copy command's checks; false (after logging) when a copy cannot run.
    bool CopyPreChecks();
    // The fill commands: ask for a target first when none is set.
    void CheckToFill(const std::function<void(const TSpace&)>& fill);
    // The space a fill may take: less the room for the target's record when
    // the copy will write one.
    TSpace FillSpace() const;
    bool WritesRecord() const;
    // A refresh up to its copy: removes (or, in a dry run, lists) what the
    // record names, then fills. False when there is nothing to go on with
    // (or the user said No).
    bool PrepareRefresh();

    // File menu
    void mmOpenPlaylistClick();
    void mmOpenDirectoryClick();
    void mmSavePlaylistClick();
    void mmClosePlaylistClick();
    void mmSelectTargetClick();
    void mmCopyCheckedFilesClick();
    void mmRefreshTargetClick();
    void mmExitClick();
    // Edit menu and popup
    void mmSelectAllClick();
    void mmSelectNoneClick();
    void mmInvertSelectionClick();
    void mmCheckAllClick();
    void mmCheckSelectedClick();
    void mmCheckNoneClick();
    void mmCheckFoundClick();
    void mmUncheckSelectedClick();
    void mmInvertCheckedClick();
    void mmCheckMaximalClick();
    void mmCheckMinimalClick();
    void mmCheckRandomClick();
    void mmDeleteSelectedClick();
    void mmSortOnFilenameClick();
    void mmSortOnFilepathClick();
    void mmSortOnFileSizeClick();
    // Window menu
    void mmSettingsClick();
    void mmViewLogClick();
    void mmAboutClick();
    // Unattended run
    void tmrStartUnattendedModeTimer();
    // One step of the run: an error that leaves it is logged, and false.
    template <class Step>
    bool UnattendedStep(Step&& step);
    // Takes the target's lock, removes leftovers of killed runs, sets the
    // target; leaves it unset when another run holds it.
    void SelectUnattendedTarget(const std::string& target);
    void DryRunCopy();
    void StartEcho();
    void LogBoxes();

    std::vector<std::string> Arguments;
    TRunOptions Options;
    TTargetLock TargetLock;
    // The run reached the copy (or the dry run's list).
    bool CopyReached = false;
    // A refresh under way: the record it read, what a dry run would free
    // and the names it would remove.
    bool Refreshing = false;
    std::optional<TRecord> RefreshRecord;
    std::int64_t DryRunFreed = 0;
    std::unordered_set<std::string> DryRunRemoved;
    int StopSignal = 0;
    bool BoxesLogged = false;
    // The log and the settings first: the target and the list are made with
    // them, and go before them.
    std::unique_ptr<TLog> Log;
    std::unique_ptr<TSettings> Settings;
    std::unique_ptr<TTarget> Target;
    std::unique_ptr<TAudioFiles> AudioFiles;
    bool Unattended = false;
    // The save dialog proposes the file chosen last.
    std::string SaveFileName;

    QListView* cblAudioFiles = nullptr;
    TFileListModel* FileListModel = nullptr;
    QLabel* sbPanels[4] = {};
    QMenu* pmSelection = nullptr;
    QTimer* tmrStartUnattendedMode = nullptr;
    std::vector<QAction*> ListCommands;

    TfrmCopyFiles* frmCopyFiles = nullptr;
    TfrmLog* frmLog = nullptr;
    TfrmAbout* frmAbout = nullptr;
    TfrmSettings* frmSettings = nullptr;
};
