// The window's copy and refresh against targets that change under them: a
// stick pulled after it was chosen, a stick that refuses writes, another run
// on the same target, and what the status bar shows of it.
#include <QStatusBar>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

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

    // Pulled, then another stick mounted at the same path: the window takes
    // it when it is mounted, with no command given (its space shows, one
    // line says so), and the next copy lands on it.
    void anotherStickMountedThereIsTheTarget() {
        if (::geteuid() != 0) QSKIP("not root: mounting a tmpfs needs root");
        TempDir dir;
        const std::string mnt = dir / "stick";
        std::filesystem::create_directories(mnt);
        struct TUnmount {
            std::string Path;
            int Busy = -1;
            ~TUnmount() {
                while (::umount2(Path.c_str(), MNT_DETACH) == 0) {
                }
                if (Busy >= 0) ::close(Busy);
            }
        } unmount{mnt};
        QVERIFY(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4194304") == 0);
        TRun run({MakeAlbum(dir / "album", {1024, 2048})});
        run.W().RunCopyWindow = true;
        dialogs::QueueAnswer(Q(mnt));
        run.Trigger("mmSelectTarget");
        const QString first = run.Panel(3);
        QVERIFY2(first != "Available: 0 kb", qPrintable(run.Messages().join(QChar(10))));

        // Pulled while still busy: its device number stays taken, so the
        // next stick cannot be mistaken for it.
        unmount.Busy = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
        QVERIFY(unmount.Busy >= 0);
        QVERIFY(::umount2(mnt.c_str(), MNT_DETACH) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(run.Panel(3), QString("Available: 0 kb"), 10000);
        const QString taken = "Target location " + Q(mnt) + "/ is another file system now: taken as the target.";
        QVERIFY(!run.Messages().contains(taken));  // the bare mount point is no target

        QVERIFY(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8388608") == 0);
        QTRY_VERIFY_WITH_TIMEOUT(run.Panel(3) != "Available: 0 kb" && run.Panel(3) != first, 10000);
        QVERIFY2(run.Messages().count(taken) == 1, qPrintable(run.Messages().join(QChar(10))));

        run.Trigger("mmCheckAll");
        run.Trigger("mmCopyCheckedFiles");
        QTRY_VERIFY_WITH_TIMEOUT(!run.Copy->isVisible(), 20000);
        QVERIFY2(run.Errors().isEmpty(), qPrintable(run.Errors().join('\n')));
        QCOMPARE(testsupport::Names(mnt).size(), 2u);
        QCOMPARE(run.Messages().count(taken), 1);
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
