#include "gui/uMain.h"

#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <exception>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "gui/uAbout.h"
#include "gui/common/uApplication.h"
#include "gui/uCopyWindow.h"
#include "gui/common/uDialogs.h"
#include "core/copy/uDryRun.h"
#include "gui/uFileListModel.h"
#include "core/copy/uLeftovers.h"
#include "gui/uLogWindow.h"
#include "core/copy/uRefresh.h"
#include "gui/uSettingsWindow.h"
#include "gui/common/uWidgets.h"
#include "resources/uWindowTexts.h"

namespace {

// Runs `body`, then `cleanup`, also when `body` fails (the error goes on).
template <class Body, class Cleanup>
void Protected(Body body, Cleanup cleanup) {
    try {
        body();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// The hourglass for the life of the guard; restored also on errors.
class TBusy {
public:
    explicit TBusy(TfrmMain& window) : Window(window) { Window.SetBusy(true); }
    ~TBusy() { Window.SetBusy(false); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TfrmMain& Window;
};

void ShowException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        ShowCurrentException();
    }
}

// The path's folder part, with a trailing separator, becomes the current
// directory (the dialogs follow it). Returns that folder as the system names
// it: relative playlist entries resolve against it.
std::string MakeFolderCurrent(const std::string& path) {
    platform::SetCurrentDir(platform::WithTrailingSeparator(platform::FolderPart(path)));
    return platform::CurrentDir();
}

// MakeFolderCurrent for a path chosen in a dialog or given to the unattended
// run; like the dialog, this never fails (a load or save names any real
// problem). When the folder cannot be entered, entries resolve against the
// current one.
TBaseFolder TryMakeFolderCurrent(const std::string& path) {
    try {
        return MakeFolderCurrent(path);
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

TfrmMain::TfrmMain(std::vector<std::string> arguments, QWidget* parent)
    : TfrmMain(std::move(arguments), TRunOptions{}, parent) {}

TfrmMain::TfrmMain(std::vector<std::string> arguments, const TRunOptions& options, QWidget* parent)
    : QMainWindow(parent), Arguments(std::move(arguments)), Options(options), SaveFileName(txt::SaveDefaultName) {
    BuildWindow();
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The boxes' stand-in writes to this window's log.
    if (BoxesLogged) dialogs::SetUnattended(nullptr);
    if (Log) Log->SetSink(nullptr);
}

void TfrmMain::SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings) {
    frmCopyFiles = copyFiles;
    frmLog = log;
    frmAbout = about;
    frmSettings = settings;
}

// ---------------------------------------------------------------- layout

void TfrmMain::BuildWindow() {
    setObjectName("frmMain");
    setWindowTitle(Text(txt::AppTitle));
    resize(636, 492);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FileListModel = new TFileListModel(this);
    cblAudioFiles = new TFileListView(this);
    cblAudioFiles->setObjectName("cblAudioFiles");
    cblAudioFiles->setModel(FileListModel);
    cblAudioFiles->setItemDelegate(new TFileListDelegate(cblAudioFiles));
    // Every row has the same height: a million rows lay out at once.
    cblAudioFiles->setUniformItemSizes(true);
    cblAudioFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cblAudioFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    cblAudioFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cblAudioFiles, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowPopup);
    connect(FileListModel, &TFileListModel::CheckToggled, this,
            [this](int row, bool value) { RunHandler([&] { cblAudioFilesClickCheck(row, value); }); });
    setCentralWidget(cblAudioFiles);

    auto* sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    for (int i = 0; i < 4; ++i) {
        sbPanels[i] = new QLabel(sbStatus);
        sbPanels[i]->setObjectName(QStringLiteral("sbStatusPanel%1").arg(i));
        sbPanels[i]->setMinimumWidth(130);
        // The last panel reaches to the window's edge, as a status bar's
        // last part does, so a large free space is not cut off.
        if (i < 3) sbPanels[i]->setMaximumWidth(130);
        sbStatus->addWidget(sbPanels[i], i < 3 ? 0 : 1);
    }
    setStatusBar(sbStatus);

    tmrStartUnattendedMode = new QTimer(this);
    tmrStartUnattendedMode->setObjectName("tmrStartUnattendedMode");
    tmrStartUnattendedMode->setSingleShot(true);
    tmrStartUnattendedMode->setInterval(200);
    connect(tmrStartUnattendedMode, &QTimer::timeout, this,
            [this] { RunHandler([this] { tmrStartUnattendedModeTimer(); }); });

    BuildMenus();
}

QAction* TfrmMain::AddAction(QMenu* menu, const char* name, const char* caption, const QKeySequence& shortcut,
                             void (TfrmMain::*handler)()) {
    if (caption == nullptr) {
        menu->addSeparator()->setObjectName(name);
        return nullptr;
    }
    auto* action = new QAction(Text(caption), this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    menu->addAction(action);
    return action;
}

void TfrmMain::BuildMenus() {
    using Handler = void (TfrmMain::*)();
    struct TFileItem {
        const char* Name;
        const char* Caption;  // none for a separator
        QKeySequence Shortcut;
        Handler Command;
        bool ListCommand;
    };
    static const TFileItem fileItems[] = {
        {"mmOpenPlaylist", txt::MenuOpenPlaylist, QKeySequence(Qt::CTRL | Qt::Key_P), &TfrmMain::mmOpenPlaylistClick,
         false},
        {"mmOpenDirectory", txt::MenuOpenDirectory, QKeySequence(Qt::CTRL | Qt::Key_D), &TfrmMain::mmOpenDirectoryClick,
         false},
        {"mmSavePlaylist", txt::MenuSavePlaylist, QKeySequence(Qt::CTRL | Qt::Key_S), &TfrmMain::mmSavePlaylistClick,
         true},
        {"mmClosePlaylist", txt::MenuClosePlaylist, {}, &TfrmMain::mmClosePlaylistClick, true},
        {"mmTargetSeparator", nullptr, {}, nullptr, false},
        {"mmSelectTarget", txt::MenuSelectTarget, QKeySequence(Qt::CTRL | Qt::Key_T), &TfrmMain::mmSelectTargetClick,
         true},
        {"mmCopyCheckedFiles", txt::MenuCopyCheckedFiles, {}, &TfrmMain::mmCopyCheckedFilesClick, true},
        {"mmRefreshTarget", txt::MenuRefreshTarget, {}, &TfrmMain::mmRefreshTargetClick, true},
        {"mmExitSeparator", nullptr, {}, nullptr, false},
        {"mmExit", txt::MenuExit, {}, &TfrmMain::mmExitClick, false},
    };
    // The Edit menu and the list's popup hold the same items.
    struct TEditItem {
        const char* MmName;
        const char* PmName;
        const char* Caption;  // none for a separator
        QKeySequence Shortcut;
        Handler Command;
    };
    static const TEditItem editItems[] = {
        {"mmSelectAll", "pmSelectAll", txt::MenuSelectAll, QKeySequence(Qt::CTRL | Qt::Key_A),
         &TfrmMain::mmSelectAllClick},
        {"mmSelectNone", "pmSelectNone", txt::MenuSelectNone, QKeySequence(Qt::CTRL | Qt::Key_N),
         &TfrmMain::mmSelectNoneClick},
        {"mmInvertSelection", "pmInvertSelection", txt::MenuInvertSelection, QKeySequence(Qt::CTRL | Qt::Key_I),
         &TfrmMain::mmInvertSelectionClick},
        {"mmCheckSeparator", "pmCheckSeparator", nullptr, {}, nullptr},
        {"mmCheckAll", "pmCheckAll", txt::MenuCheckAll, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A),
         &TfrmMain::mmCheckAllClick},
        {"mmCheckSelected", "pmCheckSelected", txt::MenuCheckSelected, {}, &TfrmMain::mmCheckSelectedClick},
        {"mmCheckNone", "pmCheckNone", txt::MenuCheckNone, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N),
         &TfrmMain::mmCheckNoneClick},
        {"mmCheckFound", "pmCheckFound", txt::MenuCheckFound, {}, &TfrmMain::mmCheckFoundClick},
        {"mmUncheckSelected", "pmUncheckSelected", txt::MenuUncheckSelected, {}, &TfrmMain::mmUncheckSelectedClick},
        {"mmInvertChecked", "pmInvertChecked", txt::MenuInvertChecked, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I),
         &TfrmMain::mmInvertCheckedClick},
        {"mmFillSeparator", "pmFillSeparator", nullptr, {}, nullptr},
        {"mmCheckMaximal", "pmCheckMaximal", txt::MenuCheckMaximal, {}, &TfrmMain::mmCheckMaximalClick},
        {"mmCheckMinimal", "pmCheckMinimal", txt::MenuCheckMinimal, {}, &TfrmMain::mmCheckMinimalClick},
        {"mmCheckRandom", "pmCheckRandom", txt::MenuCheckRandom, QKeySequence(Qt::CTRL | Qt::Key_R),
         &TfrmMain::mmCheckRandomClick},
        {"mmDeleteSeparator", "pmDeleteSeparator", nullptr, {}, nullptr},
        {"mmDeleteSelected", "pmDeleteSelected", txt::MenuDeleteSelected, QKeySequence(Qt::Key_Delete),
         &TfrmMain::mmDeleteSelectedClick},
        {"mmSortSeparator", "pmSortSeparator", nullptr, {}, nullptr},
        {"mmSortOnFilename", "pmSortOnFileName", txt::MenuSortOnFilename, QKeySequence(Qt::Key_F2),
         &TfrmMain::mmSortOnFilenameClick},
        {"mmSortOnFilepath", "pmSortOnFilePath", txt::MenuSortOnFilepath, QKeySequence(Qt::Key_F3),
         &TfrmMain::mmSortOnFilepathClick},
        {"mmSortOnFileSize", "pmSortOnFileSize", txt::MenuSortOnFilesize, QKeySequence(Qt::Key_F4),
         &TfrmMain::mmSortOnFileSizeClick},
    };
    static const TFileItem windowItems[] = {
        {"mmSettings", txt::MenuSettings, {}, &TfrmMain::mmSettingsClick, false},
        {"mmViewLog", txt::MenuViewLog, {}, &TfrmMain::mmViewLogClick, false},
        {"mmAboutSeparator", nullptr, {}, nullptr, false},
        {"mmAbout", txt::MenuAbout, QKeySequence(Qt::Key_F1), &TfrmMain::mmAboutClick, false},
    };

    menuBar()->setObjectName("mmMenu");
    QMenu* mmFile = menuBar()->addMenu(Text(txt::MenuFile));
    mmFile->setObjectName("mmFile");
    QMenu* mmEdit = menuBar()->addMenu(Text(txt::MenuEdit));
    mmEdit->setObjectName("mmEdit");
    QMenu* mmWindow = menuBar()->addMenu(Text(txt::MenuWindow));
    mmWindow->setObjectName("mmWindow");
    pmSelection = new QMenu(this);
    pmSelection->setObjectName("pmSelection");

    std::vector<QAction*> fileCommands;
    std::vector<QAction*> editCommands;
    for (const auto& item : fileItems) {
        QAction* action = AddAction(mmFile, item.Name, item.Caption, item.Shortcut, item.Command);
        if (item.ListCommand) fileCommands.push_back(action);
    }
    for (const auto& item : editItems) {
        if (QAction* action = AddAction(mmEdit, item.MmName, item.Caption, item.Shortcut, item.Command))
            editCommands.push_back(action);
        // The popup's shortcuts are shown only: the popup is no part of the
        // window, so the Edit menu's copies are the ones that fire.
        if (QAction* action = AddAction(pmSelection, item.PmName, item.Caption, item.Shortcut, item.Command))
            ListCommands.push_back(action);
    }
    for (const auto& item : windowItems) AddAction(mmWindow, item.Name, item.Caption, item.Shortcut, item.Command);
    ListCommands.insert(ListCommands.end(), editCommands.begin(), editCommands.end());
    ListCommands.insert(ListCommands.end(), fileCommands.begin(), fileCommands.end());
}

// ---------------------------------------------------------------- start and close

void TfrmMain::FormCreate() {
    SetBusy(true);
    std::exception_ptr settingsError;
    std::exception_ptr error;
    try {
        platform::SeedRngFromClock();
        setAcceptDrops(true);
        cblAudioFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tmrStartUnattendedMode->stop();
        Unattended = false;

        // The log first: the target and the list are made with it.
        Log = std::make_unique<TLog>();
        Target = std::make_unique<TTarget>(*Log);
        // A run that asks nobody shows no box from its very start: an error
        // while it is made (an ini file that cannot be written) is logged.
        if (Arguments.size() == 2) LogBoxes();
        try {
            Settings = std::make_unique<TSettings>();
        } catch (...) {
            // The ini file cannot be made: go on with the default filter in
            // memory, so no command meets a missing settings object.
            settingsError = std::current_exception();
            Settings = std::make_unique<TSettings>(platform::SettingsPath(txt::IniFileName), false);
        }
        AudioFiles = std::make_unique<TAudioFiles>(*Log, *Settings);
        FileListModel->SetAudioFiles(AudioFiles.get());

        if (Arguments.size() == 2) {
            if (Options.EchoToStdout) StartEcho();
            // Written as it grows, so a run that is killed leaves its log.
            // Not possible here: the save at the end names the problem.
            try {
                Log->StartFile(platform::DataDir() + txt::LogFileName);
            } catch (const std::system_error&) {
            }
        }
        Log->Add(Arguments.size() == 2 ? txt::StartedUnattended : txt::Started);
        ClearAll();

        if (Arguments.size() == 1) {
            const std::string& path = Arguments.front();
            LoadSource(path, MakeFolderCurrent(path));
            RefreshFileList();
            EnableListCommands(true);
        } else if (Arguments.size() == 2) {
            if (Options.StartAtOnce) tmrStartUnattendedMode->setInterval(0);
            tmrStartUnattendedMode->start();
        } else if (Arguments.size() > 2) {
            Log->AddError(txt::TooManyArguments);
        }
    } catch (...) {
        error = std::current_exception();
    }
    UpdateStatus();
    SetBusy(false);
    // Shown after the cursor is back, as for any other handler.
    if (settingsError) ShowException(settingsError);
    if (error) ShowException(error);
}

void TfrmMain::FormClose() {
    Log->Add(txt::Stopped);
    try {
        Log->SaveToFile();
    } catch (...) {
        // Shown, and the program still ends.
        ShowCurrentException();
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TfrmMain::mmExitClick() { close(); }

// ---------------------------------------------------------------- view

void TfrmMain::RefreshFileList() {
    FileListModel->Reset();
    cblAudioFiles->scrollToTop();
}

void TfrmMain::UpdateStatus() {
    if (!AudioFiles || !Target) return;
    sbPanels[0]->setText(FromBytes(platform::FormatText(txt::StatusLoaded, {std::to_string(AudioFiles->Count())})));
    sbPanels[1]->setText(
        FromBytes(platform::FormatText(txt::StatusChecked, {std::to_string(AudioFiles->CheckedCount())})));
    sbPanels[2]->setText(
        FromBytes(platform::FormatText(txt::StatusSize, {platform::SizeKb(AudioFiles->CheckedSize())})));
    sbPanels[3]->setText(
        FromBytes(platform::FormatText(txt::StatusAvailable, {platform::SizeKb(Target->AvailableSpace())})));

    std::string caption = txt::AppTitle;
    if (AudioFiles->IsLoaded()) caption += txt::CaptionLocation + AudioFiles->GetLocation();
    if (Target->IsSet()) caption += txt::CaptionTarget + Target->GetPath();
    setWindowTitle(FromBytes(caption));
}

void TfrmMain::SetBusy(bool value) {
    if (value)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void TfrmMain::EnableListCommands(bool value) {
    for (QAction* action : ListCommands) action->setEnabled(value);
}

void TfrmMain::ClearAll() {
    AudioFiles->Clear();
    FileListModel->Reset();
    Target->Clear();
    EnableListCommands(false);
    UpdateStatus();
}

void TfrmMain::cblAudioFilesClickCheck(int row, bool value) {
    AudioFiles->SetChecked(row, value);
    FileListModel->ChecksChanged(row, row);
    UpdateStatus();
}

void TfrmMain::ShowPopup(const QPoint& pos) { pmSelection->popup(cblAudioFiles->viewport()->mapToGlobal(pos)); }

// ---------------------------------------------------------------- loading

void TfrmMain::LoadSource(const std::string& path, const TBaseFolder& base) {
    if (platform::IsDirectory(path))
        AudioFiles->LoadDirectory(path, base);
    else
        AudioFiles->LoadPlaylist(path, base);
}

// ---------------------------------------------------------------- File menu

void TfrmMain::mmOpenPlaylistClick() { OpenPlaylist(); }
void TfrmMain::mmOpenDirectoryClick() { OpenDirectory(); }
void TfrmMain::mmSavePlaylistClick() { SavePlaylistAs(); }
void TfrmMain::mmSelectTargetClick() { SelectTarget(); }
void TfrmMain::mmCopyCheckedFilesClick() { CopyCheckedFiles(); }
void TfrmMain::mmRefreshTargetClick() { RefreshTarget(); }

void TfrmMain::OpenPlaylist() {
    const QString chosen = dialogs::OpenFile(this, Text(txt::OpenFilter), FromBytes(platform::CurrentDir()));
    if (chosen.isEmpty()) return;
    const std::string path = ToBytes(chosen);
    const TBaseFolder base = TryMakeFolderCurrent(path);
    TBusy busy(*this);
    Protected(
        [&] {
            AudioFiles->LoadPlaylist(path, base);
            RefreshFileList();
            EnableListCommands(true);
        },
        [&] { UpdateStatus(); });
}

void TfrmMain::OpenDirectory() {
    const QString chosen = dialogs::BrowseForFolder(this, Text(txt::OpenDirectoryPrompt), false);
    if (chosen.isEmpty()) return;
    TBusy busy(*this);
    Protected(
        [&] {
            AudioFiles->LoadDirectory(ToBytes(chosen));
            RefreshFileList();
            EnableListCommands(true);
        },
        [&] { UpdateStatus(); });
}

void TfrmMain::SavePlaylistAs() {
    const QString chosen = dialogs::SaveFile(this, Text(txt::SaveFilter), FromBytes(platform::CurrentDir()),
                                             FromBytes(platform::FileNamePart(SaveFileName)));
    if (chosen.isEmpty()) return;
    const std::string path = ToBytes(chosen);
    SaveFileName = path;
    TryMakeFolderCurrent(path);
    if (platform::IsRegularFile(path) &&
        !dialogs::Confirm(this, Text(txt::ConfirmCaption),
                          FromBytes(platform::FormatText(txt::OverwriteQuestion, {path}))))
        return;
    TBusy busy(*this);
    AudioFiles->SavePlaylist(path);
}

void TfrmMain::mmClosePlaylistClick() {
    Log->Add(txt::PlaylistClosed);
    ClearAll();
}

void TfrmMain::SelectTarget() {
    const QString chosen = dialogs::BrowseForFolder(this, Text(txt::SelectTargetPrompt), true);
    if (chosen.isEmpty()) return;
    Target->SetPath(ToBytes(chosen));
    UpdateStatus();
}

bool TfrmMain::CopyPreChecks() {
    if (!AudioFiles->IsLoaded()) return LogThenRaise(*Log, Unattended, txt::PlaylistNotSet), false;
    if (AudioFiles->CheckedCount() == 0) return LogThenRaise(*Log, Unattended, txt::NoFilesChecked), false;
    if (!Target->IsSet()) {
        if (Unattended) return false;
        SelectTarget();
    }
    if (!Target->IsSet()) return false;
    if (!platform::IsDirectory(Target->GetPath()))
        return LogThenRaise(*Log, Unattended, txt::TargetDoesNotExist), false;
    // Each file takes whole allocation units on the target, and so does
    // the record when one is written. A dry refresh counts what it would free.
    TSpace space = Target->Space();
    space.Available += DryRunFreed;
    std::int64_t needed = AudioFiles->CheckedSpace(space);
    if (WritesRecord()) needed += space.Taken(RecordSizeBound(AudioFiles->CheckedCount(), 255));
    if (space.Available < needed)
        return LogThenRaise(*Log, Unattended,
                            platform::FormatText(txt::NotEnoughSpace,
                                                 {platform::SizeKb(needed), platform::SizeKb(space.Available)})),
               false;
    return true;
}

void TfrmMain::CopyCheckedFiles() {
    if (!CopyPreChecks()) return;
    if (frmCopyFiles == nullptr) return;
    CopyReached = true;
    frmCopyFiles->SetWriteRecord(WritesRecord(), RefreshRecord);
    frmCopyFiles->SetLog(Log.get());
    frmCopyFiles->SetAudioFiles(AudioFiles.get());
    frmCopyFiles->SetTarget(Target.get());
    ShowModal(frmCopyFiles);
    UpdateStatus();
}

bool TfrmMain::WritesRecord() const { return Refreshing || (Settings && Settings->GetWritePlaylist()); }

TSpace TfrmMain::FillSpace() const {
    TSpace space = Target->Space();
    if (!WritesRecord()) return space;
    // Entries of the present record that stay on record take room too.
    std::int64_t kept = 0;
    if (!Refreshing) {
        try {
            kept = static_cast<std::int64_t>(TTargetRecord(Target->GetPath()).Read().Entries.size());
        } catch (const std::system_error&) {
        }
    }
    space.Available = std::max<std::int64_t>(0, space.Available - RecordReserve(AudioFiles->GetFiles(), space, kept));
    return space;
}

bool TfrmMain::PrepareRefresh() {
    if (!AudioFiles->IsLoaded()) return LogThenRaise(*Log, Unattended, txt::PlaylistNotSet), false;
    TTargetRecord record(Target->GetPath(), Log.get());
    const TRecord previous = record.Read();
    const TTargetFs fs = ClassifyFileSystem(platform::FileSystemType(Target->GetPath()));
    const TRemovalPlan plan = PlanRemovals(record.FolderFd(), previous, AllocationUnit(record.FolderFd()));
    // Asked once, before anything is removed; a run that asks nothing does not.
    if (!Unattended && plan.RemoveCount > 0 &&
        !dialogs::Confirm(this, Text(txt::ConfirmCaption),
                          FromBytes(platform::FormatText(txt::RefreshQuestion, {std::to_string(plan.RemoveCount)}))))
        return false;
    TBusy busy(*this);
    if (Options.DryRun) {
        ListRemovals(record, plan);
        DryRunFreed = plan.FreedBytes;
        for (const TPlannedFile& file : plan.Files)
            if (file.Verdict == TRemovalVerdict::Remove)
                DryRunRemoved.insert(NameKey(file.Entry.Name, fs.WindowsNames));
    } else {
        CarryOutRemovals(record, plan);
    }
    Refreshing = true;
    RefreshRecord = previous;
    TSpace space = FillSpace();
    space.Available += DryRunFreed;
    AudioFiles->CheckRandom(space, WereOnTarget(AudioFiles->GetFiles(), PreviousNames(previous), fs));
    RefreshFileList();
    UpdateStatus();
    return true;
}

void TfrmMain::RefreshTarget() {
    if (!AudioFiles->IsLoaded()) return LogThenRaise(*Log, Unattended, txt::PlaylistNotSet);
    if (!Target->IsSet()) SelectTarget();
    if (!Target->IsSet()) return;
    // However it ends, the next copy is an ordinary one again.
    struct TEnd {
        TfrmMain& W;
        ~TEnd() {
            W.Refreshing = false;
            W.RefreshRecord.reset();
            W.DryRunFreed = 0;
            W.DryRunRemoved.clear();
        }
    } end{*this};
    if (PrepareRefresh()) Options.DryRun ? DryRunCopy() : CopyCheckedFiles();
}

void TfrmMain::ShowModal(QDialog* dialog) { dialog->exec(); }

// ---------------------------------------------------------------- Edit menu and popup

std::vector<int> TfrmMain::SelectedRows() const {
    std::vector<int> rows;
    const QItemSelection selection = cblAudioFiles->selectionModel()->selection();
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TfrmMain::CheckSelected(bool value) {
    const std::vector<int> rows = SelectedRows();
    for (const int row : rows) AudioFiles->SetChecked(row, value);
    if (!rows.empty()) FileListModel->ChecksChanged(rows.front(), rows.back());
    Log->Add(value ? txt::SelectedChecked : txt::SelectedUnchecked);
}

void TfrmMain::InvertSelection() {
    const int count = FileListModel->rowCount();
    std::vector<char> selected(static_cast<size_t>(count), 0);
    for (const int row : SelectedRows()) selected[static_cast<size_t>(row)] = 1;
    QItemSelection inverted;
    for (int row = 0; row < count;) {
        if (selected[static_cast<size_t>(row)]) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < count && !selected[static_cast<size_t>(last + 1)]) ++last;
        inverted.append(QItemSelectionRange(FileListModel->index(row), FileListModel->index(last)));
        row = last + 1;
    }
    QItemSelectionModel* selection = cblAudioFiles->selectionModel();
    // Cleared first: Qt compares an old and a new selection range by range,
    // which is slow when both hold many ranges.
    selection->clearSelection();
    selection->select(inverted, QItemSelectionModel::Select);
}

void TfrmMain::DeleteSelected() {
    const std::vector<int> rows = SelectedRows();
    const int top = cblAudioFiles->indexAt(QPoint(0, 0)).row();
    AudioFiles->DeleteMany(rows);
    FileListModel->Reset();
    // The rows that stay keep about their place on screen.
    if (top > 0 && AudioFiles->Count() > 0)
        cblAudioFiles->scrollTo(FileListModel->index(std::min(top, AudioFiles->Count() - 1)),
                                QAbstractItemView::PositionAtTop);
    Log->Add(txt::SelectedDeleted);
}

void TfrmMain::mmSelectAllClick() { cblAudioFiles->selectAll(); }

void TfrmMain::mmSelectNoneClick() { cblAudioFiles->clearSelection(); }

void TfrmMain::mmInvertSelectionClick() {
    TBusy busy(*this);
    InvertSelection();
}

void TfrmMain::mmCheckAllClick() {
    TBusy busy(*this);
    AudioFiles->CheckAll(true);
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::mmCheckSelectedClick() {
    TBusy busy(*this);
    CheckSelected(true);
    UpdateStatus();
}

void TfrmMain::mmCheckNoneClick() {
    TBusy busy(*this);
    AudioFiles->CheckAll(false);
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::mmCheckFoundClick() {
    TBusy busy(*this);
    AudioFiles->CheckFound();
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::mmUncheckSelectedClick() {
    TBusy busy(*this);
    CheckSelected(false);
    UpdateStatus();
}

void TfrmMain::mmInvertCheckedClick() {
    TBusy busy(*this);
    AudioFiles->InvertChecked();
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::CheckToFill(const std::function<void(const TSpace&)>& fill) {
    if (!Target->IsSet()) SelectTarget();
    if (!Target->IsSet()) return;
    TBusy busy(*this);
    fill(FillSpace());
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::mmCheckMaximalClick() {
    CheckToFill([this](const TSpace& space) { AudioFiles->CheckMaximal(space); });
}
void TfrmMain::mmCheckMinimalClick() {
    CheckToFill([this](const TSpace& space) { AudioFiles->CheckMinimal(space); });
}
void TfrmMain::mmCheckRandomClick() {
    CheckToFill([this](const TSpace& space) { AudioFiles->CheckRandom(space); });
}

void TfrmMain::mmDeleteSelectedClick() {
    TBusy busy(*this);
    DeleteSelected();
    UpdateStatus();
}

void TfrmMain::mmSortOnFilenameClick() {
    TBusy busy(*this);
    AudioFiles->SortOnFileName();
    RefreshFileList();
}

void TfrmMain::mmSortOnFilepathClick() {
    TBusy busy(*this);
    AudioFiles->SortOnFilePath();
    RefreshFileList();
}

void TfrmMain::mmSortOnFileSizeClick() {
    TBusy busy(*this);
    AudioFiles->SortOnFileSize();
    RefreshFileList();
}

// ---------------------------------------------------------------- Window menu

void TfrmMain::mmSettingsClick() {
    if (frmSettings == nullptr) return;
    frmSettings->SetSettings(Settings.get());
    ShowModal(frmSettings);
}

void TfrmMain::mmViewLogClick() {
    if (frmLog == nullptr) return;
    frmLog->SetLog(Log.get());
    frmLog->RefreshLines();
    ShowModal(frmLog);
}

void TfrmMain::mmAboutClick() {
    if (frmAbout == nullptr) return;
    ShowModal(frmAbout);
}

// ---------------------------------------------------------------- dropped files

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        std::string path = ToBytes(url.toLocalFile());
        // A folder comes as the shell names it, without a closing separator,
        // so that its parent becomes current.
        while (path.size() > 1 && path.back() == platform::kSeparator) path.pop_back();
        paths.push_back(std::move(path));
    }
    event->acceptProposedAction();
    RunHandler([&] { DropFiles(paths); });
}

void TfrmMain::DropFiles(const std::vector<std::string>& paths) {
    TBusy busy(*this);
    Protected(
        [&] {
            for (const std::string& path : paths) {
                LoadSource(path, MakeFolderCurrent(path));
                RefreshFileList();
                EnableListCommands(true);
            }
        },
        [&] { UpdateStatus(); });
}

// ---------------------------------------------------------------- unattended run

namespace {
// Standard output gets each log line with a plain LF, as scripts read lines.
// A closed or broken output only ends the echo, never the run.
void EchoLine(const std::string& line, bool& broken) {
    if (broken) return;
    const std::string bytes = line + '\n';
    if (platform::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()) != 0) broken = true;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}
}  // namespace

void TfrmMain::LogBoxes() {
    // Nobody is there to close a box: whatever would show one is logged.
    dialogs::SetUnattended([this](const QString& text) { Log->AddError(ToBytes(text)); });
    BoxesLogged = true;
}

void TfrmMain::StartEcho() {
    Log->SetSink([broken = false](const std::string& line) mutable { EchoLine(line, broken); });
}

template <class Step>
bool TfrmMain::UnattendedStep(Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        Log->AddError(e.what());
    } catch (...) {
        Log->AddError(txt::UnknownError);
    }
    return false;
}

void TfrmMain::tmrStartUnattendedModeTimer() {
    tmrStartUnattendedMode->stop();
    Unattended = true;
    LogBoxes();
    AudioFiles->SetUnattended(true);
    if (frmCopyFiles != nullptr) frmCopyFiles->SetUnattended(true);
    Target->SetUnattended(true);
    const std::string source = Arguments.at(0);
    const std::string target = Arguments.at(1);
    // An empty source has no folder: the current one stays.
    const TBaseFolder base = source.empty() ? TBaseFolder() : TryMakeFolderCurrent(source);
    bool ready = false;
    {
        TBusy busy(*this);
        // A source that failed to load leaves nothing to check or copy; the
        // target is still looked at, so the log tells about both.
        const bool loaded = UnattendedStep([&] { LoadSource(source, base); });
        const bool targetSet = UnattendedStep([&] { SelectUnattendedTarget(target); });
        ready = loaded && targetSet && AudioFiles->IsLoaded() && Target->IsSet() && UnattendedStep([&] {
                    if (Options.Refresh)
                        PrepareRefresh();
                    else
                        AudioFiles->CheckRandom(FillSpace());
                });
        UnattendedStep([&] {
            RefreshFileList();
            UpdateStatus();
        });
    }
    if (ready) UnattendedStep([&] { Options.DryRun ? DryRunCopy() : CopyCheckedFiles(); });
    close();
}

void TfrmMain::SelectUnattendedTarget(const std::string& target) {
    if (platform::IsDirectory(target)) {
        switch (TargetLock.Take(target)) {
            case TTargetLock::TState::InUse:
                // Another run is filling it: no target, so nothing is checked or copied.
                Log->AddError(txt::TargetInUse);
                return;
            case TTargetLock::TState::Failed:
                Log->AddError(platform::FormatText(txt::TargetNotLocked, {TargetLock.GetReason()}));
                break;
            case TTargetLock::TState::Held:
                // No other run writes there now: dot-files of killed runs can go.
                if (!Options.DryRun) {
                    const int removed = RemoveLeftovers(target);
                    if (removed > 0) Log->Add(platform::FormatText(txt::LeftoversRemoved, {std::to_string(removed)}));
                }
                break;
        }
    }
    Target->SetPath(target);
}

void TfrmMain::DryRunCopy() {
    if (!CopyPreChecks()) return;
    CopyReached = true;
    DryRun(AudioFiles->GetCheckedFilePaths(), Target->GetPath(), *Log, {}, DryRunRemoved);
}

void TfrmMain::RequestStop(int signal) {
    if (StopSignal != 0) return;
    StopSignal = signal;
    Log->Add(platform::FormatText(txt::StopRequested, {SignalName(signal)}));
    if (frmCopyFiles != nullptr) frmCopyFiles->RequestStop();
}

int TfrmMain::ExitStatus() const {
    if (Arguments.size() != 2) return 0;
    if (StopSignal != 0) return 128 + StopSignal;
    if (!CopyReached) return 2;
    return Log->ErrorCount() > 0 ? 1 : 0;
}
