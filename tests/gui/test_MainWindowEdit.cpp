// The Edit menu, the list's popup and the Window menu.
#include <QContextMenuEvent>
#include <QPlainTextEdit>

#include "test_MainWindowSupport.h"

using testsupport::TempDir;

namespace {
// Runs the main window through TRun on playlists made in temporary folders, fires its commands by
// action name, and compares the list's rows, check marks and selection with the status panels and
// the logged messages. Main menu (mm) and popup (pm) names are mixed on purpose of coverage, as
// both lead to the same commands. A command that opens a dialog takes its answer from a queue, so
// QueueAnswer has to come before the Trigger. The fill tests size their files from the free space
// of the moment, so they work on a volume of any size.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sparse files, each a share of the room left on the temporary folder's
// volume, so that only some of them fit; listed in a playlist in the
// given order.
std::string MakeFillAlbum(const std::string& dir, const std::vector<double>& shares) {
    // The free space is asked for this folder, so the folder has to exist first.
    std::filesystem::create_directories(dir);
    // One mebibyte is held back, so shares that add up to nearly 1 still fit after the small steps
    // added to each size below.
    const std::int64_t available = platform::FreeSpace(dir) - 1048576;
    std::vector<std::int64_t> sizes;
    // The step of 4096 bytes per position keeps the sizes distinct even where the shares are
    // equal, so sorting on size has one possible result.
    for (size_t i = 0; i < shares.size(); ++i)
        sizes.push_back(static_cast<std::int64_t>(static_cast<double>(available) * shares[i]) + std::int64_t(i) * 4096);
    WriteM3U(dir + "/fill.m3u", MakeSparseFiles(dir, sizes));
    return dir + "/fill.m3u";
}
}  // namespace

// Where a test has both, TempDir is declared before TRun: locals are destroyed in reverse order,
// so the window goes before the folder object does.
class TestMainWindowEdit : public QObject {
    Q_OBJECT

private slots:
    // Ctrl+A then Del: every row and entry goes; the list stays loaded.
    void selectAllThenDeleteByKeyboard() {
        TempDir dir;
        const std::string playlist = MakeAlbum(dir.path(), {1024, 2048, 4096});
        TRun run({playlist});
        run.W().show();
        // Keyboard focus takes effect only in an active window, so the test waits for that before
        // it gives the list the focus.
        QVERIFY(QTest::qWaitForWindowActive(&run.W()));
        run.List()->setFocus();
        QTest::keyClick(run.List(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(run.SelectedRows(), std::vector<int>({0, 1, 2}));
        QTest::keyClick(run.List(), Qt::Key_Delete);

        QCOMPARE(run.List()->model()->rowCount(), 0);
        QCOMPARE(run.Files().Count(), 0);
        QCOMPARE(run.Messages().last(), QString("Selected file(s) deleted."));
        QCOMPARE(run.Panels(),
                 QStringList({"Files Loaded: 0", "Files Checked: 0", "Filesize: 0 kb", "Available: 0 kb"}));
        // An emptied list still counts as the loaded playlist, so its name stays in the title.
        QCOMPARE(run.W().windowTitle(), "Trackferry - " + Q(playlist));
        QVERIFY(run.Action("mmDeleteSelected")->isEnabled());
    }

    void deleteRowsTwoAndFiveOfEight() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {1, 2, 3, 4, 5, 6, 7, 8})});
        // Rows count from 0, so rows 2 and 5 are the files 03 and 06.
        run.Select({2, 5});
        run.Trigger("mmDeleteSelected");
        QStringList expected;
        for (const char* n : {"01", "02", "04", "05", "07", "08"}) expected << Q(dir.path()) + "/" + n + ".mp3";
        QCOMPARE(run.Rows(), expected);
        QCOMPARE(run.ModelPaths(), expected);
        // The file sizes equal their numbers: 36 for all eight, less 3 and 6, leaves 27.
        QCOMPARE(run.Files().GetTotalSize(), std::int64_t(1 + 2 + 4 + 5 + 7 + 8));
        QCOMPARE(run.Panel(0), QString("Files Loaded: 6"));
        QVERIFY(run.SelectedRows().empty());
    }

    // Check / Uncheck Selected touch the selected rows only, keep the
    // selection and log also when nothing is selected.
    void checkAndUncheckSelected() {
        TempDir dir;
        const std::string playlist = MakeAlbum(dir.path(), {1024, 2048, 4096, 8192});
        TRun run({playlist});
        run.Trigger("mmUncheckSelected");
        // All four files start checked. With no row selected the command changes no mark, yet it
        // still logs its line.
        QCOMPARE(run.Checks(), std::vector<bool>(4, true));
        QCOMPARE(run.Messages().last(), QString("Selected file(s) unchecked."));
        run.Trigger("mmCheckSelected");
        QCOMPARE(run.Messages().last(), QString("Selected file(s) checked."));
        QVERIFY(run.SelectedRows().empty());

        run.Select({1, 3});
        run.Trigger("pmUncheckSelected");
        QCOMPARE(run.Checks(), std::vector<bool>({true, false, true, false}));
        QCOMPARE(run.List()->model()->index(3, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(run.SelectedRows(), std::vector<int>({1, 3}));
        QCOMPARE(run.Panel(1), QString("Files Checked: 2"));
        // Rows 0 and 2 remain checked: 1024 + 4096 = 5120 bytes, which is 5 kb.
        QCOMPARE(run.Panel(2), QString("Filesize: 5 kb"));
        // Row 0 is checked already and must stay so, as the command sets marks and does not toggle
        // them. Only row 1 changes, which brings the count from 2 to 3.
        run.Select({0, 1});
        run.Trigger("mmCheckSelected");
        QCOMPARE(run.Checks(), std::vector<bool>({true, true, true, false}));
        QCOMPARE(run.Panel(1), QString("Files Checked: 3"));
    }

    void invertSelection() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {1, 2, 3, 4, 5})});
        run.Select({1, 3});
        run.Trigger("mmInvertSelection");
        QCOMPARE(run.SelectedRows(), std::vector<int>({0, 2, 4}));
        run.Trigger("pmInvertSelection");
        QCOMPARE(run.SelectedRows(), std::vector<int>({1, 3}));
        run.Trigger("mmSelectAll");
        run.Trigger("mmInvertSelection");
        QVERIFY(run.SelectedRows().empty());
        // Inverting an empty selection selects everything, so this also covers the step from none
        // to all five rows.
        run.Trigger("mmInvertSelection");
        QCOMPARE(run.SelectedRows().size(), size_t(5));
        run.Trigger("pmSelectNone");
        QVERIFY(run.SelectedRows().empty());
        // An override cursor set by one of these commands must have been restored by now, or it
        // would stay over the whole application.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // The commands the list does itself: new check marks, a refresh that
    // drops the selection, the status bar, the model's own log line.
    void checkCommands_data() {
        // The checks column has one digit per row, 1 for checked. An empty logged column means
        // that the command must add no line at all.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("logged");
        // Start: 01 checked, 02 unchecked by hand, 03 missing (not found).
        QTest::newRow("Check All") << "mmCheckAll"
                                   << "111"
                                   << "All file(s) (=3 kb) checked.";
        // The size in the message is that of the files checked afterwards, so it is 0 kb here.
        // With 01 and 02 checked it is 1024 + 2048 bytes, or 3 kb; the missing 03 adds nothing.
        QTest::newRow("Check None") << "pmCheckNone"
                                    << "000"
                                    << "All file(s) (=0 kb) unchecked.";
        QTest::newRow("Check Found") << "mmCheckFound"
                                     << "110"
                                     << "All found file(s) (=3 kb) checked.";
        // The start is 100, so each digit flips to 011, and the missing file gets checked too.
        QTest::newRow("Invert Checked") << "mmInvertChecked"
                                        << "011"
                                        << "";
    }
    void checkCommands() {
        QFETCH(QString, command);
        QFETCH(QString, checks);
        QFETCH(QString, logged);
        TempDir dir;
        // Only two files are made while the playlist names three, which is what makes 03 a missing
        // one.
        MakeAudioFiles(dir.path(), {1024, 2048});
        WriteM3U(dir / "list.m3u", {"01.mp3", "02.mp3", "03.mp3"});
        TRun run({dir / "list.m3u"});
        run.Select({1});
        run.Trigger("mmUncheckSelected");
        // Rows are selected just so that the command has a selection to drop.
        run.Select({0, 2});
        // Taken after the preparation, so the lines logged by loading and unchecking are not
        // counted as the command's own.
        const QStringList before = run.Messages();

        run.Trigger(command);
        QString got;
        for (const bool c : run.Checks()) got += c ? '1' : '0';
        QCOMPARE(got, checks);
        QVERIFY(run.SelectedRows().empty());
        QCOMPARE(run.Panel(1), QStringLiteral("Files Checked: %1").arg(checks.count('1')));
        const QStringList added = run.Messages().mid(before.size());
        // Compares the whole list of new lines, so an extra message fails as well as a wrong one.
        QCOMPARE(added, logged.isEmpty() ? QStringList() : QStringList({logged}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run.List()->model()->index(i, 0).data(Qt::CheckStateRole).toInt(),
                     int(checks[i] == '1' ? Qt::Checked : Qt::Unchecked));
    }

    void sortsRefreshWithoutStatus() {
        TempDir dir;
        const std::string b = dir / "b";
        const std::string a = dir / "a";
        MakeAudioFiles(b, {3000});             // b/01.mp3
        MakeAudioFiles(a, {1000, 2000}, "z");  // a/z01.mp3, a/z02.mp3
        // This order matches none of the sorted ones, so each sort has something to move.
        WriteM3U(dir / "list.m3u", {b + "/01.mp3", a + "/z02.mp3", a + "/z01.mp3"});
        TRun run({dir / "list.m3u"});
        run.Select({1});
        run.Trigger("mmSortOnFilepath");
        QCOMPARE(run.Rows(), QStringList({Q(a + "/z01.mp3"), Q(a + "/z02.mp3"), Q(b + "/01.mp3")}));
        QVERIFY(run.SelectedRows().empty());
        QCOMPARE(run.Messages().last(), QString("Files sorted on path."));
        // By name alone 01.mp3 comes before z01.mp3, although its folder b sorts after a. This
        // sort also has to stand between the other two: path and size give the same order here, so
        // without it the size sort would have nothing to change.
        run.Trigger("pmSortOnFileName");
        QCOMPARE(run.Rows(), QStringList({Q(b + "/01.mp3"), Q(a + "/z01.mp3"), Q(a + "/z02.mp3")}));
        run.Trigger("mmSortOnFileSize");
        QCOMPARE(run.Rows(), QStringList({Q(a + "/z01.mp3"), Q(a + "/z02.mp3"), Q(b + "/01.mp3")}));
        QCOMPARE(run.Messages().last(), QString("Files sorted on size."));
    }

    // Without a target the fill commands ask for one; a cancel does nothing.
    void fillWithoutTargetAndCancelDoesNothing() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {10, 20})});
        run.Select({0});
        // One unchecked row makes a fill visible, as any change to the marks would break the
        // pattern compared at the end.
        run.Trigger("mmUncheckSelected");
        const QStringList before = run.Messages();
        for (const char* name : {"mmCheckMaximal", "pmCheckMinimal", "mmCheckRandom"}) {
            // Clears the recorded dialogs, so each command is seen to ask exactly once. No answer
            // is queued, which makes the folder question end as a cancel.
            dialogs::ClearCalls();
            run.Trigger(name);
            QCOMPARE(run.CallTexts(dialogs::Kind::Folder), QStringList({"Select the target location"}));
        }
        QCOMPARE(run.Messages(), before);
        QCOMPARE(run.Checks(), std::vector<bool>({false, true}));
        QVERIFY(!run.W().GetTarget().IsSet());
        QVERIFY(run.Errors().isEmpty());
    }

    // Check Maximal after Sort On Filesize uses the present order; without
    // that sort it sorts first. The browser's folder becomes the target.
    void checkMaximalSortsOnlyWhenNotSortedOnSize() {
        TempDir dir;
        // In size order the shares are 0.2, 0.3, 0.55 and 0.6. The first two take 0.5 of the room,
        // and a third would make 1.05, so exactly two fit.
        const std::string playlist = MakeFillAlbum(dir / "fill", {0.6, 0.3, 0.55, 0.2});
        for (const bool sortFirst : {true, false}) {
            TRun run({playlist});
            if (sortFirst) run.Trigger("mmSortOnFileSize");
            // Counted after the optional sort, so that sort's own message is left out and only a
            // sort done by the fill itself can be found.
            const qsizetype before = run.Messages().size();
            dialogs::QueueAnswer(Q(dir.path()));
            run.Trigger("mmCheckMaximal");
            const QStringList added = run.Messages().mid(before);
            // The target line has to be the first new one: the folder is chosen before any sorting
            // or checking is done.
            QVERIFY2(added.front().startsWith("Target location " + Q(dir.path()) + "/ selected"),
                     qPrintable(added.front()));
            QCOMPARE(added.count("Files sorted on size."), sortFirst ? 0 : 1);
            QVERIFY(added.last().startsWith("Maximal number of files (=") &&
                    added.last().endsWith("kb) checked to fill target."));
            QVERIFY(run.W().windowTitle().endsWith(" to " + Q(dir.path()) + "/"));
            // The smallest two fit, in size order.
            QCOMPARE(run.Checks(), std::vector<bool>({true, true, false, false}));
            QVERIFY(run.Files().IsSortedOnSize());
        }
    }

    void checkRandomTwiceDiffers() {
        TempDir dir;
        // Any four files take 0.96 of the room and a fifth would need 1.2, so every random choice
        // ends with four. The steps add at most (8 + 9 + 10 + 11) * 4096 = 155648 bytes to four
        // files, less than the mebibyte held back.
        const std::string playlist = MakeFillAlbum(dir / "fill", std::vector<double>(12, 0.24));
        TRun run({playlist});
        dialogs::QueueAnswer(Q(dir.path()));
        run.Trigger("mmSelectTarget");
        // A fixed seed makes both draws repeatable. With a free one, two draws could now and then
        // check the same rows and fail the comparison below.
        platform::SeedRng(20240601);
        run.Trigger("mmCheckRandom");
        const std::vector<bool> first = run.Checks();
        run.Trigger("pmCheckRandom");
        const std::vector<bool> second = run.Checks();
        QCOMPARE(std::count(first.begin(), first.end(), true), 4);
        QCOMPARE(std::count(second.begin(), second.end(), true), 4);
        QVERIFY(first != second);
        QCOMPARE(run.Messages().filter("Random number of files (=").size(), 2);
    }

    // Check Random fills as the command line, else the settings, choose.
    void checkRandomFillsAsChosen() {
        TempDir dir;
        const std::string playlist = MakeFillAlbum(dir / "fill", std::vector<double>(12, 0.24));
        TempDir data;
        // Sends anything cached under XDG_CACHE_HOME to the temporary folder instead of the user's
        // own cache.
        const testsupport::EnvGuard cacheHome("XDG_CACHE_HOME", (data / "cache").c_str());
        testsupport::WriteFile(data / "Trackferry.ini", "[Trackferry]\nFilter_Files=.mp3\nFill_Choice=albums\n");
        // Albums play in track order, read from the tags: a small album.
        const std::string album = MakeAlbum(dir / "small", {1000, 2000, 3000});
        // The settings file says albums in both rounds. In the first, the option "favourites" has
        // to win over it; in the second, the empty option leaves the choice to the settings.
        for (const char* choose : {"favourites", ""}) {
            TRunOptions options;
            options.Fill.Choose = choose;
            TRun run({*choose != '\0' ? playlist : album}, data.path(), options);
            dialogs::QueueAnswer(Q(dir.path()));
            run.Trigger("mmSelectTarget");
            run.Trigger("mmCheckRandom");
            if (*choose != '\0') {
                // None of the twelve files has a rating, so all of them count as unrated.
                QCOMPARE(run.Messages().filter("Choosing favourites: 0 songs rated, 12 unrated taken as three stars.").size(), 1);
                QCOMPARE(run.Messages().filter("Favourite files (=").size(), 1);
                const std::vector<bool> checks = run.Checks();
                // Four again, as each file takes 0.24 of the room: the choice decides which files
                // go in, not how many fit.
                QCOMPARE(std::count(checks.begin(), checks.end(), true), 4);
            } else {
                QCOMPARE(run.Messages().filter("Choosing whole albums: 1 albums").size(), 1);
                QCOMPARE(run.Messages().filter("Whole albums (=").size(), 1);
            }
            // Neither round may fall back to the plain random fill, which logs this line.
            QCOMPARE(run.Messages().filter("Random number of files (=").size(), 0);
        }
    }

    void popupShowsOnRightClick() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {10})});
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        auto* popup = run.W().findChild<QMenu*>("pmSelection");
        QWidget* viewport = run.List()->viewport();
        // The event carries both the viewport position and the matching screen position. It is
        // sent to the viewport, because that is the widget of a scroll area that receives the
        // mouse's events.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(viewport, &event);
        // Keeps the event loop running while it waits, so the popup may also open a little after
        // the event was handled.
        QTRY_VERIFY(popup->isVisible());
        popup->hide();
    }

    // The Window menu hands each window what it needs and shows it; F1
    // opens About. All three work with nothing loaded.
    void windowMenu() {
        TRun run;
        run.W().show();
        // A shortcut such as F1 is matched only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&run.W()));
        QTest::keyClick(&run.W(), Qt::Key_F1);
        QCOMPARE(run.W().Shown, std::vector<QDialog*>({run.About}));
        run.Trigger("mmViewLog");
        run.Trigger("mmSettings");
        run.Trigger("mmAbout");
        // Shown grows by one entry per opening and is not cleared, so the About window from F1 is
        // still first and appears again at the end.
        QCOMPARE(run.W().Shown, std::vector<QDialog*>({run.About, run.Log, run.Settings, run.About}));
        // The log window was given the log and its lines of now.
        auto* memo = run.Log->findChild<QPlainTextEdit*>("mmLog");
        QVERIFY(memo != nullptr);
        QVERIFY(memo->toPlainText().contains("Trackferry started."));
    }
};

TF_GUI_TEST_MAIN(TestMainWindowEdit)
#include "test_MainWindowEdit.moc"
