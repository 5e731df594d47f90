// The window's copy and refresh against targets that change under them: a
// stick pulled after it was chosen, a stick that refuses writes, another run
// on the same target, and what the status bar shows of it.
#include <QStatusBar>

#include "FileSystemImage.h"
#include "SmallStick.h"
#include "core/copy/uTargetLock.h"
#include "core/copy/uTargetRecord.h"
#include "test_MainWindowSupport.h"

using testsupport::FileSystemImage;
using testsupport::TempDir;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Skips the test where no exFAT image can be mounted.
#define NEED_EXFAT()                                                                                     \
    do {                                                                                                 \
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);            \
        if (!missing.empty()) QSKIP(qPrintable("no exFAT image to mount: " + QString::fromStdString(missing))); \
    } while (false)
}  // namespace

class TestMainWindowTarget : public QObject {
    Q_OBJECT

private slots:
    // Chosen, then pulled: the bare mount point left behind gets nothing,
    // whether the copy or a refresh meets it; the line names the target.
    void pulledStickGetsNothingWrittenInItsPlace_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("copy") << "mmCopyCheckedFiles";
        QTest::newRow("refresh") << "mmRefreshTarget";
    }
    void pulledStickGetsNothingWrittenInItsPlace() {
        QFETCH(QString, command);
        NEED_EXFAT();
        FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
        QVERIFY2(stick.Ready(), stick.Error().c_str());
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {1024, 2048, 4096})});
        run.W().RunCopyWindow = true;
        dialogs::QueueAnswer(Q(stick.Mount()));
        run.Trigger("mmSelectTarget");
        stick.Pull(true);

        dialogs::QueueAnswer(true);  // a refresh's question, should one come
        run.Trigger(command);
        const QString lost = "Target location " + Q(stick.Mount()) + "/ is no longer available, copying stopped.";
        QCOMPARE(run.Errors(), QStringList({lost}));
        QCOMPARE(run.Messages().last(), "Error: " + lost);
        QVERIFY(std::filesystem::is_empty(stick.Mount()));
        QVERIFY(run.W().Shown.empty());
    }

    // The free space shown follows the stick: pulled, it is 0, not the room
    // of the disk that holds the bare mount point.
    void statusBarFollowsTheStickGoing() {
        NEED_EXFAT();
        FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
        QVERIFY2(stick.Ready(), stick.Error().c_str());
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {1024})});
        dialogs::QueueAnswer(Q(stick.Mount()));
        run.Trigger("mmSelectTarget");
        QVERIFY(run.Panel(3) != "Available: 0 kb");
        stick.Pull(true);
        QTRY_COMPARE_WITH_TIMEOUT(run.Panel(3), QString("Available: 0 kb"), 10000);
    }

    // A stick that refuses writes: one box naming the file and the reason,
    // the run stopped there, then the summary; nothing written.
    void readOnlyTargetShowsOneBox() {
        testsupport::SmallStick stick(8 << 20);
        if (!stick.Missing().empty()) QSKIP(stick.Missing().c_str());
        QCOMPARE(stick.MakeReadOnly(), 0);
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", std::vector<int>(10, 1000))});
        run.W().RunCopyWindow = true;
        dialogs::QueueAnswer(Q(stick.Mount()));
        run.Trigger("mmSelectTarget");
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QVERIFY(std::filesystem::is_empty(stick.Mount()));
        QCOMPARE(run.Errors().size(), 1);
        QVERIFY2(run.Errors().front().contains(Q(dir / "album/01.mp3")), qPrintable(run.Errors().front()));
        QVERIFY2(run.Errors().front().contains("Read-only file system"), qPrintable(run.Errors().front()));
        const QStringList summary = run.CallTexts(dialogs::Kind::Message);
        QCOMPARE(summary.size(), 1);
        QVERIFY(summary.front().startsWith("Copying stopped: the target location refuses writes. 0 file(s) were copied,"));
    }

    // The window's copy holds the target as the unattended run does: not
    // while another run fills it, and what dead runs left there goes.
    void copyTakesTheTargetsLockAndClearsLeftovers() {
        TempDir dir;
        TRun run({MakeAlbum(dir / "album", {1024, 2048})});
        run.W().RunCopyWindow = true;
        std::filesystem::create_directories(dir / "target");
        testsupport::WriteFile(dir / "target/.trackferry-999999999-7.part", "left by a killed run");
        dialogs::QueueAnswer(Q(dir / "target"));
        run.Trigger("mmSelectTarget");

        {
            TTargetLock other;
            QCOMPARE(other.Take(dir / "target"), TTargetLock::TState::Held);
            run.Trigger("mmCopyCheckedFiles");
            QCOMPARE(run.Errors(), QStringList({"Target location is in use by another run."}));
            QVERIFY(run.W().Shown.empty());
            QCOMPARE(testsupport::Names(dir / "target"), std::vector<std::string>{".trackferry-999999999-7.part"});
        }
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QVERIFY(run.Messages().contains("Removed 1 temporary file(s) left by an earlier run."));
        QCOMPARE(testsupport::Names(dir / "target"), (std::vector<std::string>{"01.mp3", "02.mp3"}));
        // Let go of when the copy is done.
        TTargetLock after;
        QCOMPARE(after.Take(dir / "target"), TTargetLock::TState::Held);
    }

    // Each status panel is as wide as its text needs, in its order.
    void statusPanelsFitTheirText() {
        TRun run;
        run.W().resize(636, 492);
        run.W().show();
        const QStringList texts = {"Files Loaded: 100000", "Files Checked: 100000", "Filesize: 123.456.789 kb",
                                   "Available: 987.654.321 kb"};
        QList<QLabel*> panels;
        for (int i = 0; i < 4; ++i) {
            panels << run.W().findChild<QLabel*>(QStringLiteral("sbStatusPanel%1").arg(i));
            panels.back()->setText(texts[i]);
        }
        const auto fits = [&](int i) {
            return panels[i]->contentsRect().width() >= panels[i]->fontMetrics().horizontalAdvance(texts[i]);
        };
        QTRY_VERIFY(fits(0) && fits(1) && fits(2) && fits(3));
        for (int i = 1; i < 4; ++i) QVERIFY(panels[i]->x() > panels[i - 1]->x());
    }
};

TF_GUI_TEST_MAIN(TestMainWindowTarget)
#include "test_MainWindowTarget.moc"
