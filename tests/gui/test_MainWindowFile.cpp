// The File menu and dropped files.
#include <sys/stat.h>

#include <QDropEvent>
#include <QFont>
#include <QMimeData>
#include <QPushButton>
#include <algorithm>
#include <functional>

#include "FileSystemImage.h"
#include "SmallStick.h"
#include "test_MainWindowSupport.h"
#include "core/copy/uTargetRecord.h"
#include "gui/uFileListModel.h"

using testsupport::TempDir;

namespace {
// fromStdString reads the path's bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A drop as the window system delivers it, through the application.
void Drop(QWidget* window, const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(Q(p));
    data.setUrls(urls);
    const QPoint pos = window->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// A playlist of `entries` lines naming b.mp3 and a.mp3 by turns (two real
// files beside it): long enough that a load of it is stopped well before
// its end, and any sort or removal shows in its order.
constexpr int kLongLoad = 200000;
std::string LongPlaylist(const std::string& dir) {
    testsupport::WriteFile(dir + "/a.mp3", std::string(10, 'a'));
    testsupport::WriteFile(dir + "/b.mp3", std::string(20, 'b'));
    std::string text;
    for (int i = 0; i < kLongLoad / 2; ++i) text += "b.mp3\na.mp3\n";
    testsupport::WriteFile(dir + "/long.m3u", text);
    return dir + "/long.m3u";
}

// Runs `act` once, as soon as the load under way has added entries. It comes
// from a timer, so only a load that lets the window's events through gets
// to it.
class TMidLoad {
public:
    TMidLoad(TRun& run, std::function<void()> act) : Act(std::move(act)) {
        const int before = run.Files().Count();
        Timer.setInterval(1);
        QObject::connect(&Timer, &QTimer::timeout, [this, &run, before] {
            if (run.Files().Count() == before) return;
            Timer.stop();
            Fired = true;
            Act();
        });
        Timer.start();
    }
    bool Fired = false;

private:
    std::function<void()> Act;
    QTimer Timer;
};

// The window on screen and active, so its keys reach it.
bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Whether the rows from `from` on alternate b.mp3, a.mp3 as the long playlist has them.
bool InLongOrder(const QStringList& paths, const std::string& dir, int from) {
    for (int i = from; i < paths.size(); ++i)
        if (paths[i] != Q(dir + ((i - from) % 2 == 0 ? "/b.mp3" : "/a.mp3"))) return false;
    return true;
}
}  // namespace

class TestMainWindowFile : public QObject {
    Q_OBJECT

private slots:
    // The dialogs start in the Music folder, else home, while the program's
    // own folder is current; then where the last load or choice was; the
    // target browser at the last target.
    void dialogsStartWhereTheUserWasLast() {
        TempDir home;
        testsupport::EnvGuard homeEnv("HOME", home.path().c_str());
        testsupport::EnvGuard configEnv("XDG_CONFIG_HOME", (home / "config").c_str());
        testsupport::CwdGuard cwd;
        std::filesystem::current_path(platform::ExeDir());
        TRun run;
        const auto openStart = [&] {
            dialogs::ClearCalls();
            run.Trigger("mmOpenPlaylist");  // nothing queued: cancel
            return dialogs::Calls().empty() ? QString("(none)") : dialogs::Calls().front().Extra;
        };
        QCOMPARE(openStart(), Q(home.path()));
        std::filesystem::create_directories(home / "Music");
        QCOMPARE(openStart(), Q(home / "Music"));

        TempDir dir;
        const std::string list = dir / "pl/list.m3u";
        MakeAlbum(dir / "pl", {10});
        testsupport::WriteFile(list, "01.mp3\n");
        dialogs::QueueAnswer(Q(list));
        run.Trigger("mmOpenPlaylist");
        QCOMPARE(openStart(), Q(dir / "pl"));

        const std::string stick = dir / "stick";
        std::filesystem::create_directories(stick);
        dialogs::QueueAnswer(Q(stick));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmSelectTarget");  // cancelled
        QCOMPARE(dialogs::LastBrowseStart(), Q(stick) + "/");
    }

    // Loads add up; the open dialog's folder becomes current, so bare names
    // resolve against the playlist's own folder.
    void twoOpenPlaylistsMakeMultipleLocations() {
        TempDir dir;
        const std::string first = MakeAlbum(dir / "a", {10, 20}, "one.m3u");
        const std::string second = MakeAlbum(dir / "b", {30}, "two.m3u");
        TRun run;
        // The dialog asks while Trigger runs, so its answer has to be queued before.
        dialogs::QueueAnswer(Q(first));
        run.Trigger("mmOpenPlaylist");
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(first));
        dialogs::QueueAnswer(Q(second));
        run.Trigger("mmOpenPlaylist");

        QCOMPARE(run.Rows(), QStringList({Q(dir / "a/01.mp3"), Q(dir / "a/02.mp3"), Q(dir / "b/01.mp3")}));
        // One source is named in the title by its path. From the second on, the fixed text takes
        // its place.
        QCOMPARE(run.W().windowTitle(), QString("Trackferry - Multiple locations"));
        QCOMPARE(Q(platform::CurrentDir()), Q(dir / "b"));
        // The three files have 60 bytes together, which shows as 0 kb.
        QCOMPARE(run.Panels(),
                 QStringList({"Files Loaded: 3", "Files Checked: 3", "Filesize: 0 kb", "Available: 0 kb"}));
        QVERIFY(run.Action("mmSavePlaylist")->isEnabled());
        // The open dialog offers the five playlist types.
        const auto& call = dialogs::Calls().front();
        QCOMPARE(call.Type, dialogs::Kind::OpenFile);
        QCOMPARE(call.Text, QString(txt::OpenFilter));
        QVERIFY(run.Errors().isEmpty());
    }

    void cancelledDialogsChangeNothing() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {10})});
        const QStringList before = run.Messages();
        for (const char* name : {"mmOpenPlaylist", "mmOpenDirectory", "mmSavePlaylist", "mmSelectTarget"}) {
            run.Trigger(name);  // nothing queued: cancel
        }
        // A cancel leaves no trace in the log either.
        QCOMPARE(run.Messages(), before);
        QCOMPARE(run.List()->model()->rowCount(), 1);
        QVERIFY(!run.W().GetTarget().IsSet());
        QVERIFY(run.Errors().isEmpty());
    }

    void openDirectoryUsesTheBrowserWithoutNewFolder() {
        TempDir dir;
        MakeAudioFiles(dir / "album", {10, 20});
        // A file that is not audio: the directory must load as two rows, not three.
        testsupport::WriteFile(dir / "album/cover.jpg", "x");
        TRun run;
        const std::string before = platform::CurrentDir();
        dialogs::QueueAnswer(Q(dir / "album"));
        run.Trigger("mmOpenDirectory");
        const auto& call = dialogs::Calls().back();
        QCOMPARE(call.Type, dialogs::Kind::Folder);
        QCOMPARE(call.Text, QString("Open directory"));
        QCOMPARE(call.Extra, QString());  // no New Folder button
        QCOMPARE(run.List()->model()->rowCount(), 2);
        // Unlike the playlist's open dialog, the folder browser leaves the current folder as it
        // was.
        QCOMPARE(platform::CurrentDir(), before);
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(dir / "album/"));
    }

    // Saving: the overwrite question, its answers, a name typed without an
    // extension (an M3U is meant) and one the writer refuses.
    void savePlaylist_data() {
        // "name" is what is typed into the dialog, "savedAs" the file that should come of it, and
        // "exists" tells whether savedAs is there beforehand. They differ only where the extension
        // is left out.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("savedAs");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("error");
        QTest::newRow("new file") << "out.m3u" << "out.m3u" << false << false << true << "";
        QTest::newRow("existing, Yes") << "out.m3u" << "out.m3u" << true << true << true << "";
        QTest::newRow("existing, No") << "out.m3u" << "out.m3u" << true << false << false << "";
        QTest::newRow("no extension") << "out" << "out.m3u" << false << false << true << "";
        // With "out" typed, the question has to be about out.m3u. A check made before the
        // extension is added would find no file "out" and overwrite out.m3u without asking.
        QTest::newRow("no extension, existing, No") << "out" << "out.m3u" << true << false << false << "";
        QTest::newRow("another extension") << "out.txt" << "out.txt" << false << false << false
                                           << "Playlist format not supported.";
    }
    void savePlaylist() {
        QFETCH(QString, name);
        QFETCH(QString, savedAs);
        QFETCH(bool, exists);
        QFETCH(bool, answerYes);
        QFETCH(bool, written);
        QFETCH(QString, error);
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10, 20})});
        const std::string target = dir / savedAs.toStdString();
        // The known content shows later whether the file was really left alone.
        if (exists) testsupport::WriteFile(target, "old");
        const qsizetype logLines = run.Messages().size();

        dialogs::QueueAnswer(Q(dir / name.toStdString()));
        // Answers are used in the order they were queued: first the file name, then the reply to
        // the overwrite question. The reply is queued only where the question is expected.
        if (exists) dialogs::QueueAnswer(answerYes);
        run.Trigger("mmSavePlaylist");

        const auto& save = dialogs::Calls().front();
        QCOMPARE(save.Type, dialogs::Kind::SaveFile);
        QCOMPARE(save.Text, QString("*.m3u (Winamp Playlist)|*.m3u"));
        // The first proposal is playlist.m3u in the folder of the loaded album.
        QCOMPARE(save.Extra, Q(dir / "album/playlist.m3u"));
        if (exists) {
            const auto& confirm = dialogs::Calls().at(1);
            QCOMPARE(confirm.Type, dialogs::Kind::Confirm);
            QCOMPARE(confirm.Caption, QString("Confirm"));
            QCOMPARE(confirm.Text, "File already exists, overwrite " + Q(target) + "?");
        }
        QCOMPARE(run.Errors(), error.isEmpty() ? QStringList() : QStringList({error}));
        const std::string content = testsupport::ReadFile(target);
        if (written) {
            QVERIFY(content.find("01.mp3") != std::string::npos);
            QCOMPARE(run.Messages().last(), "Playlist " + Q(target) + " saved.");
        } else {
            // Neither a No nor a refused format may touch the target: an old file keeps its text,
            // and where there was none, nothing may be found to read.
            QCOMPARE(content, std::string(exists ? "old" : ""));
            // A No ends without a log line. The refused format is left out of this check, as it
            // reports an error.
            if (error.isEmpty()) QCOMPARE(run.Messages().size(), logLines);
        }
        // The typed name without its extension must not appear as a second file.
        if (name != savedAs) QVERIFY(!std::filesystem::exists(dir / name.toStdString()));
        // The dialog leaves its folder current and proposes the last name next.
        QCOMPARE(Q(platform::CurrentDir()), Q(dir.path()));
        dialogs::ClearCalls();
        // Nothing is queued now, so this save is cancelled. It runs only to see which name the
        // dialog proposes, and that is the last one even if it was answered with No or refused.
        run.Trigger("mmSavePlaylist");
        QCOMPARE(dialogs::Calls().front().Extra, Q(dir.path()) + "/" + savedAs);
    }

    void closePlaylistForgetsListAndTarget() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10})});
        dialogs::QueueAnswer(Q(dir.path()));
        run.Trigger("mmSelectTarget");
        // The room has to be above zero first, or the 0 kb after closing would prove nothing.
        QVERIFY(run.Panel(3) != "Available: 0 kb");
        run.Trigger("mmClosePlaylist");
        QCOMPARE(run.Messages().last(), QString("Playlist closed."));
        QCOMPARE(run.List()->model()->rowCount(), 0);
        QCOMPARE(run.Panels(),
                 QStringList({"Files Loaded: 0", "Files Checked: 0", "Filesize: 0 kb", "Available: 0 kb"}));
        QCOMPARE(run.W().windowTitle(), QString("Trackferry"));
        // Commands that need a list are switched off, in the Edit menu's popup as well, while
        // opening a playlist stays possible.
        QVERIFY(!run.Action("mmClosePlaylist")->isEnabled());
        QVERIFY(!run.Action("pmCheckAll")->isEnabled());
        QVERIFY(run.Action("mmOpenPlaylist")->isEnabled());
    }

    void selectTarget() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10})});
        // The album's own folder serves as target: choosing it is allowed, and nothing is copied
        // here.
        dialogs::QueueAnswer(Q(dir / "album"));
        run.Trigger("mmSelectTarget");
        const auto& call = dialogs::Calls().back();
        QCOMPARE(call.Text, QString("Select the target location"));
        QCOMPARE(call.Extra, QString("newfolder"));
        // The target is shown with a closing slash although the dialog's answer had none.
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(dir / "album/list.m3u") + " to " + Q(dir / "album/"));
        QVERIFY(run.Messages().last().startsWith("Target location " + Q(dir / "album/") + " selected"));

        // This folder was never made. The choice is refused with an error, and the target chosen
        // before stays in force.
        dialogs::QueueAnswer(Q(dir / "gone"));
        run.Trigger("mmSelectTarget");
        QCOMPARE(run.Errors(), QStringList({"Target location does not exists."}));
        QCOMPARE(Q(run.W().GetTarget().GetPath()), Q(dir / "album/"));
    }

    // The copy command's pre-checks, each with its log line and box.
    // The menu item is off while nothing is loaded, so the command is run
    // the way a handler would run it.
    void copyWithNothingLoadedFails() {
        TRun run;
        // The queued call runs inside processEvents, so an error meets the application's event
        // handling and not this slot. The lambda refers to run, which is still alive because
        // processEvents comes before the end of the slot.
        QMetaObject::invokeMethod(
            &run.W(), [&] { run.W().CopyCheckedFiles(); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(run.Errors(), QStringList({"Playlist location is not set."}));
        QCOMPARE(run.Messages().last(), QString("Error: Playlist location is not set."));
        // The list is checked before the target, so nobody is asked for a folder when there is
        // nothing to copy.
        QVERIFY(run.CallTexts(dialogs::Kind::Folder).isEmpty());
    }

    void copyWithNoFilesChecked() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10})});
        // The list is loaded but has no check marks, so this check too has to come before the
        // question for a target.
        run.Trigger("mmCheckNone");
        run.Trigger("mmCopyCheckedFiles");
        QCOMPARE(run.Errors(), QStringList({"No files checked."}));
        QCOMPARE(run.Messages().last(), QString("Error: No files checked."));
        QVERIFY(run.CallTexts(dialogs::Kind::Folder).isEmpty());
    }

    void copyWithoutTargetAsksAndACancelEndsSilently() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10})});
        const QStringList before = run.Messages();
        run.Trigger("mmCopyCheckedFiles");
        QCOMPARE(run.CallTexts(dialogs::Kind::Folder), QStringList({"Select the target location"}));
        QVERIFY(run.Errors().isEmpty());
        // The cancelled question leaves no error box, no log line and no copy window.
        QCOMPARE(run.Messages(), before);
        QVERIFY(run.W().Shown.empty());

        // Choosing a folder there goes on to the copy.
        dialogs::QueueAnswer(Q(dir / "album"));
        // The same command in the same window, now with an answer: the cancel before must not have
        // left anything that blocks it.
        run.Trigger("mmCopyCheckedFiles");
        QCOMPARE(run.W().Shown, std::vector<QDialog*>({run.Copy}));
    }

    void copyToATargetThatWentAway() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10})});
        std::filesystem::create_directories(dir / "target");
        dialogs::QueueAnswer(Q(dir / "target"));
        run.Trigger("mmSelectTarget");
        // The folder disappears after it was accepted as target, so the copy has to look again and
        // not rely on the check made when it was chosen. remove deletes a folder only if it is
        // empty, as this one is.
        std::filesystem::remove(dir / "target");
        run.Trigger("mmCopyCheckedFiles");
        QCOMPARE(run.Errors(), QStringList({"Target location does not exists."}));
        QVERIFY(run.W().Shown.empty());
    }

    void copyNeedingMoreThanAvailable() {
        TempDir dir;
        std::filesystem::create_directories(dir / "album");
        const std::int64_t free = platform::FreeSpace(dir.path());
        // One sparse file, 1 GiB larger than the free space. The margin keeps it too large even if
        // other programs free some room meanwhile, and being sparse it needs hardly any space
        // itself.
        WriteM3U(dir / "album/list.m3u", MakeSparseFiles(dir / "album", {free + (std::int64_t(1) << 30)}));
        TRun run({dir / "album/list.m3u"});
        dialogs::QueueAnswer(Q(dir.path()));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmCopyCheckedFiles");
        // The expected figure is formatted by the same function as the window's sizes.
        const QString needed = Q(platform::SizeKb(run.Files().CheckedSize()));
        QCOMPARE(run.Errors().size(), 1);
        // Only the needed size is compared. The available size can change between two readings, so
        // the text is checked up to it and then at its end.
        QVERIFY2(run.Errors().front().startsWith("Not enough space available on target location. Needed: " + needed +
                                                 " kb, available: "),
                 qPrintable(run.Errors().front()));
        QVERIFY(run.Errors().front().endsWith(" kb."));
        QCOMPARE(run.Messages().last(), "Error: " + run.Errors().front());
        QVERIFY(run.W().Shown.empty());
    }

    // On a stick whose clusters are larger than its files the check counts
    // what the files take there: 120 files of 60,000 bytes (7 MB) need
    // 15 MB on 128 KiB clusters, and a cluster more for their names in the
    // folder: more than a 16 MiB exFAT has.
    void copyCountsTheTargetsClusters() {
        using testsupport::FileSystemImage;
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        // Without a way to mount the image the slot is skipped. If mounting should work but does
        // not, the check on Ready fails it instead.
        if (!missing.empty()) QSKIP(qPrintable("no exFAT image to mount: " + QString::fromStdString(missing)));
        // The sizes are in bytes: 16 << 20 is 16 MiB for the volume, 128 << 10 is 128 KiB for a
        // cluster.
        FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
        QVERIFY2(stick.Ready(), stick.Error().c_str());
        TempDir dir;
        MakeAudioFiles(dir / "album", std::vector<int>(120, 60000));
        TRun run({dir / "album"});
        dialogs::QueueAnswer(Q(stick.Mount()));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmCopyCheckedFiles");
        QCOMPARE(run.Errors().size(), 1);
        // Each file of 60,000 bytes takes one whole cluster: 120 * 128 = 15,360 kb, and one more
        // for the folder makes 15,488. The dot separates the thousands.
        QVERIFY2(run.Errors().front().startsWith("Not enough space available on target location. Needed: 15.488 kb, "),
                 qPrintable(run.Errors().front()));
        QVERIFY(run.W().Shown.empty());
        // The plain sum is 120 * 60,000 = 7,200,000 bytes, or 7,031 kb when divided by 1024.
        QCOMPARE(run.Panel(2), QString("Filesize: 7.031 kb"));  // the status bar keeps the plain sum
    }

    // Enough room: the copy window gets the objects and is shown; the status
    // bar follows.
    void copyStartsWhenEverythingFits() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {10, 20})});
        dialogs::QueueAnswer(Q(dir.path()));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmCopyCheckedFiles");
        QVERIFY(run.Errors().isEmpty());
        // Only the request for the copy window is checked here. What the copy does is the subject
        // of the next slot.
        QCOMPARE(run.W().Shown, std::vector<QDialog*>({run.Copy}));
    }

    // With the copy window itself: the checked files land in the target
    // and the status bar follows.
    void copyRunsTheCopyWindow() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {1024, 2048, 4096})});
        // Has to be set before the copy command, which would otherwise only record the window in
        // Shown.
        run.W().RunCopyWindow = true;
        // Row 1 is 02.mp3, the one file that must not arrive in the target.
        run.Select({1});
        run.Trigger("mmUncheckSelected");
        std::filesystem::create_directories(dir / "target");
        dialogs::QueueAnswer(Q(dir / "target"));
        run.Trigger("mmSelectTarget");
        // Rewritten by the status update that follows the copy.
        run.W().findChild<QLabel*>("sbStatusPanel3")->setText("before");
        run.Trigger("mmCopyCheckedFiles");
        // The copy can go on after Trigger has returned, so the slot waits, with events running,
        // until the window has closed itself, for 20 seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QVERIFY(std::filesystem::exists(dir / "target/01.mp3"));
        QVERIFY(!std::filesystem::exists(dir / "target/02.mp3"));
        QVERIFY(std::filesystem::exists(dir / "target/03.mp3"));
        QVERIFY(run.Errors().isEmpty());
        // The text "before" set above must be gone, which shows that the panel was written again
        // after the copy.
        QVERIFY(run.Panel(3).startsWith("Available: "));
    }

    // Refresh Target plans its fill, then asks once before it removes what
    // the fill needs room for: No leaves everything as it is; Yes removes
    // it, copies and writes the new record. The user's own file and a
    // copied file changed since stay either way. The stick (a small tmpfs)
    // has room for one of the library's files besides the last copy's.
    void refreshTargetAsksOnceThenRemovesAndRefills() {
        constexpr int kSize = 100000;  // 25 pages
        testsupport::SmallStick stick(1048576 + (28 + 27) * 4096);
        if (!stick.Missing().empty()) QSKIP(stick.Missing().c_str());
        TempDir dir;
        MakeAudioFiles(dir / "lib", {kSize, kSize, kSize});
        const std::string target = stick.Mount();
        testsupport::WriteFile(target + "/mine.mp3", "own");
        std::filesystem::copy_file(dir / "lib/01.mp3", target + "/01.mp3");
        testsupport::WriteFile(target + "/05.mp3", "copied");
        TTargetRecord(target).Write({"01.mp3", "05.mp3"});
        TRun run;
        run.W().RunCopyWindow = true;
        run.W().DropFiles({dir / "lib"});
        dialogs::QueueAnswer(Q(target));
        run.Trigger("mmSelectTarget");
        // One file to remove: said in the singular.
        const QString question = "Remove the 1 file Trackferry copied here last time and fill the target anew?";
        // Each row's check and marks, as the list shows them.
        auto* model = run.List()->model();
        const auto rows = [&] {
            QStringList out;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                out << index.data(Qt::CheckStateRole).toString() + "|" + index.data(kLeftOutRole).toString() + "|" +
                           index.data(kLandingRole).toString();
            }
            return out;
        };
        run.Trigger("mmCheckAll");
        const QStringList before = rows();
        QVERIFY2(before.join(" ").contains("on the target"), qPrintable(before.join(" / ")));

        dialogs::QueueAnswer(false);
        run.Trigger("mmRefreshTarget");
        QCOMPARE(run.CallTexts(dialogs::Kind::Confirm), QStringList({question}));
        // Yes removes files: Enter says No.
        QCOMPARE(dialogs::Calls().back().Default, dialogs::Answer::No);
        QCOMPARE(testsupport::Names(target), (std::vector<std::string>{"01.mp3", "05.mp3", "Trackferry.m3u", "mine.mp3"}));
        // No leaves the list as it was before Refresh: not the declined plan's checks and marks.
        QCOMPARE(rows(), before);
        QCOMPARE(run.Files().CheckedCount(), 3);

        std::filesystem::resize_file(target + "/05.mp3", 5);  // changed since: kept
        dialogs::QueueAnswer(true);
        run.Trigger("mmRefreshTarget");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QCOMPARE(run.CallTexts(dialogs::Kind::Confirm), QStringList({question, question}));
        QVERIFY(run.Errors().isEmpty());
        QVERIFY(run.Messages().contains("Removed " + Q(target) + "/01.mp3, copied here last time."));
        QVERIFY(run.Messages().contains("Kept " + Q(target) + "/05.mp3: it changed since it was copied."));
        QCOMPARE(testsupport::ReadFile(target + "/mine.mp3"), std::string("own"));
        QCOMPARE(std::filesystem::file_size(target + "/05.mp3"), std::uintmax_t{5});
        QCOMPARE(testsupport::Names(target),
                 (std::vector<std::string>{"02.mp3", "03.mp3", "05.mp3", "Trackferry.m3u", "mine.mp3"}));
        const TRecord record = TTargetRecord(target).Read();
        QVERIFY(record.IsFound());
        QStringList recorded;
        for (const TRecordEntry& e : record.Entries) recorded << Q(e.Name);
        recorded.sort();
        QCOMPARE(recorded, QStringList({"02.mp3", "03.mp3"}));
    }

    // A fill marks each row it leaves out with why; a row the user checks by
    // hand loses its mark; the copy's summary box ends with what was left out.
    void rowsAFillLeavesOutAreMarked() {
        constexpr int kSize = 100000;  // 25 pages
        testsupport::SmallStick stick(1048576 + (2 * 25 + 12) * 4096);
        if (!stick.Missing().empty()) QSKIP(stick.Missing().c_str());
        TempDir dir;
        MakeAudioFiles(dir / "lib", {kSize, kSize, kSize, kSize});
        TRun run({dir / "lib"});
        run.W().RunCopyWindow = true;
        dialogs::QueueAnswer(Q(stick.Mount()));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmCheckMaximal");
        QCOMPARE(run.Files().CheckedCount(), 2);
        auto* model = run.List()->model();
        const auto mark = [&](int row) { return model->index(row, 0).data(kLeftOutRole).toString(); };
        QList<int> leftOut;
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(mark(row), run.Files().At(row).Checked ? QString() : QString("left out: did not fit"));
            if (!run.Files().At(row).Checked) leftOut << row;
        }

        model->setData(model->index(leftOut[0], 0), Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(mark(leftOut[0]), QString());
        model->setData(model->index(leftOut[0], 0), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(mark(leftOut[0]), QString());  // unchecked by hand: the user's own choice

        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        const QString file = Q(run.Files().At(leftOut[1]).FilePath);
        QVERIFY(run.Messages().contains("File " + file + " left out: it did not fit on the target."));
        QCOMPARE(run.Messages().back(), QString("Left out: 1 did not fit."));
        QVERIFY(run.CallTexts(dialogs::Kind::Message).back().endsWith("\nLeft out: 1 did not fit."));
        QCOMPARE(mark(leftOut[1]), QString("left out: did not fit"));

        // Checked again, none is left out; the two copied are on the target.
        run.Trigger("mmCheckAll");
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(mark(row), leftOut.contains(row) ? QString() : QString("on the target"));
    }

    // A playlist entry with no file behind it says so on its row and is
    // unchecked; a file copied as it is shows its size. A song the copy
    // would write nothing for is marked on the target, as the target is now:
    // choosing another target, or a copy, looks again.
    void rowsSayWhatTheyAre() {
        TempDir dir;
        const std::string list = MakeAlbum(dir / "pl", {150000, 3000});
        // A FIFO under a song's name is there, but no file.
        QCOMPARE(::mkfifo((std::filesystem::path(list).parent_path() / "pipe.mp3").c_str(), 0644), 0);
        testsupport::WriteFile(list, testsupport::ReadFile(list) + "gone.mp3\npipe.mp3\n");
        TRun run({list});
        run.W().RunCopyWindow = true;
        auto* model = run.List()->model();
        QCOMPARE(model->rowCount(), 4);
        const auto marks = [&](int role) {
            QStringList out;
            for (int row = 0; row < 4; ++row) out << model->index(row, 0).data(role).toString();
            return out;
        };
        QCOMPARE(marks(kLandingRole), QStringList({"0.1 MB", "0.0 MB", "not found", "not a regular file"}));
        QCOMPARE(model->index(2, 0).data(Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Unchecked));
        QCOMPARE(model->index(3, 0).data(Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Unchecked));

        const std::string full = dir / "full", empty = dir / "empty";
        std::filesystem::create_directories(full);
        std::filesystem::create_directories(empty);
        const std::string second = run.Files().At(1).FilePath;
        std::filesystem::copy_file(second, full + "/" + platform::FileNamePart(second));
        dialogs::QueueAnswer(Q(full));
        run.Trigger("mmSelectTarget");
        QCOMPARE(marks(kLeftOutRole), QStringList({"", "on the target", "", ""}));
        dialogs::QueueAnswer(Q(empty));
        run.Trigger("mmSelectTarget");
        QCOMPARE(marks(kLeftOutRole), QStringList({"", "", "", ""}));

        run.Trigger("mmCheckAll");
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QCOMPARE(marks(kLeftOutRole), QStringList({"on the target", "on the target", "", ""}));
    }

    // A folder and a playlist dropped together load in the shell's order.
    void dropFolderAndPlaylist() {
        TempDir dir;
        MakeAudioFiles(dir / "folder", {10});
        const std::string playlist = MakeAlbum(dir / "pl", {20, 30});
        TRun run;
        Drop(&run.W(), {dir / "folder", playlist});
        QCOMPARE(run.Rows(), QStringList({Q(dir / "folder/01.mp3"), Q(dir / "pl/01.mp3"), Q(dir / "pl/02.mp3")}));
        QCOMPARE(run.W().windowTitle(), QString("Trackferry - Multiple locations"));
        // The playlist came last, so its folder is the current one.
        QCOMPARE(Q(platform::CurrentDir()), Q(dir / "pl"));
        QVERIFY(run.Action("mmCheckAll")->isEnabled());
        QVERIFY(run.Errors().isEmpty());
        // The cursor set for the load has to be restored before the drop is done.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // The second of three items fails: the first stays loaded, the third is
    // never handled, the error is shown.
    void dropStopsAtTheFirstFailingItem() {
        TempDir dir;
        const std::string first = MakeAlbum(dir / "one", {10});
        const std::string notes = dir / "two/notes.txt";
        testsupport::WriteFile(notes, "no playlist, no audio");
        // A good playlist after the bad item. It would load if it were reached, so its absence
        // from the rows shows that the drop stopped.
        const std::string third = MakeAlbum(dir / "three", {30});
        TRun run;
        Drop(&run.W(), {first, notes, third});
        QCOMPARE(run.Errors(), QStringList({"Playlist format not supported."}));
        QCOMPARE(run.Rows(), QStringList({Q(dir / "one/01.mp3")}));
        // The failed item does not count as a location, or the title would say "Multiple
        // locations".
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(first));
        // The current folder is already that of the failing item: it is changed before the item is
        // read and not set back.
        QCOMPARE(Q(platform::CurrentDir()), Q(dir / "two"));
        QVERIFY(run.Action("mmCheckAll")->isEnabled());
        // The wait cursor has to be restored on the way out through an error too.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // An audio file dropped on its own is taken as a playlist entry is:
    // found, sized and checked, and the list counts as loaded with it.
    void dropAudioFilesAddsThemAsEntries() {
        TempDir dir;
        const std::vector<std::string> songs = MakeAudioFiles(dir / "songs", {1024, 2048});
        TRun run;
        Drop(&run.W(), {songs[0]});
        QVERIFY(run.Errors().isEmpty());
        QCOMPARE(run.Rows(), QStringList({Q(songs[0])}));
        QCOMPARE(run.Checks(), std::vector<bool>({true}));
        // With no playlist to name, the title shows the path of the audio file itself.
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(songs[0]));
        QVERIFY(run.Action("mmCopyCheckedFiles")->isEnabled());
        // A second drop that mixes an audio file with a playlist: both are added behind the first
        // file, in the order given.
        Drop(&run.W(), {songs[1], MakeAlbum(dir / "pl", {30})});
        QCOMPARE(run.Rows(), QStringList({Q(songs[0]), Q(songs[1]), Q(dir / "pl/01.mp3")}));
        // 1024 + 2048 + 30 = 3102 bytes, which shows as 3 kb.
        QCOMPARE(run.Panels(), QStringList({"Files Loaded: 3", "Files Checked: 3", "Filesize: 3 kb", "Available: 0 kb"}));
        QCOMPARE(run.W().windowTitle(), QString("Trackferry - Multiple locations"));
    }

    // A long load holds the event loop: the loaded count is painted as it
    // grows, before the load returns, and ends at the list's size.
    void longLoadPaintsItsCountAsItGrows() {
        TempDir dir;
        MakeAudioFiles(dir.path(), {10});
        constexpr int kEntries = 50000;
        std::string list;
        for (int i = 0; i < kEntries; ++i) list += "01.mp3\n";
        testsupport::WriteFile(dir / "long.m3u", list);
        TRun run;
        run.W().resize(1200, 500);  // room for every panel at the larger font
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        auto* panel = run.W().findChild<QLabel*>("sbStatusPanel0");
        // Large enough that the count outgrows the panel's least width.
        QFont large = panel->font();
        large.setPointSize(large.pointSize() * 2);
        panel->setFont(large);
        QTRY_VERIFY(panel->contentsRect().width() >= panel->fontMetrics().horizontalAdvance(panel->text()));
        struct TPaints : QObject {
            QStringList Texts;
            QStringList CutOff;  // painted narrower than the text
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint) {
                    auto* label = static_cast<QLabel*>(watched);
                    Texts << label->text();
                    if (label->contentsRect().width() < label->fontMetrics().horizontalAdvance(label->text()))
                        CutOff << label->text();
                }
                return false;
            }
        } paints;
        QCoreApplication::processEvents();
        panel->installEventFilter(&paints);
        run.W().DropFiles({dir / "long.m3u"});
        panel->removeEventFilter(&paints);

        QVERIFY(!paints.Texts.isEmpty());
        QVERIFY2(paints.CutOff.isEmpty(), qPrintable(paints.CutOff.join(", ")));
        QCOMPARE(paints.Texts.last(), "Files Loaded: " + QString::number(kEntries));
        QCOMPARE(run.Panel(0), "Files Loaded: " + QString::number(kEntries));
        int last = 0;
        for (const QString& text : paints.Texts) {
            QVERIFY2(text.startsWith("Files Loaded: "), qPrintable(text));
            const int count = text.mid(14).toInt();
            QVERIFY(count >= last);
            last = count;
        }
    }

    // Esc or the status bar's button stops a long load: the window is heard
    // while it runs, the entries found so far stay and are shown, and the
    // window takes commands again; the stop was for that load only.
    void stopEndsALongLoad_data() {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("Esc during Open Playlist") << true;
        QTest::newRow("Stop Loading during a drop") << false;
    }
    void stopEndsALongLoad() {
        QFETCH(bool, byEsc);
        TempDir dir;
        const std::string playlist = LongPlaylist(dir.path());
        const std::string small = MakeAlbum(dir / "small", {30});
        TRun run;
        QVERIFY(ShowActive(run.W()));
        auto* stop = run.W().findChild<QPushButton*>("btnStopLoad");
        QVERIFY(stop != nullptr);
        QVERIFY(!stop->isVisible());
        bool stopShown = false, menusOff = false, listOff = false;
        TMidLoad midLoad(run, [&] {
            stopShown = stop->isVisible();
            menusOff = !run.W().menuBar()->isEnabled();
            listOff = !run.List()->isEnabled();
            if (byEsc)
                QTest::keyClick(&run.W(), Qt::Key_Escape);
            else
                QTest::mouseClick(stop, Qt::LeftButton);
        });
        if (byEsc) {
            dialogs::QueueAnswer(Q(playlist));
            run.Trigger("mmOpenPlaylist");
        } else {
            Drop(&run.W(), {playlist});
        }

        QVERIFY(midLoad.Fired);
        QVERIFY(stopShown);
        QVERIFY(menusOff);
        QVERIFY(listOff);
        QCOMPARE(stop->text(), QString("Stop Loading"));
        const int loaded = run.Files().Count();
        QVERIFY2(loaded > 0 && loaded < kLongLoad, qPrintable(QString::number(loaded)));
        QCOMPARE(run.Messages().last(), QString("Loading was aborted, %1 file(s) were loaded.").arg(loaded));
        QVERIFY(!run.Messages().contains("Playlist " + Q(playlist) + " loaded."));
        QCOMPARE(run.List()->model()->rowCount(), loaded);
        QVERIFY(InLongOrder(run.Rows(), dir.path(), 0));
        QCOMPARE(run.Panel(0), "Files Loaded: " + QString::number(loaded));
        QCOMPARE(run.Panel(1), "Files Checked: " + QString::number(loaded));
        QVERIFY(!stop->isVisible());
        QVERIFY(run.W().menuBar()->isEnabled());
        QVERIFY(run.List()->isEnabled());
        QVERIFY(run.Action("mmSortOnFilename")->isEnabled());
        QVERIFY(run.Errors().isEmpty());

        dialogs::QueueAnswer(Q(small));
        run.Trigger("mmOpenPlaylist");
        QCOMPARE(run.Files().Count(), loaded + 1);
        QCOMPARE(run.Messages().last(), "Playlist " + Q(small) + " loaded.");
    }

    // During a load no command, shortcut or drop reaches the list: not
    // while it runs, nor queued for after it.
    void nothingChangesTheListWhileItLoads() {
        TempDir dir;
        const std::string playlist = LongPlaylist(dir.path());
        const std::string small = MakeAlbum(dir / "small", {30, 40});
        TRun run({small});
        QVERIFY(ShowActive(run.W()));
        run.Select({0, 1});
        dialogs::ClearCalls();
        bool dropTaken = true;
        TMidLoad midLoad(run, [&] {
            for (const char* name : {"mmDeleteSelected", "pmSortOnFileName", "mmCheckNone", "mmClosePlaylist",
                                     "mmOpenPlaylist", "mmOpenDirectory", "mmSettings"})
                run.Action(name)->trigger();
            QTest::keyClick(&run.W(), Qt::Key_F3);  // Sort On Filepath
            QTest::keyClick(&run.W(), Qt::Key_P, Qt::ControlModifier);
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(Q(small))});
            QDragEnterEvent enter(run.W().rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&run.W(), &enter);
            QDropEvent drop(run.W().rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&run.W(), &drop);
            dropTaken = enter.isAccepted() || drop.isAccepted();
            QTest::keyClick(&run.W(), Qt::Key_Escape);
        });
        dialogs::QueueAnswer(Q(small));
        run.W().DropFiles({playlist});
        QCoreApplication::processEvents();

        QVERIFY(midLoad.Fired);
        QVERIFY(!dropTaken);
        const int loaded = run.Files().Count();
        QVERIFY(loaded > 2 && loaded < kLongLoad + 2);
        const QStringList paths = run.ModelPaths();
        QCOMPARE(paths.mid(0, 2), QStringList({Q(dir / "small/01.mp3"), Q(dir / "small/02.mp3")}));
        QVERIFY(InLongOrder(paths, dir.path(), 2));
        const std::vector<bool> checks = run.Checks();
        QVERIFY(std::all_of(checks.begin(), checks.end(), [](bool c) { return c; }));
        QVERIFY(!run.Messages().contains("Playlist closed."));
        QVERIFY(dialogs::Calls().empty());
        QVERIFY(run.W().Shown.empty());
        QCOMPARE(run.Messages().last(), QString("Loading was aborted, %1 file(s) were loaded.").arg(loaded - 2));
    }

    // Closing the window during a load stops the load, then closes as ever:
    // the stop logged and log.txt written.
    void closingDuringALoadStopsItThenCloses() {
        TempDir dir;
        const std::string playlist = LongPlaylist(dir.path());
        TRun run;
        QVERIFY(ShowActive(run.W()));
        bool openUnderTheLoad = false;
        TMidLoad midLoad(run, [&] {
            run.W().close();
            openUnderTheLoad = run.W().isVisible();
        });
        run.W().DropFiles({playlist});

        QVERIFY(midLoad.Fired);
        QVERIFY(openUnderTheLoad);
        QTRY_VERIFY(!run.W().isVisible());
        const int loaded = run.Files().Count();
        QVERIFY(loaded > 0 && loaded < kLongLoad);
        const QStringList saved = TRun::MessagesOfFile(run.Data / "log.txt");
        QCOMPARE(
            saved.mid(saved.size() - 2),
            QStringList({QString("Loading was aborted, %1 file(s) were loaded.").arg(loaded), "Trackferry stopped."}));
        QVERIFY(run.Errors().isEmpty());
    }

    void dropAppendsToWhatIsLoaded() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "one", {10})});
        // The first album came in through TRun, the second by a drop. It has to be added behind
        // the first and not replace it.
        Drop(&run.W(), {MakeAlbum(dir / "two", {20})});
        QCOMPARE(run.Rows(), QStringList({Q(dir / "one/01.mp3"), Q(dir / "two/01.mp3")}));
        QCOMPARE(run.Panel(0), QString("Files Loaded: 2"));
    }
};

// As the Q_OBJECT class stands in this .cpp, its meta-object code is included below it.
TF_GUI_TEST_MAIN(TestMainWindowFile)
#include "test_MainWindowFile.moc"
