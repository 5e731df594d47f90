// The unattended run: two arguments, a source and a target; the run starts
// from the timer, logs every step, closes the window and leaves log.txt.
#include <csignal>

#include "test_MainWindowSupport.h"

using testsupport::TempDir;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// True when `expected` appears in `lines` in this order (other lines may
// stand between); a trailing '*' matches any rest of a line.
bool InOrder(const QStringList& lines, const QStringList& expected, QString* missing) {
    // The position is shared by all expected lines and never moves back, which is what enforces
    // the order. With lines A, B, C and expected A, C, the first match leaves it at 1, B is
    // skipped, and C matches at 2. Expected C, A fails, since after C nothing is left to search.
    int at = 0;
    for (const QString& want : expected) {
        const bool prefix = want.endsWith('*');
        const QString text = prefix ? want.chopped(1) : want;
        while (at < lines.size() && !(prefix ? lines[at].startsWith(text) : lines[at] == text)) ++at;
        // Reached only when the search ran off the end, so the reported text is the first expected
        // line that could not be found after the previous match, with its '*' still on it.
        if (at == lines.size()) {
            *missing = want;
            return false;
        }
        // Steps past the matched line, so one logged line cannot satisfy two expected ones.
        ++at;
    }
    return true;
}
}  // namespace

// Each test builds a TRun with a source and a target and lets Qt's event loop drive it. A run
// counts as finished when its window is no longer visible; then the log, the boxes and the exit
// status are read while the TRun is still alive.
class TestMainWindowUnattended : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls run() once per row. The source and target words are turned into real paths
    // there, and '@' in an expected line stands for the temporary folder, whose name is not known
    // here.
    void run_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<int>("status");
        QTest::newRow("playlist to a folder")
            << "playlist"
            << "folder"
            << QStringList({"Trackferry started in unattended mode.", "Looking for .mp3 .ogg .wav .wma files.",
                            "Playlist @/album/list.m3u loaded.",
                            "Target location @/target/ selected, available filesize: *", "Random number of files (=*",
                            "Trackferry stopped."})
            << true << 0;
        QTest::newRow("directory to a folder")
            << "directory"
            << "folder"
            << QStringList({"Trackferry started in unattended mode.", "Directory @/album/ loaded.",
                            "Target location @/target/ selected*", "Random number of files (=*", "Trackferry stopped."})
            << true << 0;
        QTest::newRow("missing target") << "playlist"
                                        << "missing"
                                        << QStringList({"Playlist @/album/list.m3u loaded.",
                                                        "Error: Target location does not exists.",
                                                        "Trackferry stopped."})
                                        << false << 2;
        // A failed load does not end the run at once: the target is still selected and logged, and
        // the failure shows in the exit status 2.
        QTest::newRow("missing source") << "missing"
                                        << "folder"
                                        << QStringList({"Error: Playlist does not exists.",
                                                        "Target location @/target/ selected*", "Trackferry stopped."})
                                        << false << 2;
        QTest::newRow("audio file as source")
            << "audio"
            << "folder" << QStringList({"Error: Playlist format not supported.", "Trackferry stopped."}) << false << 2;
        QTest::newRow("nothing fits") << "too big"
                                      << "folder"
                                      << QStringList({"Playlist @/album/list.m3u loaded.",
                                                      "All file(s) (=0 kb) unchecked.",
                                                      "Random number of files (=0 kb) checked to fill target.",
                                                      "Error: No files checked.", "Trackferry stopped."})
                                      << false << 2;
    }
    void run() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        QFETCH(bool, copied);
        QFETCH(int, status);
        TempDir dir;
        const std::string album = dir / "album";
        // The album and its playlist are made for every row; the words below only change what is
        // passed as source. "missing" names a file in a folder that does exist.
        std::string sourcePath = MakeAlbum(album, {1024, 2048, 3072});
        if (source == "directory") sourcePath = album;
        if (source == "missing") sourcePath = album + "/gone.m3u";
        if (source == "audio") sourcePath = album + "/01.mp3";
        if (source == "too big") {
            // Both files are larger than the free space, by 1 GiB and 2 GiB, so neither can be
            // checked and the run ends with nothing to copy. Being sparse, they do not use up the
            // space they are measured against.
            const std::int64_t free = platform::FreeSpace(dir.path());
            // Well beyond it: other programs free space on this disk meanwhile.
            WriteM3U(sourcePath,
                     MakeSparseFiles(album, {free + (std::int64_t{1} << 30), free + (std::int64_t{2} << 30)}));
        }
        std::filesystem::create_directories(dir / "target");
        const std::string targetPath = target == "folder" ? dir / "target" : dir / "no-such-folder";

        // RunCopyWindow stays false, so the copy window is only recorded in Shown and no file is
        // written. The "copied" column therefore means that the run got as far as asking for that
        // window.
        TRun run({sourcePath, targetPath});
        run.W().show();
        QTRY_VERIFY_WITH_TIMEOUT(!run.W().isVisible(), 10000);

        for (QString& line : expected) line.replace("@", Q(dir.path()));
        const QStringList written = TRun::MessagesOfFile(run.Data / "log.txt");
        QString missing;
        QVERIFY2(InOrder(written, expected, &missing), qPrintable("missing: " + missing + "\n" + written.join('\n')));
        // InOrder accepts further lines after its last match, so the end of the log is checked
        // separately.
        QCOMPARE(written.last(), QString("Trackferry stopped."));
        QVERIFY2(dialogs::Calls().empty(), "no box and no question in an unattended run");
        QCOMPARE(run.W().Shown, copied ? std::vector<QDialog*>({run.Copy}) : std::vector<QDialog*>());
        QVERIFY(run.W().IsUnattended());
        QVERIFY(run.Files().IsUnattended());
        // Null means every override cursor set during the run was restored, on the failing paths
        // too.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        // The rows show what was loaded and checked.
        QCOMPARE(run.List()->model()->rowCount(), run.Files().Count());
        // The source's folder was made current before the load.
        if (source == "directory") QCOMPARE(Q(platform::CurrentDir()), Q(dir.path()));
        // For a playlist the current folder is the one it lies in, against which its bare names
        // resolve. For a directory, as checked above, it is the parent, not the directory itself.
        if (source == "playlist") QCOMPARE(Q(platform::CurrentDir()), Q(album));
        QCOMPARE(run.W().ExitStatus(), status);
    }

    // The whole run with the copy window: the target gets the files.
    void runCopiesTheFiles() {
        TempDir dir;
        // The sizes add up to 6144 bytes, which is the "=6 kb" expected in the log below.
        const std::string playlist = MakeAlbum(dir / "album", {1024, 2048, 3072});
        std::filesystem::create_directories(dir / "target");
        TRun run({playlist, dir / "target"});
        // Can still be set after construction, because the run waits for a timer and no events
        // have been processed yet.
        run.W().RunCopyWindow = true;
        run.W().show();
        QTRY_VERIFY_WITH_TIMEOUT(!run.W().isVisible(), 20000);

        for (const char* name : {"01.mp3", "02.mp3", "03.mp3"})
            QCOMPARE(testsupport::ReadFile(dir / "target/" + name), testsupport::ReadFile(dir / "album/" + name));
        const QStringList written = TRun::MessagesOfFile(run.Data / "log.txt");
        QString missing;
        QVERIFY2(
            InOrder(written,
                    {"Trackferry started in unattended mode.", "Random number of files (=6 kb)*",
                     "Copied to " + Q(dir / "target/") + "*", "Finished copying 3 file(s).*", "Trackferry stopped."},
                    &missing),
            qPrintable("missing: " + missing + "\n" + written.join('\n')));
        QVERIFY(dialogs::Calls().empty());
    }

    // Not before the timer: nothing runs while the window is being made or
    // shown, nor from any other event; the timer's timeout starts it.
    void runStartsFromTheTimer() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {1024}), dir.path()});
        QCOMPARE(run.Messages(), QStringList({"Trackferry started in unattended mode."}));
        auto* timer = run.W().findChild<QTimer*>("tmrStartUnattendedMode");
        QVERIFY(timer != nullptr);
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        // Held, so only the timeout below can start the run.
        timer->stop();
        run.W().show();
        QCoreApplication::processEvents();
        QVERIFY(run.W().isVisible());
        QCOMPARE(run.Messages(), QStringList({"Trackferry started in unattended mode."}));
        // Emits the signal by hand; the stopped timer would never do so itself.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QTRY_VERIFY_WITH_TIMEOUT(!run.W().isVisible(), 10000);
        QVERIFY(run.Messages().size() > 3);
    }

    // Without a window to watch the run starts at once; with one it waits.
    void startAtOnceOnlyWhenAsked() {
        TempDir dir;
        const std::vector<std::string> args = {MakeAlbum(dir / "album", {1024}), dir.path()};
        TRunOptions options;
        options.StartAtOnce = true;
        TRun atOnce(args, {}, options);
        // Only the intervals are compared. No events are processed in this test, so neither run
        // starts.
        QCOMPARE(atOnce.W().findChild<QTimer*>("tmrStartUnattendedMode")->interval(), 0);
        TRun waiting(args);
        QCOMPARE(waiting.W().findChild<QTimer*>("tmrStartUnattendedMode")->interval(), 200);
    }

    // A stop that comes before the run ends it at the load's first entry:
    // the load's abort line, nothing copied, 128 + the signal.
    void stopBeforeTheRunEndsIt() {
        TempDir dir;
        const std::string playlist = MakeAlbum(dir / "album", {1024, 2048});
        std::filesystem::create_directories(dir / "target");
        TRun run({playlist, dir / "target"});
        run.W().RunCopyWindow = true;
        // The playlist and target are both valid, so the stop alone accounts for 0 files loaded.
        run.W().RequestStop(SIGTERM);
        run.W().RequestStop(SIGINT);  // the first one counts
        run.W().show();
        QTRY_VERIFY_WITH_TIMEOUT(!run.W().isVisible(), 10000);
        QString missing;
        const QStringList written = TRun::MessagesOfFile(run.Data / "log.txt");
        QVERIFY2(
            InOrder(written,
                    {"Trackferry started in unattended mode.", "Stop requested by SIGTERM.",
                     "Loading was aborted, 0 file(s) were loaded.", "Trackferry stopped."},
                    &missing),
            qPrintable("missing: " + missing + "\n" + written.join('\n')));
        QVERIFY(std::filesystem::is_empty(dir / "target"));
        // SIGTERM is 15, so the status is 143; had the later SIGINT replaced it, it would be 130.
        QCOMPARE(run.W().ExitStatus(), 128 + SIGTERM);
        QVERIFY(dialogs::Calls().empty());
    }

    // An error that would show the error box is logged instead, once the
    // run has begun; the window's runs keep their boxes.
    void errorsAreLoggedNotShown() {
        TempDir dir;
        {
            TRun run({dir / "gone.m3u", dir.path()});
            run.W().show();
            QTRY_VERIFY_WITH_TIMEOUT(!run.W().isVisible(), 10000);
            // The run is already over here, yet the error still goes to the log, as the last line
            // after the closing one.
            RunHandler([] { throw std::runtime_error("Cannot open file: Permission denied [/x.mp3]"); });
            QVERIFY(dialogs::Calls().empty());
            QCOMPARE(run.Messages().last(), QString("Error: Cannot open file: Permission denied [/x.mp3]"));
        }
        // No arguments make this an ordinary window run, built after the unattended one is
        // destroyed at the brace above.
        TRun window;
        RunHandler([] { throw std::runtime_error("boom"); });
        QCOMPARE(TRun::Errors(), QStringList({"boom"}));
        QCOMPARE(window.W().ExitStatus(), 0);
    }
};

// The macro keeps the application from quitting when a window closes, which matters here because
// runs end by closing their window and all tests share one application.
TF_GUI_TEST_MAIN(TestMainWindowUnattended)
#include "test_MainWindowUnattended.moc"
