/*
 * Builds the main window with its check-list, status bar and table-driven menus, and passes the
 * user's actions on to the core objects and the fill run. A menu action goes through RunCommand,
 * which runs the table's function and then refreshes what the item asks for. Loads run inside a
 * TWindowLoad and fills report through Waiting; both keep processing events, so LoadRunning and
 * WaitingForFiles hold off commands and put off a close meanwhile. After a load, ListLoaded looks
 * at the target and starts the timer that takes in what was read. With two arguments the window
 * runs one fill and closes.
 */
#include "gui/uMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <optional>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uListAudio.h"
#include "core/run/uSource.h"
#include "gui/common/uApplication.h"
#include "gui/common/uDialogs.h"
#include "gui/common/uWidgets.h"
#include "gui/uAbout.h"
#include "gui/uCopyWindow.h"
#include "gui/uFileListModel.h"
#include "gui/uListCommands.h"
#include "gui/uLogWindow.h"
#include "gui/uSettingsWindow.h"
#include "resources/uWindowTexts.h"

namespace {

// Runs `body`, then `cleanup`, also when `body` fails (the error goes on).
template <class Body, class Cleanup>
void Protected(Body body, Cleanup cleanup) {
    // Only `body` stands inside the try. The cleanup for the good path comes after it, so a
    // cleanup that throws is not caught here and run a second time.
    try {
        body();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

constexpr const char* kPlaylistExtension = ".m3u";
// How often a load of the window's own lets the window paint and hear.
constexpr auto kLoadEventsEvery = std::chrono::milliseconds(5);

void ShowException(const std::exception_ptr& error) {
    // Rethrown so that there is a current exception for ShowCurrentException to show. `error` must
    // not be null, as rethrowing a null pointer is undefined; Start tests both of its errors
    // before it calls this.
    try {
        std::rethrow_exception(error);
    } catch (...) {
        ShowCurrentException();
    }
}

}  // namespace

// A load of the window's own, from its start to its end, also on errors.
class TfrmMain::TWindowLoad {
public:
    // Loads must not nest: BeginLoad and EndLoad work on one set of flags, so an inner load's end
    // would enable the menus under the outer one.
    explicit TWindowLoad(TfrmMain& window) : Window(window) { Window.BeginLoad(); }
    ~TWindowLoad() { Window.EndLoad(); }
    // A copy would call EndLoad a second time, so the guard can't be copied.
    TWindowLoad(const TWindowLoad&) = delete;
    TWindowLoad& operator=(const TWindowLoad&) = delete;

private:
    TfrmMain& Window;
};

// One menu command: what it does, and what the window shows again after it.
struct TfrmMain::TMenuItem {
    const char* Name;
    const char* PopupName;  // the same command in the list's popup; none outside the Edit menu
    const char* Caption;    // none for a separator
    QKeySequence Shortcut;
    // A plain function pointer, so the lambdas in the tables capture nothing and are given the
    // window instead. It is null for a separator, which AddAction never connects.
    void (*Command)(TfrmMain&);
    // Carried out by RunCommand once Command has returned; Nothing is for commands that refresh
    // the view themselves or have nothing to refresh.
    TAfter After;
    bool Busy;         // under the hourglass
    bool ListCommand;  // needs a loaded list
};

// FillRun refers to the fill held by Program, so Program has to be constructed first. BuildWindow
// runs in the body, when the members that its callbacks use are in place.
TfrmMain::TfrmMain(TCoreObjects& core, std::vector<std::string> arguments, const TRunOptions& options,
                   QWidget* parent)
    : QMainWindow(parent),
      Core(core),
      Arguments(std::move(arguments)),
      Options(options),
      Program(core, *this, options.Fill),
      FillRun(Program.Fill()),
      SaveFileName(txt::SaveDefaultName) {
    BuildWindow();
    // A run that asks nobody shows no box from its very start: what would
    // show one is logged.
    if (Core.Unattended) dialogs::SetUnattended([this](const QString& text) { Core.Log.AddError(ToBytes(text)); });
}

TfrmMain::~TfrmMain() {
    // The handler set in the constructor captures this window, so it must be taken out before the
    // window is gone.
    if (Core.Unattended) dialogs::SetUnattended(nullptr);
}

// Each pointer may be null. ShowSettings, ShowLog, ShowAbout and HostCopy test theirs and then do
// nothing.
void TfrmMain::SetWindows(TfrmCopyFiles* copyFiles, TfrmLog* log, TfrmAbout* about, TfrmSettings* settings) {
    frmCopyFiles = copyFiles;
    frmLog = log;
    frmAbout = about;
    frmSettings = settings;
}

TAudioFiles& TfrmMain::GetAudioFiles() { return Core.AudioFiles; }
TLog& TfrmMain::GetLog() { return Core.Log; }
TTarget& TfrmMain::GetTarget() { return Core.Target; }
TSettings& TfrmMain::GetSettings() { return Core.Settings; }
bool TfrmMain::IsUnattendedProgram() const { return Core.Unattended; }

// ---------------------------------------------------------------- layout

void TfrmMain::BuildWindow() {
    setObjectName("frmMain");
    setWindowTitle(Text(txt::AppTitle));
    resize(636, 492);
    // The window's top left corner is the screen's centre less the window's own. With 1920 x 1080
    // available at the origin, the centres are (959, 539) and (317, 245), so the window goes to
    // (642, 294). The resize above must come first, as rect() gives the size used.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setAcceptDrops(true);
    BuildList();
    BuildStatusBar();
    BuildWatches();
    BuildMenus();
}

void TfrmMain::BuildList() {
    FileListModel = new TFileListModel(this);
    FileListModel->SetAudioFiles(&Core.AudioFiles);
    // The model calls these three each time a row's data is read and keeps no result. After a
    // change in the fill run's answers, a repaint of the viewport is therefore enough; no reset is
    // needed.
    FileListModel->SetLanding([this](const TAudioFile& file) { return LandingText(file); });
    FileListModel->SetLeftOut([this](const TAudioFile& file) { return LeftOutText(file); });
    FileListModel->SetOnTarget([this](const TAudioFile& file) {
        // The colour of "on the target" is for rows without a left-out reason only. LeftOutText
        // puts a reason before that mark, so a row with both would otherwise show its reason in
        // the wrong colour.
        return FillRun.LeftOutOf(file) == TLeftOut::None && FillRun.OnTarget(file);
    });
    cblAudioFiles = new TFileListView(this);
    cblAudioFiles->setObjectName("cblAudioFiles");
    cblAudioFiles->setModel(FileListModel);
    cblAudioFiles->setItemDelegate(new TFileListDelegate(cblAudioFiles));
    // Every row has the same height: a million rows lay out at once.
    cblAudioFiles->setUniformItemSizes(true);
    // Rows as wide as the list: a row's marks never scroll out of sight.
    cblAudioFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cblAudioFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Shift extends a range, Ctrl adds or removes single rows.
    cblAudioFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cblAudioFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cblAudioFiles, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowPopup);
    connect(FileListModel, &TFileListModel::CheckToggled, this, [this](int row, bool value) {
        // The model only reports the click and changes nothing itself. The handler sets the entry
        // and then has that row drawn again.
        if (!LoadRunning) RunHandler([&] { cblAudioFilesClickCheck(row, value); });
    });
    setCentralWidget(cblAudioFiles);
    ListEdits = std::make_unique<TListCommands>(*cblAudioFiles, *FileListModel, Core.AudioFiles, Core.Log);
}

void TfrmMain::BuildStatusBar() {
    auto* sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    for (int i = 0; i < 4; ++i) {
        sbPanels[i] = new QLabel(sbStatus);
        sbPanels[i]->setObjectName(QStringLiteral("sbStatusPanel%1").arg(i));
        // 130 pixels at least; wider where the text needs it, so a large
        // figure is never cut off. The last panel reaches to the window's
        // edge, as a status bar's last part does.
        sbPanels[i]->setMinimumWidth(130);
        sbStatus->addWidget(sbPanels[i], i < 3 ? 0 : 1);
    }
    sbUnit = new QLabel(sbStatus);
    sbUnit->setObjectName("sbUnit");
    sbStatus->addPermanentWidget(sbUnit);
    sbUnit->hide();
    // Shown only while a profile that converts has files read.
    sbReading = new QLabel(sbStatus);
    sbReading->setObjectName("sbReading");
    sbStatus->addPermanentWidget(sbReading);
    sbReading->hide();
    // Shown only while a load of the window's own runs; Esc does the same.
    btnStopLoad = new QPushButton(Text(txt::StopLoadButton), sbStatus);
    btnStopLoad->setObjectName("btnStopLoad");
    btnStopLoad->setToolTip(Text(txt::StopLoadHint));
    sbStatus->addPermanentWidget(btnStopLoad);
    btnStopLoad->hide();
    connect(btnStopLoad, &QPushButton::clicked, this, [this] { StopLoad(); });
    scStopLoad = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    scStopLoad->setObjectName("scStopLoad");
    // Enabled by BeginLoad and disabled by EndLoad, so Esc is taken by this shortcut only while
    // there is a load to stop.
    scStopLoad->setEnabled(false);
    connect(scStopLoad, &QShortcut::activated, this, [this] { StopLoad(); });
    setStatusBar(sbStatus);
}

void TfrmMain::BuildWatches() {
    tmrReading = new QTimer(this);
    tmrReading->setObjectName("tmrReading");
    // ListLoaded starts this timer, and its own handler stops it once nothing is being read any
    // more.
    tmrReading->setInterval(150);
    connect(tmrReading, &QTimer::timeout, this, [this] { RunHandler([this] { tmrReadingTimer(); }); });

    // The free space shown follows the target's stick being plugged in,
    // pulled or unmounted.
    MountWatch = std::make_unique<platform::TMountWatch>();
    // A negative descriptor means there is nothing to watch. The free space is then still brought
    // up to date by the other calls of UpdateStatus, just not by a mount.
    if (MountWatch->ReadFd() >= 0) {
        auto* notifier = new QSocketNotifier(MountWatch->ReadFd(), QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            if (Core.Target.IsSet()) LookAtTarget();
        });
    }

    tmrStartUnattendedMode = new QTimer(this);
    tmrStartUnattendedMode->setObjectName("tmrStartUnattendedMode");
    tmrStartUnattendedMode->setSingleShot(true);
    // Only the interval is set here. Start starts the timer when there are two arguments, and cuts
    // the wait to 0 where the options ask for that.
    tmrStartUnattendedMode->setInterval(200);
    connect(tmrStartUnattendedMode, &QTimer::timeout, this,
            [this] { RunHandler([this] { tmrStartUnattendedModeTimer(); }); });
}

// The connection keeps a reference to `item`, not a copy, so the item must live as long as the
// action. That is why the tables below are static. `name` is passed apart from the item because
// the popup's action uses PopupName.
QAction* TfrmMain::AddAction(QMenu* menu, const char* name, const TMenuItem& item) {
    if (item.Caption == nullptr) {
        menu->addSeparator()->setObjectName(name);
        return nullptr;
    }
    auto* action = new QAction(Text(item.Caption), this);
    action->setObjectName(name);
    action->setShortcut(item.Shortcut);
    connect(action, &QAction::triggered, this, [this, &item] { RunHandler([this, &item] { RunCommand(item); }); });
    menu->addAction(action);
    // The Edit menu's action and its twin in the popup both end up here, so EnableListCommands
    // switches the two together.
    if (item.ListCommand) ListCommands.push_back(action);
    return action;
}

void TfrmMain::RunCommand(const TMenuItem& item) {
    // The window hears its user during a load, but no command may change
    // the list under it (a shortcut, a popup left open).
    if (LoadRunning) return;
    // Held until the function returns, so the hourglass also covers the refresh after the command.
    // Commands that open a dialog are not marked busy: they set the hourglass themselves once the
    // user has chosen.
    std::optional<TBusy> busy;
    if (item.Busy) busy.emplace(Host());
    item.Command(*this);
    // An error from the command leaves this function before either step, so a command that must
    // refresh on failure too does so itself, as OpenPlaylist does with Protected.
    if (item.After == TAfter::Rows || item.After == TAfter::RowsAndStatus) RefreshFileList();
    if (item.After == TAfter::Status || item.After == TAfter::RowsAndStatus) UpdateStatus();
}

void TfrmMain::BuildFileMenu(QMenu* mmFile) {
    using A = TAfter;
    // Named flags, so that the table's last two columns read as `!busy, list` rather than as bare
    // true and false.
    constexpr bool busy = true;
    constexpr bool list = true;
    static const TMenuItem fileItems[] = {
        {"mmOpenPlaylist", nullptr, txt::MenuOpenPlaylist, QKeySequence(Qt::CTRL | Qt::Key_P),
         [](TfrmMain& w) { w.OpenPlaylist(); }, A::Nothing, !busy, !list},
        {"mmOpenDirectory", nullptr, txt::MenuOpenDirectory, QKeySequence(Qt::CTRL | Qt::Key_D),
         [](TfrmMain& w) { w.OpenDirectory(); }, A::Nothing, !busy, !list},
        {"mmSavePlaylist", nullptr, txt::MenuSavePlaylist, QKeySequence(Qt::CTRL | Qt::Key_S),
         [](TfrmMain& w) { w.SavePlaylistAs(); }, A::Nothing, !busy, list},
        {"mmClosePlaylist", nullptr, txt::MenuClosePlaylist, {}, [](TfrmMain& w) { w.ClosePlaylist(); }, A::Nothing,
         !busy, list},
        {"mmTargetSeparator", nullptr, nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmSelectTarget", nullptr, txt::MenuSelectTarget, QKeySequence(Qt::CTRL | Qt::Key_T),
         [](TfrmMain& w) { w.SelectTarget(); }, A::Nothing, !busy, list},
        {"mmCopyCheckedFiles", nullptr, txt::MenuCopyCheckedFiles, {}, [](TfrmMain& w) { w.CopyCheckedFiles(); },
         A::Nothing, !busy, list},
        {"mmRefreshTarget", nullptr, txt::MenuRefreshTarget, {}, [](TfrmMain& w) { w.RefreshTarget(); }, A::Nothing,
         !busy, list},
        {"mmExitSeparator", nullptr, nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmExit", nullptr, txt::MenuExit, {}, [](TfrmMain& w) { w.close(); }, A::Nothing, !busy, !list},
    };
    for (const TMenuItem& item : fileItems) AddAction(mmFile, item.Name, item);
}

// Marking or sorting the whole list asks for Rows, which resets the model: the selection is lost
// and the view scrolls to the top. Commands on the selection go through ListEdits, which keeps the
// view's rows in step itself, so they ask for Status at most. The three fill commands ask for
// Nothing because CheckToFill refreshes both.
void TfrmMain::BuildEditMenu(QMenu* mmEdit) {
    using A = TAfter;
    constexpr bool busy = true;
    constexpr bool list = true;
    // The Edit menu and the list's popup hold the same items.
    static const TMenuItem editItems[] = {
        {"mmSelectAll", "pmSelectAll", txt::MenuSelectAll, QKeySequence(Qt::CTRL | Qt::Key_A),
         [](TfrmMain& w) { w.ListEdits->SelectAll(); }, A::Nothing, !busy, list},
        {"mmSelectNone", "pmSelectNone", txt::MenuSelectNone, QKeySequence(Qt::CTRL | Qt::Key_N),
         [](TfrmMain& w) { w.ListEdits->SelectNone(); }, A::Nothing, !busy, list},
        {"mmInvertSelection", "pmInvertSelection", txt::MenuInvertSelection, QKeySequence(Qt::CTRL | Qt::Key_I),
         [](TfrmMain& w) { w.ListEdits->InvertSelection(); }, A::Nothing, busy, list},
        {"mmCheckSeparator", "pmCheckSeparator", nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmCheckAll", "pmCheckAll", txt::MenuCheckAll, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A),
         [](TfrmMain& w) { w.CheckedByHand([&] { w.Core.AudioFiles.CheckAll(true); }); }, A::RowsAndStatus, busy,
         list},
        {"mmCheckSelected", "pmCheckSelected", txt::MenuCheckSelected, {},
         [](TfrmMain& w) { w.CheckedByHand([&] { w.ListEdits->CheckSelected(true); }, true); }, A::Status, busy,
         list},
        {"mmCheckNone", "pmCheckNone", txt::MenuCheckNone, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N),
         [](TfrmMain& w) { w.CheckedByHand([&] { w.Core.AudioFiles.CheckAll(false); }); }, A::RowsAndStatus, busy,
         list},
        {"mmCheckFound", "pmCheckFound", txt::MenuCheckFound, {},
         [](TfrmMain& w) { w.CheckedByHand([&] { w.Core.AudioFiles.CheckFound(); }); }, A::RowsAndStatus, busy, list},
        {"mmUncheckSelected", "pmUncheckSelected", txt::MenuUncheckSelected, {},
         [](TfrmMain& w) { w.CheckedByHand([&] { w.ListEdits->CheckSelected(false); }, true); }, A::Status, busy,
         list},
        {"mmInvertChecked", "pmInvertChecked", txt::MenuInvertChecked, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I),
         [](TfrmMain& w) { w.CheckedByHand([&] { w.Core.AudioFiles.InvertChecked(); }); }, A::RowsAndStatus, busy,
         list},
        {"mmFillSeparator", "pmFillSeparator", nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmCheckMaximal", "pmCheckMaximal", txt::MenuCheckMaximal, {},
         [](TfrmMain& w) { w.CheckToFill([&](const TSpace& s) { w.Core.AudioFiles.CheckMaximal(s); }); }, A::Nothing,
         !busy, list},
        {"mmCheckMinimal", "pmCheckMinimal", txt::MenuCheckMinimal, {},
         [](TfrmMain& w) { w.CheckToFill([&](const TSpace& s) { w.Core.AudioFiles.CheckMinimal(s); }); }, A::Nothing,
         !busy, list},
        {"mmCheckRandom", "pmCheckRandom", txt::MenuCheckRandom, QKeySequence(Qt::CTRL | Qt::Key_R),
         [](TfrmMain& w) { w.CheckToFill([&](const TSpace& s) { w.FillRun.CheckChosen(s); }); }, A::Nothing,
         !busy, list},
        {"mmDeleteSeparator", "pmDeleteSeparator", nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmDeleteSelected", "pmDeleteSelected", txt::MenuDeleteSelected, QKeySequence(Qt::Key_Delete),
         [](TfrmMain& w) { w.ListEdits->DeleteSelected(); }, A::Status, busy, list},
        {"mmSortSeparator", "pmSortSeparator", nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmSortOnFilename", "pmSortOnFileName", txt::MenuSortOnFilename, QKeySequence(Qt::Key_F2),
         [](TfrmMain& w) { w.Core.AudioFiles.SortOnFileName(); }, A::Rows, busy, list},
        {"mmSortOnFilepath", "pmSortOnFilePath", txt::MenuSortOnFilepath, QKeySequence(Qt::Key_F3),
         [](TfrmMain& w) { w.Core.AudioFiles.SortOnFilePath(); }, A::Rows, busy, list},
        {"mmSortOnFileSize", "pmSortOnFileSize", txt::MenuSortOnFilesize, QKeySequence(Qt::Key_F4),
         [](TfrmMain& w) { w.Core.AudioFiles.SortOnFileSize(); }, A::Rows, busy, list},
    };
    for (const TMenuItem& item : editItems) {
        AddAction(mmEdit, item.Name, item);
        // The popup's shortcuts are shown only: the popup is no part of the
        // window, so the Edit menu's copies are the ones that fire.
        AddAction(pmSelection, item.PopupName, item);
    }
}

void TfrmMain::BuildWindowMenu(QMenu* mmWindow) {
    using A = TAfter;
    constexpr bool busy = true;
    constexpr bool list = true;
    // None of these is a list command, so EnableListCommands leaves them alone: the settings and
    // the log can be opened with no list loaded.
    static const TMenuItem windowItems[] = {
        {"mmSettings", nullptr, txt::MenuSettings, {}, [](TfrmMain& w) { w.ShowSettings(); }, A::Nothing, !busy,
         !list},
        {"mmViewLog", nullptr, txt::MenuViewLog, {}, [](TfrmMain& w) { w.ShowLog(); }, A::Nothing, !busy, !list},
        {"mmAboutSeparator", nullptr, nullptr, {}, nullptr, A::Nothing, !busy, !list},
        {"mmAbout", nullptr, txt::MenuAbout, QKeySequence(Qt::Key_F1), [](TfrmMain& w) { w.ShowAbout(); }, A::Nothing,
         !busy, !list},
    };
    for (const TMenuItem& item : windowItems) AddAction(mmWindow, item.Name, item);
}

void TfrmMain::BuildMenus() {
    menuBar()->setObjectName("mmMenu");
    QMenu* mmFile = menuBar()->addMenu(Text(txt::MenuFile));
    mmFile->setObjectName("mmFile");
    QMenu* mmEdit = menuBar()->addMenu(Text(txt::MenuEdit));
    mmEdit->setObjectName("mmEdit");
    QMenu* mmWindow = menuBar()->addMenu(Text(txt::MenuWindow));
    mmWindow->setObjectName("mmWindow");
    // The popup has to exist before BuildEditMenu, which adds each of its items to both menus.
    pmSelection = new QMenu(this);
    pmSelection->setObjectName("pmSelection");
    BuildFileMenu(mmFile);
    BuildEditMenu(mmEdit);
    BuildWindowMenu(mmWindow);
}

// ---------------------------------------------------------------- start and close

void TfrmMain::Start() {
    // An error is kept rather than shown where it is caught, so that the status is updated and the
    // hourglass taken off before a box opens.
    std::exception_ptr error;
    std::optional<TBusy> busy(std::in_place, Host());
    try {
        tmrStartUnattendedMode->stop();
        // True for exactly two arguments, a source and a target, which is the case where the
        // window runs the fill by itself.
        Program.Start(Arguments.size() == 2);
        ClearAll();

        // One argument is a source to open in the window, two start the timer for a fill, and more
        // are logged as an error and load nothing. Without arguments the window stays empty.
        if (Arguments.size() == 1) {
            const std::string& path = Arguments.front();
            // Ends with this block, also on an error, so the load is over before UpdateStatus runs
            // and before a box is shown.
            TWindowLoad load(*this);
            LoadSource(Core.AudioFiles, path, MakeFolderCurrent(path));
            RefreshFileList();
            EnableListCommands(true);
            ListLoaded();
        } else if (Arguments.size() == 2) {
            // With an interval of 0 the timer fires as soon as the event loop runs. The fill still
            // starts from the event loop, after Start has returned.
            if (Options.StartAtOnce) tmrStartUnattendedMode->setInterval(0);
            tmrStartUnattendedMode->start();
        } else if (Arguments.size() > 2) {
            Core.Log.AddError(txt::TooManyArguments);
        }
    } catch (...) {
        error = std::current_exception();
    }
    UpdateStatus();
    busy.reset();
    // Shown after the cursor is back, as for any other handler.
    if (Core.SettingsError) ShowException(Core.SettingsError);
    if (error) ShowException(error);
}

void TfrmMain::FormClose() {
    try {
        Program.Finish();
    } catch (...) {
        // Shown, and the program still ends.
        ShowCurrentException();
    }
}

// The close is accepted only when neither a load nor a waiting fill is under way. In both other
// cases it is ignored and noted, and EndLoad or Waiting posts a new close when the work has ended.
// FormClose is thus not called while a command is still using the list.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (LoadRunning) {
        // The load ends first; the window closes once it has.
        CloseAfterLoad = true;
        // LoadStopRequested hands this to the load the next time it is asked.
        LoadStopAsked = true;
        event->ignore();
        return;
    }
    if (WaitingForFiles) {
        // A fill waits inside a command: it gives up first.
        CloseWhileWaiting = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

// ---------------------------------------------------------------- view

void TfrmMain::RefreshFileList() {
    // The model keeps the row count of its last reset, so this is needed whenever entries were
    // added, removed or put in another order. It clears the selection, so a change of single marks
    // uses ChecksChanged instead.
    FileListModel->Reset();
    cblAudioFiles->scrollToTop();
}

void TfrmMain::UpdateStatus() {
    // A stick mounted again where the target was: its space is the one shown.
    FillRun.TakeRemountedTarget();
    const TAudioFiles& files = Core.AudioFiles;
    const TTarget& target = Core.Target;
    // As wide as its text again, once a load has stopped widening it.
    sbPanels[0]->setMinimumWidth(130);
    sbPanels[0]->setText(FromBytes(platform::FormatText(txt::StatusLoaded, {std::to_string(files.Count())})));
    sbPanels[1]->setText(FromBytes(platform::FormatText(txt::StatusChecked, {std::to_string(files.CheckedCount())})));
    sbPanels[2]->setText(FromBytes(platform::FormatText(txt::StatusSize, {platform::SizeKb(files.CheckedSize())})));
    sbPanels[3]->setText(
        FromBytes(platform::FormatText(txt::StatusAvailable, {platform::SizeKb(target.AvailableSpace())})));
    // The unit's text is optional: an empty one hides the label, so it takes no room in the status
    // bar.
    const std::string unit = FillRun.UnitStatus();
    sbUnit->setText(FromBytes(unit));
    sbUnit->setVisible(!unit.empty());

    std::string caption = txt::AppTitle;
    if (files.IsLoaded()) caption += txt::CaptionLocation + files.GetLocation();
    if (target.IsSet()) caption += txt::CaptionTarget + target.GetPath();
    setWindowTitle(FromBytes(caption));
}

// Qt keeps override cursors on a stack, so busy spans may nest. Each true needs its own false, or
// the hourglass stays.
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
    // The fill run is told while the entries still exist. The model is reset right after the list
    // is emptied, so its row count follows at once, and the fill run looks at the target again
    // after that has been cleared. UpdateStatus comes last and shows the result of all of it.
    FillRun.ListCleared();
    Core.AudioFiles.Clear();
    FileListModel->Reset();
    Core.Target.Clear();
    FillRun.LookAtTarget();
    EnableListCommands(false);
    UpdateStatus();
}

// Only the one row is redrawn, so the selection and the scroll position stay. The status follows
// because the checked count and size have changed.
void TfrmMain::cblAudioFilesClickCheck(int row, bool value) {
    Core.AudioFiles.SetChecked(row, value);
    FillRun.CheckedByHand(Core.AudioFiles.At(row));
    FileListModel->ChecksChanged(row, row);
    UpdateStatus();
}

// The position comes in the viewport's coordinates, not the list widget's, so it is the viewport
// that maps it to the screen.
void TfrmMain::ShowPopup(const QPoint& pos) { pmSelection->popup(cblAudioFiles->viewport()->mapToGlobal(pos)); }

// ---------------------------------------------------------------- File menu

QString TfrmMain::DialogFolder() const {
    // The current folder is used unless it is the program's own, which is where the program may
    // merely have been started. The separator is added so that the same folder compares equal to
    // ExeDir. After that come the music folder, if it exists, and the home folder.
    const std::string current = platform::CurrentDir();
    if (platform::WithTrailingSeparator(current) != platform::ExeDir() && platform::IsDirectory(current))
        return FromBytes(current);
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
    return QDir::homePath();
}

void TfrmMain::OpenPlaylist() {
    const QString chosen = dialogs::OpenFile(this, Text(txt::OpenFilter), DialogFolder());
    if (chosen.isEmpty()) return;
    const std::string path = ToBytes(chosen);
    // Taken before the load, which needs `base`. An error from here on is after the dialog but
    // before the hourglass, so there is nothing to undo.
    const TBaseFolder base = TryMakeFolderCurrent(path);
    // Set only after the dialog has closed. The two guards end in reverse order: first the load,
    // which gives back the menus and the focus, then the hourglass. Protected has updated the
    // status before either of them ends.
    TBusy busy(Host());
    TWindowLoad load(*this);
    Protected(
        [&] {
            // If the load throws, the rows and list commands are left as they were, but the status
            // is still updated to what the list then holds.
            Core.AudioFiles.LoadPlaylist(path, base);
            RefreshFileList();
            EnableListCommands(true);
            ListLoaded();
        },
        [&] { UpdateStatus(); });
}

void TfrmMain::OpenDirectory() {
    const QString chosen = dialogs::BrowseForFolder(this, Text(txt::OpenDirectoryPrompt), false, DialogFolder());
    if (chosen.isEmpty()) return;
    TBusy busy(Host());
    TWindowLoad load(*this);
    Protected(
        [&] {
            // The steps are those of OpenPlaylist, except that a folder needs no base to be passed
            // along.
            Core.AudioFiles.LoadDirectory(ToBytes(chosen));
            RefreshFileList();
            EnableListCommands(true);
            ListLoaded();
        },
        [&] { UpdateStatus(); });
}

void TfrmMain::SavePlaylistAs() {
    // Only the file name of the last save is offered; the folder comes from DialogFolder.
    const QString chosen = dialogs::SaveFile(this, Text(txt::SaveFilter), DialogFolder(),
                                             FromBytes(platform::FileNamePart(SaveFileName)));
    if (chosen.isEmpty()) return;
    std::string path = ToBytes(chosen);
    // The dialog offers M3U alone: a name typed without an extension is one.
    if (platform::LowerExtension(path).empty()) path += kPlaylistExtension;
    // Remembered before the overwrite question, so a name refused there is offered again next
    // time.
    SaveFileName = path;
    TryMakeFolderCurrent(path);
    // Asked about the final path, after the extension was added: a typed "mix" becomes "mix.m3u",
    // which may exist although "mix" does not. A No leaves the file untouched.
    if (platform::IsRegularFile(path) &&
        !dialogs::Confirm(this, Text(txt::ConfirmCaption),
                          FromBytes(platform::FormatText(txt::OverwriteQuestion, {path}))))
        return;
    TBusy busy(Host());
    Core.AudioFiles.SavePlaylist(path);
}

void TfrmMain::ClosePlaylist() {
    Core.Log.Add(txt::PlaylistClosed);
    ClearAll();
}

void TfrmMain::SelectTarget() {
    // The last target's folder, where the stick is mounted again.
    const QString start = Core.Target.IsSet() && platform::IsDirectory(Core.Target.GetPath())
                              ? FromBytes(Core.Target.GetPath())
                              : DialogFolder();
    const QString chosen = dialogs::BrowseForFolder(this, Text(txt::SelectTargetPrompt), true, start);
    if (chosen.isEmpty()) return;
    // The path is set before the look, which then reads the new folder, repaints the rows' marks
    // and shows its free space.
    Core.Target.SetPath(ToBytes(chosen));
    LookAtTarget();
}

void TfrmMain::CopyCheckedFiles() { FillRun.CopyCheckedFiles(); }

void TfrmMain::RefreshTarget() {
    FillRun.RefreshTarget();
    // A No leaves the rows as they were: drawn anew either way.
    cblAudioFiles->viewport()->update();
    UpdateStatus();
}

// Returns only when the dialog has closed. exec runs an event loop of its own, so the window's
// timers, the one for the reading among them, go on meanwhile.
void TfrmMain::ShowModal(QDialog* dialog) { dialog->exec(); }

// ---------------------------------------------------------------- Edit menu

template <class Change>
void TfrmMain::CheckedByHand(Change change, bool selectedOnly) {
    // No fill's reason stands for a mark the user set.
    if (selectedOnly) {
        // The view may still select a row that the list no longer has, so each row is tested
        // before At is called.
        for (const int row : ListEdits->SelectedRows())
            if (row >= 0 && row < Core.AudioFiles.Count()) FillRun.CheckedByHand(Core.AudioFiles.At(row));
    } else {
        for (const TAudioFile& file : Core.AudioFiles.GetFiles()) FillRun.CheckedByHand(file);
    }
    // `change` sets the marks only. The redraw is left to ListEdits for the selected rows, and to
    // the menu item's After step for the whole list.
    change();
}

template <class Fill>
void TfrmMain::CheckToFill(Fill fill) {
    if (!FillRun.TargetChosen()) return;
    TBusy busy(Host());
    // Taken once and handed to both calls, so the reasons that FillDecided works out rest on the
    // same space the marks were chosen for. Without a target nothing is marked at all.
    const TSpace space = FillRun.FillSpace();
    fill(space);
    FillRun.FillDecided(space);
    RefreshFileList();
    UpdateStatus();
}

// ---------------------------------------------------------------- Window menu

void TfrmMain::ShowSettings() {
    if (frmSettings == nullptr) return;
    frmSettings->SetSettings(&Core.Settings);
    // How the dialog was closed is not looked at: the steps below run in either case. A list that
    // is loaded but has no rows goes on too, so that a changed filter reaches it.
    ShowModal(frmSettings);
    // Another profile or filter: the rows, and what they show, follow it.
    if (Core.AudioFiles.Count() == 0 && !Core.AudioFiles.IsLoaded()) return;
    TBusy busy(Host());
    TWindowLoad load(*this);
    Protected(
        [&] {
            // The rows are reset only when the filter changed the list, so otherwise the selection
            // stays. ListLoaded runs either way, as another profile changes what the files land
            // as.
            if (FillRun.ApplyFilter()) RefreshFileList();
            ListLoaded();
        },
        [&] { UpdateStatus(); });
}

void TfrmMain::ShowLog() {
    if (frmLog == nullptr) return;
    frmLog->SetLog(&Core.Log);
    // Must come before the showing, since the log window fetches no lines by itself.
    frmLog->RefreshLines();
    ShowModal(frmLog);
}

void TfrmMain::ShowAbout() {
    if (frmAbout == nullptr) return;
    ShowModal(frmAbout);
}

// ---------------------------------------------------------------- dropped files

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Nothing is taken while the list is being loaded or filled.
    if (LoadRunning || WaitingForFiles) return;
    // One local file among the dropped items is enough to accept the drag; dropEvent passes over
    // the others.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    // Tested again here, because a load or a fill may have begun after the drag entered the
    // window.
    if (LoadRunning || WaitingForFiles) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        // "/music/rock/" becomes "/music/rock", so the folder made current is "/music". A lone "/"
        // keeps its separator because of the size test.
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
    TBusy busy(Host());
    // One guard for the whole drop: BeginLoad clears LoadStopAsked, so a guard for each item would
    // forget a stop asked for during the one before.
    TWindowLoad load(*this);
    Protected(
        [&] {
            for (const std::string& path : paths) {
                // The rows are shown after each item, so a long drop can be followed. An error
                // ends the loop and skips ListLoaded, but not UpdateStatus.
                LoadDropped(Core.AudioFiles, Core.Settings, path, MakeFolderCurrent(path));
                RefreshFileList();
                EnableListCommands(true);
                // A stop ends the whole drop, not only its item.
                if (Core.AudioFiles.LoadStopped()) break;
            }
            // Called once for all items, also after a stop.
            ListLoaded();
        },
        [&] { UpdateStatus(); });
}

// ---------------------------------------------------------------- the run, hosted

void TfrmMain::tmrStartUnattendedModeTimer() {
    tmrStartUnattendedMode->stop();
    // Both arguments are there: Start starts this timer only when it was given exactly two. The
    // close afterwards goes through closeEvent, so the program finishes as it does when the user
    // closes the window.
    FillRun.Run(Arguments.at(0), Arguments.at(1));
    close();
}

void TfrmMain::RequestStop(int signal) { Core.Stop.Request(signal); }

int TfrmMain::ExitStatus() const { return Program.ExitStatus(); }

void TfrmMain::LogLine(const std::string& line) {
    if (Options.EchoToStdout) Echo.Line(line);
}

void TfrmMain::Loading(int /*added*/) {
    // The load holds the event loop: the panel is painted at once.
    sbPanels[0]->setText(FromBytes(platform::FormatText(txt::StatusLoaded, {std::to_string(Core.AudioFiles.Count())})));
    // The count grows a digit now and then: the panel widens with it.
    QLabel* loaded = sbPanels[0];
    if (loaded->width() < loaded->sizeHint().width()) {
        // A panel 130 wide whose text needs 138 gets a minimum of 138. The minimum only grows
        // during a load, so the panels do not jump about; UpdateStatus sets it back to 130.
        loaded->setMinimumWidth(std::max(130, loaded->sizeHint().width()));
        // The layout would otherwise apply the new minimum only when the event loop next runs, and
        // the repaint below would still draw into the old width.
        if (QLayout* panels = statusBar()->layout()) panels->activate();
    }
    loaded->repaint();
}

bool TfrmMain::LoadStopRequested() {
    // Asked by a load as it goes. Outside a load of the window's own it answers no and processes
    // no events.
    if (!LoadRunning) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= NextLoadEvents) {
        // A click on the stop button, Esc or a close is handled in here and sets LoadStopAsked,
        // which is why the flag is read only afterwards.
        QCoreApplication::processEvents();
        // Counted from the end of the processing, not from `now`. If the events took 20 ms, the
        // next round is due 25 ms after this one began; counted from its start it would be due
        // already, and each call would process events again.
        NextLoadEvents = std::chrono::steady_clock::now() + kLoadEventsEvery;
    }
    return LoadStopAsked;
}

void TfrmMain::BeginLoad() {
    LoadRunning = true;
    LoadStopAsked = false;
    // The clock's zero lies in the past, so the first LoadStopRequested processes events at once
    // and the stop button appears without delay.
    NextLoadEvents = {};
    // Noted before the list is disabled, as Qt takes the focus away from a widget that is
    // disabled.
    FocusBeforeLoad = QApplication::focusWidget();
    // Painted and heard, but nothing reaches the list while it grows.
    menuBar()->setEnabled(false);
    centralWidget()->setEnabled(false);
    btnStopLoad->show();
    scStopLoad->setEnabled(true);
}

void TfrmMain::EndLoad() {
    LoadRunning = false;
    scStopLoad->setEnabled(false);
    btnStopLoad->hide();
    menuBar()->setEnabled(true);
    centralWidget()->setEnabled(true);
    // Only after the widgets are enabled again: a disabled widget does not take the focus.
    if (FocusBeforeLoad) FocusBeforeLoad->setFocus();
    FocusBeforeLoad = nullptr;
    if (CloseAfterLoad) {
        CloseAfterLoad = false;
        // Posted rather than called, because this runs from the guard's destructor, inside the
        // command that loaded. By the time the event loop gets to it the command has returned, and
        // closeEvent finds LoadRunning false.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TfrmMain::StopLoad() {
    // Sets the flag and no more. The load ends when it next asks LoadStopRequested.
    if (LoadRunning) LoadStopAsked = true;
}

void TfrmMain::ListChanged() {
    // The target is looked at first, so the rows are drawn with marks that are up to date.
    FillRun.LookAtTarget();
    RefreshFileList();
    UpdateStatus();
}

void TfrmMain::LookAtTarget() {
    // The rows' "on the target" marks follow the target as it is now.
    FillRun.LookAtTarget();
    cblAudioFiles->viewport()->update();
    UpdateStatus();
}

bool TfrmMain::ConfirmRefresh(int files) {
    // Yes removes files: Enter must not say it.
    return dialogs::Confirm(this, Text(txt::ConfirmCaption),
                            FromBytes(platform::FormatText(files == 1 ? txt::RefreshQuestionOne : txt::RefreshQuestion,
                                                           {std::to_string(files)})),
                            dialogs::Answer::No);
}

// ---------------------------------------------------------------- reading the files

void TfrmMain::ListLoaded() {
    // Comes first, so that Audio() below answers for the list just loaded. It is null where the
    // profile converts nothing, and then there is no reading to follow.
    FillRun.ListLoaded();
    LookAtTarget();
    // Started even when the reading looks done: what was read still has to
    // be taken into the list.
    if (FillRun.Audio() != nullptr) {
        // Shown now rather than at the timer's first tick, 150 ms later. Starting a timer that
        // already runs only begins its interval anew, so a second load needs no stop before it.
        ShowReading(FillRun.Audio()->Done(), FillRun.Audio()->Total());
        tmrReading->start();
    }
}

void TfrmMain::tmrReadingTimer() {
    // What was read is taken in after the load: the list grows under it now.
    if (LoadRunning) return;
    const TListAudio* audio = FillRun.Audio();
    // True when something new was taken in. Only then can the rows' texts and the figures have
    // changed, so an idle tick repaints nothing.
    if (FillRun.TakeProbes()) {
        cblAudioFiles->viewport()->update();
        UpdateStatus();
    }
    // The timer also ends when there is no audio any more, as after a change to a profile that
    // converts nothing.
    if (audio == nullptr || !audio->Reading()) {
        // The names conversions land under are known now.
        if (audio != nullptr) LookAtTarget();
        tmrReading->stop();
        sbReading->hide();
        return;
    }
    ShowReading(audio->Done(), audio->Total());
}

void TfrmMain::ShowReading(std::size_t done, std::size_t total) {
    sbReading->setText(
        FromBytes(platform::FormatText(txt::StatusReading, {std::to_string(done), std::to_string(total)})));
    // Hidden once all is read, and also for 0 of 0.
    sbReading->setVisible(done < total);
}

bool TfrmMain::Waiting(std::size_t done, std::size_t total) {
    // Only the first call that finds files unread goes into the waiting state; later calls find
    // the flag set. A fill with nothing left to wait for never disables the window.
    if (!WaitingForFiles && done < total) {
        WaitingForFiles = true;
        // Cleared so that a close noted in an earlier wait can't end this one.
        CloseWhileWaiting = false;
        // Painted and heard, but no command starts while the fill waits.
        menuBar()->setEnabled(false);
        centralWidget()->setEnabled(false);
    }
    ShowReading(done, total);
    if (FillRun.TakeProbes()) UpdateStatus();
    // A close is heard here: closeEvent ignores it and sets CloseWhileWaiting. With 3 of 10 files
    // read, `going` then becomes false, the window is enabled again, a new close is posted, and
    // the false returned tells the fill to give up.
    QCoreApplication::processEvents();
    const bool going = !CloseWhileWaiting;
    if (done >= total || !going) {
        WaitingForFiles = false;
        menuBar()->setEnabled(true);
        centralWidget()->setEnabled(true);
        cblAudioFiles->viewport()->update();
        // The close asked for meanwhile, once the command has given up.
        if (!going) QTimer::singleShot(0, this, &QWidget::close);
    }
    return going;
}

QString TfrmMain::LeftOutText(const TAudioFile& file) const {
    // An empty text means no mark at the row's right. Each reason is named only once in a row,
    // either here or by LandingText.
    switch (FillRun.LeftOutOf(file)) {
        case TLeftOut::NoRoom: return Text(txt::RowLeftOutNoRoom);
        case TLeftOut::TooLarge: return Text(txt::RowLeftOutTooLarge);
        case TLeftOut::Duplicate: return Text(txt::RowLeftOutSameFile);
        case TLeftOut::PastLimit: return Text(txt::RowLeftOutPastLimit);
        // The landing's own mark says it, fill or not.
        case TLeftOut::NotFound:
        case TLeftOut::NotAFile: return {};
        case TLeftOut::ConvertFailed: return Text(txt::RowLeftOutConvertFailed);
        // The landing's own text says it.
        case TLeftOut::NotAudio: break;
        case TLeftOut::None:
            // The same two conditions as the colour callback in BuildList, so this text and its
            // colour go together.
            if (FillRun.OnTarget(file)) return Text(txt::RowOnTarget);
            break;
    }
    return {};
}

namespace {
// Megabytes with one decimal, rounded.
std::string Megabytes(std::int64_t bytes) {
    // A megabyte is 1048576 bytes here; adding half of that before the shift rounds to the nearest
    // tenth. 5000000 bytes give (50000000 + 524288) >> 20 = 48, shown as "4.8". Negative sizes
    // count as 0.
    const std::int64_t tenths = (std::max<std::int64_t>(bytes, 0) * 10 + (1 << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}
}  // namespace

QString TfrmMain::LandingText(const TAudioFile& file) const {
    // Tested before the landing, so a missing file says so under every profile.
    if (!file.Found) return Text(file.NotAFile ? txt::RowNotAFile : txt::RowNotFound);
    const TListAudio* audio = FillRun.Audio();
    // Without a profile that converts every file found goes as it is.
    if (audio == nullptr)
        return file.Found ? FromBytes(platform::FormatText(txt::RowAsItIs, {Megabytes(file.FileSize)})) : QString();
    const TLanding& landing = audio->LandingOf(file);
    switch (landing.Kind) {
        case TLandingKind::NotAudio:
            // A failed conversion's mark is its left-out one.
            return landing.ConvertFailed ? QString() : Text(txt::RowNotAudio);
        // The format's label comes first, followed by the gain where the song is levelled, then
        // the size. Exact chooses between two wordings of the same figures.
        case TLandingKind::Converted:
            return FromBytes(platform::FormatText(landing.Exact ? txt::RowConvertedExact : txt::RowConverted,
                                                  {ConversionLabel(audio->Profile().ConvertTo) +
                                                       (landing.Levelled ? ", " + GainText(landing.GainDb) : ""),
                                                   Megabytes(landing.Size)}));
        case TLandingKind::AsItIs:
            // A levelled file that is not converted shows its gain in place of its size.
            if (landing.Levelled) return FromBytes(platform::FormatText(txt::RowLevelled, {GainText(landing.GainDb)}));
            return FromBytes(platform::FormatText(txt::RowAsItIs, {Megabytes(landing.Size)}));
        default:
            return {};
    }
}

void TfrmMain::HostCopy(const THostedCopy& copy) {
    if (frmCopyFiles == nullptr) return;
    // The copy and the log must be set before the showing, because the window starts the copy by
    // itself once shown. ShowModal returns when the window has closed, so the caller goes on only
    // then. Without a copy window nothing is copied here.
    frmCopyFiles->SetCopy(copy);
    frmCopyFiles->SetLog(&Core.Log);
    ShowModal(frmCopyFiles);
    // A showing that did not run leaves nothing for the next.
    frmCopyFiles->SetCopy({});
}
