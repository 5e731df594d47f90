// The main window's start, command line, close, menus, check-list and
// status bar.
#include <QFileDialog>
#include <cstdlib>

#include "FileSystemImage.h"
#include "test_MainWindowSupport.h"

using testsupport::TempDir;

// Each test builds a TRun, which starts the main window with the given arguments, then triggers
// actions or sends input and compares the log messages, list rows and status panels that result.
// Dialogs normally run in a test mode that records errors and hands out queued answers, so an
// answer must be queued before the command that asks for it. Three tests switch that mode off to
// inspect real modal dialogs, and they must switch it on again because the setting outlives the
// test. Qt Test runs the private slots, and a slot ending in _data supplies the rows for the slot
// whose name it extends.
class TestMainWindowStart : public QObject {
    Q_OBJECT

private slots:
    void noArgumentsStartsEmpty() {
        TRun run;
        // The whole message list is compared, so one extra line logged at start fails the test.
        QCOMPARE(run.Messages(), QStringList({"Trackferry started."}));
        QCOMPARE(run.List()->model()->rowCount(), 0);
        QCOMPARE(run.Panels(),
                 QStringList({"Files Loaded: 0", "Files Checked: 0", "Filesize: 0 kb", "Available: 0 kb"}));
        QCOMPARE(run.W().windowTitle(), QString("Trackferry"));
        QVERIFY(dialogs::Calls().empty());
        QVERIFY(!run.W().findChild<QTimer*>("tmrStartUnattendedMode")->isActive());
        QCOMPARE(run.List()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(run.W().acceptDrops());
        // The label widths are settled by the layout, so the window is shown and exposed before
        // they are measured.
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run.W().findChild<QLabel*>(QStringLiteral("sbStatusPanel%1").arg(i))->width(), 130);
        // The last panel only has a lower bound: it may take up the rest of the bar, while the
        // first three stay at exactly 130.
        QVERIFY(run.W().findChild<QLabel*>("sbStatusPanel3")->width() >= 130);
        // The settings file is made on first start.
        QVERIFY(std::filesystem::exists(run.Data / "Trackferry.ini"));
    }

    // Exactly the 37 list commands (the 36 and Refresh Target) are switched:
    // the items the window turns off without a list are those, and every
    // other item stays on.
    void listCommandsAreExactlyTheThirtySeven() {
        TempDir dir;
        MakeAudioFiles(dir.path(), {10});
        TRun run;
        // Both name lists are sorted, since the order in which findChildren returns the actions is
        // not what is tested here.
        QStringList listCommands = ListCommandNames();
        listCommands.sort();
        auto switchedOff = [&] {
            QStringList names;
            for (QAction* action : run.W().findChildren<QAction*>()) {
                // Separators are QAction objects too, and an action without a name could not be
                // matched against a list of names.
                if (action->isSeparator() || action->objectName().isEmpty()) continue;
                if (!action->isEnabled()) names << action->objectName();
            }
            names.sort();
            return names;
        };
        QCOMPARE(switchedOff(), listCommands);
        // Calling DropFiles directly loads the folder without having to build a real drag and drop
        // event.
        run.W().DropFiles({dir.path()});
        QCOMPARE(switchedOff(), QStringList());
        // Closing the list must bring back the state of a fresh start, with the same commands off
        // as before the drop.
        run.Trigger("mmClosePlaylist");
        QCOMPARE(switchedOff(), listCommands);
    }

    // Captions, access keys, shortcuts, order and separators of every menu.
    void menusHaveTheirItemsInOrder() {
        TRun run;
        // Flattens a menu into strings so that one comparison covers names, captions, shortcuts
        // and order. An item becomes "name|caption|shortcut", with nothing after the last bar if
        // it has no shortcut, and a separator becomes "-" and its name. PortableText keeps the
        // shortcut text the same on every platform and in every language.
        auto describe = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions())
                out << (a->isSeparator()
                            ? QString("-%1").arg(a->objectName())
                            : QString("%1|%2|%3")
                                  .arg(a->objectName(), a->text(), a->shortcut().toString(QKeySequence::PortableText)));
            return out;
        };
        QStringList bar;
        for (QAction* a : run.W().menuBar()->actions()) bar << a->text();
        QCOMPARE(bar, QStringList({"&File", "&Edit", "&Window"}));

        QCOMPARE(describe(run.W().findChild<QMenu*>("mmFile")),
                 QStringList({"mmOpenPlaylist|Open &Playlist...|Ctrl+P", "mmOpenDirectory|Open &Directory...|Ctrl+D",
                              "mmSavePlaylist|&Save Playlist...|Ctrl+S", "mmClosePlaylist|C&lose Playlist|",
                              "-mmTargetSeparator", "mmSelectTarget|Select &Target...|Ctrl+T",
                              "mmCopyCheckedFiles|&Copy Checked Files...|", "mmRefreshTarget|&Refresh Target...|",
                              "-mmExitSeparator", "mmExit|E&xit|"}));
        // One template serves both the Edit menu and the selection popup. A "-" stands for a
        // separator, and "%1" for the one letter whose case differs between the action names of
        // the two menus.
        const QStringList edit = {
            "SelectAll|&Select All|Ctrl+A",
            "SelectNone|S&elect None|Ctrl+N",
            "InvertSelection|&Invert Selection|Ctrl+I",
            "-",
            "CheckAll|&Check All|Ctrl+Alt+A",
            "CheckSelected|C&heck Selected|",
            "CheckNone|Chec&k None|Ctrl+Alt+N",
            "CheckFound|Check Found|",
            "UncheckSelected|&Uncheck Selected|",
            "InvertChecked|I&nvert Checked|Ctrl+Alt+I",
            "-",
            "CheckMaximal|Check &Maximal|",
            "CheckMinimal|Check Minim&al|",
            "CheckRandom|Check &Random|Ctrl+R",
            "-",
            "DeleteSelected|&Delete Selected|Del",
            "-",
            "SortOnFile%1ame|S&ort On Filename|F2",
            "SortOnFile%1ath|Sor&t On Filepath|F3",
            "SortOnFile%1ize|Sort On &Filesize|F4",
        };
        const QStringList mmSeparators = {"mmCheckSeparator", "mmFillSeparator", "mmDeleteSeparator",
                                          "mmSortSeparator"};
        const QStringList pmSeparators = {"pmCheckSeparator", "pmFillSeparator", "pmDeleteSeparator",
                                          "pmSortSeparator"};
        // Fills the template for one menu. With prefix "mm" and the letters n, p, S, the entry
        // "SortOnFile%1ame|S&ort On Filename|F2" becomes "mmSortOnFilename|S&ort On Filename|F2".
        // Separators and letters are used up in order without a bounds check, so the lists passed
        // in must hold one name for each of the four "-" entries and one letter for each of the
        // three "%1" entries.
        auto expected = [&](const QString& prefix, const QStringList& separators, const QStringList& sortCase) {
            QStringList out;
            int sep = 0, sort = 0;
            for (QString item : edit) {
                if (item == "-") {
                    out << "-" + separators[sep++];
                    // Separator names already carry their prefix, so they skip the step that adds
                    // it.
                    continue;
                }
                // The check keeps the letter counter still for ordinary items; otherwise it would
                // run past the three letters.
                if (item.contains("%1")) item = item.arg(sortCase[sort++]);
                out << prefix + item;
            }
            return out;
        };
        QCOMPARE(describe(run.W().findChild<QMenu*>("mmEdit")), expected("mm", mmSeparators, {"n", "p", "S"}));
        QCOMPARE(describe(run.W().findChild<QMenu*>("pmSelection")), expected("pm", pmSeparators, {"N", "P", "S"}));
        QCOMPARE(describe(run.W().findChild<QMenu*>("mmWindow")),
                 QStringList({"mmSettings|&Settings...|", "mmViewLog|&View Log...|", "-mmAboutSeparator",
                              "mmAbout|&About...|F1"}));
    }

    // One argument: its folder becomes current, a directory goes to the
    // folder loader, anything else to the playlist loader. Relative entries
    // join that folder as the system names it: through a link, the real one.
    void oneArgument_data() {
        // The kind picks the argument that oneArgument builds. An empty error marks a load that
        // must succeed, and the later checks branch on that.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("error");
        QTest::newRow("playlist") << "playlist" << 2 << "";
        QTest::newRow("playlist in a linked folder") << "linked" << 2 << "";
        QTest::newRow("directory") << "directory" << 3 << "";
        QTest::newRow("audio file") << "audio" << 0 << "Playlist format not supported.";
        QTest::newRow("missing file") << "missing" << 0 << "Playlist does not exists.";
    }
    // The album holds three audio files and a playlist naming two of them. Loading the playlist
    // therefore gives 2 rows, and loading the folder gives 3, as the playlist file itself is not
    // listed.
    void oneArgument() {
        QFETCH(QString, kind);
        QFETCH(int, rows);
        QFETCH(QString, error);
        TempDir dir;
        const std::string album = dir / "album";
        MakeAudioFiles(album, {100, 200, 300});
        // Bare names: they resolve against the playlist's own folder.
        WriteM3U(album + "/list.m3u", {"01.mp3", "03.mp3"});
        // These defaults fit the plain playlist. The branches below change only what differs, so
        // the audio, missing and linked cases still expect the album as current folder.
        std::string argument = album + "/list.m3u";
        std::string expectedCwd = album;
        if (kind == "directory") {
            argument = album;
            // The folder of a directory argument is its parent, so the album's parent becomes
            // current and not the album itself.
            expectedCwd = dir.path();
        } else if (kind == "audio") {
            argument = album + "/02.mp3";
        } else if (kind == "missing") {
            argument = album + "/gone.m3u";
        } else if (kind == "linked") {
            // The expected folder stays the real album although the argument goes through the
            // link, because the current folder is reported with links resolved.
            std::filesystem::create_directory_symlink(album, dir / "link");
            argument = dir / "link/list.m3u";
        }

        TRun run({argument});
        QCOMPARE(QString::fromStdString(platform::CurrentDir()), QString::fromStdString(expectedCwd));
        QCOMPARE(run.List()->model()->rowCount(), rows);
        QCOMPARE(run.Panel(0), QStringLiteral("Files Loaded: %1").arg(rows));
        QCOMPARE(run.Errors(), error.isEmpty() ? QStringList() : QStringList({error}));
        // A failed load leaves the list commands off, just as if no argument had been given.
        QCOMPARE(run.Action("mmCheckAll")->isEnabled(), error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(run.W().windowTitle(), QString::fromStdString("Trackferry - " + run.Files().GetLocation()));
            // Loaded rows start out checked, so the checked count equals the row count.
            QCOMPARE(run.Panel(1), QStringLiteral("Files Checked: %1").arg(rows));
        } else {
            QCOMPARE(run.W().windowTitle(), QString("Trackferry"));
            QCOMPARE(run.Messages().last(), "Error: " + error);
        }
        // Only these two kinds load the bare names from the playlist, so only here do the rows
        // show which folder the names were joined to.
        if (kind == "playlist" || kind == "linked")
            QCOMPARE(run.Rows(), QStringList({QString::fromStdString(album + "/01.mp3"),
                                              QString::fromStdString(album + "/03.mp3")}));
    }

    // The folder cannot become current here, and that gives an error naming it, unlike the fixed
    // text for a playlist missing from an existing folder. Exactly one error is expected, so the
    // playlist loader must not add its own on top.
    void oneArgumentInAMissingFolderShowsTheError() {
        TempDir dir;
        TRun run({dir / "nowhere/list.m3u"});
        QCOMPARE(run.Errors().size(), 1);
        QVERIFY(run.Errors().front().contains("nowhere"));
        QCOMPARE(run.List()->model()->rowCount(), 0);
        QVERIFY(!run.Action("mmCheckAll")->isEnabled());
        // Start-up went on: the status bar is written.
        QCOMPARE(run.Panel(0), QString("Files Loaded: 0"));
    }

    // Two arguments only arm the timer during start. Right afterwards nothing is loaded and
    // IsUnattended is still false, although the log already announces the mode.
    void twoArgumentsStartTheTimerOnly() {
        TempDir dir;
        MakeAudioFiles(dir / "album", {100});
        TRun run({dir / "album", dir.path()});
        QCOMPARE(run.Messages(), QStringList({"Trackferry started in unattended mode."}));
        QCOMPARE(run.List()->model()->rowCount(), 0);
        auto* timer = run.W().findChild<QTimer*>("tmrStartUnattendedMode");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 200);
        // A repeating timer would fire again every 200 ms and could begin the unattended run more
        // than once.
        QVERIFY(timer->isSingleShot());
        QVERIFY(!run.W().IsUnattended());
    }

    // Too many arguments are reported in the log without a dialog, and neither the list nor the
    // unattended timer is touched.
    void threeArgumentsAreLoggedOnly() {
        TempDir dir;
        MakeAudioFiles(dir / "album", {100});
        TRun run({dir / "album", dir.path(), dir.path()});
        QCOMPARE(run.Messages(),
                 QStringList({"Trackferry started.", "Error: Too many command line parameters / arguments."}));
        QVERIFY(dialogs::Calls().empty());
        QCOMPARE(run.List()->model()->rowCount(), 0);
        QVERIFY(!run.W().findChild<QTimer*>("tmrStartUnattendedMode")->isActive());
    }

    // Exit and the close box alike log the stop and write log.txt.
    void closeWritesTheLog_data() {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("File > Exit") << true;
        QTest::newRow("close box") << false;
    }
    void closeWritesTheLog() {
        QFETCH(bool, byExit);
        TRun run;
        // Without showing the window first, the later check that it is not visible would pass even
        // if closing did nothing.
        run.W().show();
        if (byExit)
            run.Trigger("mmExit");
        else
            run.W().close();
        QVERIFY(!run.W().isVisible());
        // The messages are read back from the file, so the stop line must be logged before the log
        // is written.
        QCOMPARE(TRun::MessagesOfFile(run.Data / "log.txt"),
                 QStringList({"Trackferry started.", "Trackferry stopped."}));
    }

    // No writable data folder: the ini error is shown and the program runs
    // on the default filter; the log error on close is shown and it still
    // closes.
    void unwritableDataFolderIsShownAndSurvived() {
        TempDir dir;
        const std::string album = dir / "album";
        MakeAudioFiles(album, {100, 200});
        testsupport::WriteFile(album + "/skip.flac", "x");
        // The second TRun argument is the data folder. It is never created here, so neither the
        // settings nor the log can be written to it.
        TRun run({album}, dir / "missing-folder");
        QCOMPARE(run.Errors().size(), 1);
        QVERIFY(run.Errors().front().startsWith("Unable to write to "));
        QCOMPARE(run.Messages().front(), QString("Trackferry started."));
        // The album holds three files and only two are loaded: skip.flac is left out by the
        // default filter, which applies without a settings file.
        QCOMPARE(run.List()->model()->rowCount(), 2);

        run.W().show();
        run.W().close();
        QVERIFY(!run.W().isVisible());
        // Closing adds one more error to the one from the start, and the failed log must not keep
        // the window open.
        QCOMPARE(run.Errors().size(), 2);
        QVERIFY(run.Errors().back().contains("log.txt"));
    }

    // An error leaving a handler is shown in the box and the program goes
    // on with the next command.
    void errorLeavingAHandlerIsShownAndTheProgramGoesOn() {
        TempDir dir;
        MakeAudioFiles(dir.path(), {100});
        WriteM3U(dir / "good.m3u", {"01.mp3"});
        TRun run;
        // The answer is queued before the trigger because the open dialog asks for it while the
        // command is still running.
        dialogs::QueueAnswer(QString::fromStdString(dir / "absent.m3u"));
        run.Trigger("mmOpenPlaylist");
        QCOMPARE(run.Errors(), QStringList({"Playlist does not exists."}));
        QCOMPARE(run.Messages().last(), QString("Error: Playlist does not exists."));
        QVERIFY(!run.Action("mmCheckAll")->isEnabled());
        // Null means that no override cursor is in force. One left behind by the failed load would
        // cover the whole application.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        dialogs::QueueAnswer(QString::fromStdString(dir / "good.m3u"));
        run.Trigger("mmOpenPlaylist");
        // The error count is still 1, so the second load went through without adding another.
        QCOMPARE(run.Errors().size(), 1);
        QCOMPARE(run.List()->model()->rowCount(), 1);
    }

    // The box itself: message, caption, error icon, OK.
    void errorBoxLooksAsItShould() {
        dialogs::SetTestMode(false);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The box blocks in its own event loop, so the code that inspects it has to be scheduled
        // beforehand and runs inside that loop. It writes to the locals by reference, so they must
        // still exist when it fires.
        QTimer::singleShot(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no box open the title stays empty, and the wait below fails after its time
            // limit instead of a null pointer being used.
            if (box == nullptr) return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // Accepting the box ends its modal loop; without this the test would hang.
            box->accept();
        });
        // Throwing from a timer callback sends the error out through Qt's event delivery, the way
        // an error from a real handler leaves.
        QTimer::singleShot(0, [] { throw TError("Playlist does not exists."); });
        // The wait runs the event loop, which lets both timers fire: the throw at 0 ms, then the
        // inspection at 20 ms.
        QTRY_VERIFY(!title.isEmpty());
        // Test mode comes back before the comparisons, because a failing QCOMPARE returns from the
        // slot at once and would leave real dialogs on for the tests after it.
        dialogs::SetTestMode(true);
        QCOMPARE(title, QString("Trackferry"));
        QCOMPARE(text, QString("Playlist does not exists."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // The real dialogs behind the seam: the open dialog takes any typed
    // name and offers the five types, the first chosen; only Select Target's
    // browser lets a folder be made.
    void realDialogsAreSetUpAsAsked() {
        TRun run;
        dialogs::SetTestMode(false);
        // Holds copies of the settings, taken while the dialog is still open. The default mode is
        // neither of the two expected ones, so an unset field cannot pass.
        struct TSeen {
            QFileDialog::FileMode mode = QFileDialog::ExistingFile;
            QStringList filters;
            QString selectedFilter;
            bool readOnly = false;
            QString title;
        };
        std::vector<TSeen> seen;
        // Must be called anew before each trigger: the shot fires once, and the trigger does not
        // return until the dialog has been closed.
        auto inspect = [&] {
            QTimer::singleShot(20, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (dialog == nullptr) return;
                seen.push_back({dialog->fileMode(), dialog->nameFilters(), dialog->selectedNameFilter(),
                                dialog->testOption(QFileDialog::ReadOnly), dialog->windowTitle()});
                dialog->reject();
            });
        };
        inspect();
        run.Trigger("mmOpenPlaylist");
        inspect();
        run.Trigger("mmOpenDirectory");
        dialogs::SetTestMode(true);
        // Two entries show that both commands opened a QFileDialog, and they make the indexing
        // below valid.
        QCOMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[0].mode, QFileDialog::AnyFile);
        QCOMPARE(seen[0].filters.size(), 6);  // .m3u8 has a row of its own
        QCOMPARE(seen[0].selectedFilter, seen[0].filters.front());
        QVERIFY(seen[0].filters.front().contains("*.m3u *.m3u8 *.pls *.wpl"));
        QCOMPARE(seen[1].mode, QFileDialog::Directory);
        // A read-only file dialog offers no way to create a folder.
        QVERIFY(seen[1].readOnly);
        QCOMPARE(seen[1].title, QString("Open directory"));
        // Only the start message is there, so cancelling either dialog logs nothing.
        QVERIFY(run.Messages().size() == 1);
    }

    // The folder browsers list the sticks and cards that are mounted, so a
    // user picks one by name instead of walking to its mount point.
    void folderBrowsersListRemovableVolumes() {
        // Neither mount point nor file system settles it alone. vfat counts under /run/media but
        // not at /boot/efi, and ext4 counts under /media but not at /home, while exfat and fuseblk
        // count even under /srv and /tmp.
        const struct {
            const char* root;
            const char* type;
            bool removable;
        } cases[] = {
            {"/media/user/CARSTICK", "ext4", true},
            {"/run/media/user/SD", "vfat", true},
            {"/mnt/usb", "ntfs3", true},
            {"/srv/stick", "exfat", true},
            {"/tmp/x/mnt", "fuseblk", true},
            {"/", "ext4", false},
            {"/boot/efi", "vfat", false},
            {"/home", "ext4", false},
            {"/home/user/remote", "fuse.sshfs", false},
        };
        // The table is checked before the possible skip, so it is covered even on machines that
        // cannot mount an image.
        for (const auto& c : cases) QCOMPARE(dialogs::IsRemovableVolume(c.root, c.type), c.removable);

        using testsupport::FileSystemImage;
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) QSKIP(qPrintable("no exFAT image to mount: " + QString::fromStdString(missing)));
        // Declared before the window, so it is destroyed after it and the volume stays there for
        // all the checks.
        FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
        QVERIFY2(stick.Ready(), stick.Error().c_str());
        TRun run;
        dialogs::SetTestMode(false);
        QList<QUrl> sidebar;
        QTimer::singleShot(20, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // The side bar is copied before the dialog is rejected, while the dialog still
                // exists.
                sidebar = dialog->sidebarUrls();
                dialog->reject();
            }
        });
        run.Trigger("mmOpenDirectory");
        dialogs::SetTestMode(true);
        QVERIFY2(sidebar.contains(QUrl::fromLocalFile(QString::fromStdString(stick.Mount()))),
                 qPrintable(QUrl::toStringList(sidebar).join(' ')));
        // Shown that time only: the side bar the dialog keeps for next time
        // holds no stick that may be gone by then.
        QFileDialog next;
        // The side bar list belongs to Qt's own dialog, so the platform's native one must not be
        // used here.
        next.setOption(QFileDialog::DontUseNativeDialog, true);
        QVERIFY(!next.sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(stick.Mount()))));
    }

    // A toggled check box sets its entry and the status bar at once, and
    // logs nothing.
    void toggledCheckBoxUpdatesStatusOnly() {
        TempDir dir;
        TRun run({MakeAlbum(dir.path(), {2048, 4096, 1024})});
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        // Counted after the start, so only lines logged by the click can change it.
        const qsizetype logLines = run.Messages().size();
        QListView* list = run.List();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        // Where the check box sits depends on the style, so the style is asked for it. The option
        // has to say that the item has a check indicator, or there is no rectangle to get.
        QStyleOptionViewItem opt;
        opt.initFrom(list);
        opt.rect = row;
        opt.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
        // The click goes to the viewport, because visualRect gives positions in viewport
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());

        QCOMPARE(run.Checks(), std::vector<bool>({true, false, true}));
        QCOMPARE(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(run.Panel(1), QString("Files Checked: 2"));
        // The files add up to 7168 bytes, or 7 kb. Without the middle one of 4096 bytes, 3072
        // remain, or 3 kb.
        QCOMPARE(run.Panel(2), QString("Filesize: 3 kb"));
        QCOMPARE(run.Messages().size(), logLines);

        // The space key toggles the current row too.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(run.Checks(), std::vector<bool>({true, true, true}));
        QCOMPARE(run.Panel(2), QString("Filesize: 7 kb"));
    }

    void sizesShowInGroupedKilobytes() {
        TempDir dir;
        // A sparse file has the full length without taking up that much disk space.
        const std::string big = MakeSparseFiles(dir.path(), {1048576}).front();
        WriteM3U(dir / "list.m3u", {MakeAudioFiles(dir.path(), {1023}).front(), big});
        TRun run({dir / "list.m3u"});
        // 1023 + 1048576 = 1049599 bytes, which is 1024.999 kb. The fraction is cut off, not
        // rounded up to 1.025, and the dot groups thousands.
        QCOMPARE(run.Panel(2), QString("Filesize: 1.024 kb"));
        // Rows keep the playlist's order, so row 1 is the big file. Only 1023 bytes stay checked,
        // which is less than one whole kilobyte and shows as 0.
        run.Select({1});
        run.Trigger("mmUncheckSelected");
        QCOMPARE(run.Panel(2), QString("Filesize: 0 kb"));
    }

    // Rows alternate white and light grey; selected rows are blue with
    // white text.
    void rowsArePaintedInTheirColours() {
        TempDir dir;
        MakeAudioFiles(dir.path(), {10, 20, 30, 40});
        TRun run({dir.path()});
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        QListView* list = run.List();
        // A focused row is painted differently, so the focus is removed before colours are read.
        list->clearFocus();
        // Reads a pixel two from the right edge at the row's middle height, where the plain
        // background shows and no text is in the way.
        auto colourOf = [&](int row) {
            const QImage image = list->viewport()->grab().toImage();
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            return QColor(image.pixel(list->viewport()->width() - 2, rect.center().y()));
        };
        QCOMPARE(colourOf(0), QColor(255, 255, 255));
        QCOMPARE(colourOf(1), QColor(238, 238, 238));
        QCOMPARE(colourOf(2), QColor(255, 255, 255));
        // One even and one odd row are selected, as the selection has two shades of blue as well.
        // Row 3 then shows that unselected rows keep their colour.
        run.Select({0, 1});
        QCOMPARE(colourOf(0), QColor(107, 166, 231));
        QCOMPARE(colourOf(1), QColor(86, 152, 225));
        QCOMPARE(colourOf(3), QColor(238, 238, 238));
    }

    // A dark desktop palette: the rows take its base and alternate base
    // with its light text, so no row is light; selected rows keep white on
    // blue, and the focused row takes the palette's own pair.
    void rowsFollowADarkPalette() {
        TempDir dir;
        MakeAudioFiles(dir.path(), {10, 20, 30, 40, 50});
        TRun run({dir.path()});
        QListView* list = run.List();
        QPalette dark = list->palette();
        // Both groups are set, so the colours hold whether or not the window is active when the
        // list is grabbed.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            dark.setColor(group, QPalette::Base, QColor(35, 38, 41));
            dark.setColor(group, QPalette::AlternateBase, QColor(49, 54, 59));
            dark.setColor(group, QPalette::Text, QColor(239, 240, 241));
            dark.setColor(group, QPalette::WindowText, QColor(239, 240, 241));
        }
        list->setPalette(dark);
        run.W().show();
        QVERIFY(QTest::qWaitForWindowExposed(&run.W()));
        run.Select({2, 3});
        list->clearFocus();

        // The text's pixel farthest from the row's background, which the
        // row's right end shows, right of the size mark.
        struct Row {
            QColor background, text;
        };
        // Finds the text colour by searching part of the row for the pixel whose grey value
        // differs most from the background. On the dark base, grey 37, a blended edge pixel of 150
        // differs by 113 and loses to the full text colour, grey 239, which differs by 202.
        auto rowOf = [&](int row) {
            const QImage image = list->viewport()->grab().toImage();
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            Row r{QColor(image.pixel(list->viewport()->width() - 2, rect.center().y())), {}};
            // Starting from the background makes the first difference 0, so a row without visible
            // text returns its background and fails the brightness checks.
            r.text = r.background;
            // Right of the check box, inside the path.
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left() + 40; x < rect.left() + 140; ++x) {
                    const QColor pixel(image.pixel(x, y));
                    if (std::abs(qGray(pixel.rgb()) - qGray(r.background.rgb())) >
                        std::abs(qGray(r.text.rgb()) - qGray(r.background.rgb())))
                        r.text = pixel;
                }
            return r;
        };
        // The bytes live as long as the assertion that prints them.
        auto says = [](int row, const Row& r) {
            return QString("row %1: text %2 on %3").arg(row).arg(r.text.name(), r.background.name()).toLocal8Bit();
        };
        for (const int row : {0, 1, 4}) {
            const Row r = rowOf(row);
            QCOMPARE(r.background, row % 2 == 0 ? QColor(35, 38, 41) : QColor(49, 54, 59));
            // The dark backgrounds have grey values of 37 and 53 and the text 239, so a limit of
            // 180 tells them apart and still allows for softened glyph edges.
            QVERIFY2(qGray(r.text.rgb()) > 180, says(row, r).constData());
        }
        for (const int row : {2, 3}) {
            const Row r = rowOf(row);
            QCOMPARE(r.background, row % 2 == 0 ? QColor(107, 166, 231) : QColor(86, 152, 225));
            // The two blues have grey values of 155 and 140, so only light text gets above 220.
            QVERIFY2(qGray(r.text.rgb()) > 220, says(row, r).constData());
        }

        // A widget gets keyboard focus only in the active window, so the window is activated
        // before the list is given focus.
        run.W().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&run.W()));
        list->setFocus();
        // NoUpdate makes row 4 current without selecting it, so it is painted as focused and not
        // in the selection's blue.
        list->selectionModel()->setCurrentIndex(list->model()->index(4, 0), QItemSelectionModel::NoUpdate);
        // Focus can arrive with a later event, so this waits for it before the row is grabbed.
        QTRY_VERIFY(list->hasFocus());
        const Row focused = rowOf(4);
        // The palette's dark base, under whatever focus tint the style adds.
        QVERIFY2(qGray(focused.background.rgb()) < 80, says(4, focused).constData());
        QVERIFY2(qGray(focused.text.rgb()) > 180, says(4, focused).constData());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// after it, where the full class is known.
TF_GUI_TEST_MAIN(TestMainWindowStart)
#include "test_MainWindowStart.moc"
