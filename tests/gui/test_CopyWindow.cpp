// The copy window, driven as the main window drives it: the fill run hands
// it its copy, then a modal showing runs it by itself.
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "TestSupport.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "gui/uCopyWindow.h"
#include "gui/common/uDialogs.h"
#include "gui/common/uWidgets.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// exec() as the main window calls it; false if the window did not close by
// itself within the time allowed.
bool ExecClosesByItself(TfrmCopyFiles& frm) {
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The timer fires inside the event loop of exec(). A normal end also gives Rejected, so the
    // flag is what tells a forced close from one the window made itself.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        frm.done(QDialog::Rejected);
    });
    watchdog.start(30000);
    const int result = frm.exec();
    return !timedOut && result == QDialog::Rejected && !frm.isVisible();
}

// The program's core objects over a source folder and a target folder (its
// data folder for Trackferry.ini and log.txt), and the fill run the main
// window hosts, handing its copy to the copy window as the main window does.
class Objects : private IFillObserver {
public:
    TempDir dir;
    std::string src = dir / "src";
    std::string out = dir / "target";

    explicit Objects(bool unattended = false, TFillOptions options = {}) {
        platform::SetDataDirOverride(dir / "data");
        fs::create_directories(dir / "data");
        fs::create_directories(src);
        fs::create_directories(out);
        Core = std::make_unique<TCoreObjects>(unattended);
        Run = std::make_unique<TFillRun>(*Core, static_cast<IFillObserver&>(*this), std::move(options));
        Core->Target.SetPath(out);
    }
    ~Objects() override {
        Run.reset();
        Core.reset();
        platform::SetDataDirOverride("");
    }
    TLog& Log() { return Core->Log; }
    TTarget& Target() { return Core->Target; }

    // A file of `size` bytes, loaded as one dropped on the window is.
    std::string Add(const std::string& name, size_t size) {
        const std::string path = src + "/" + name;
        WriteFile(path, std::string(size, 'x'));
        Core->AudioFiles.LoadFile(path);
        return path;
    }
    // Copy Checked Files, shown in `frm`; false if the run handed it no
    // copy, or the window did not close by itself.
    bool Copy(TfrmCopyFiles& frm) {
        Window = &frm;
        Closed = false;
        Run->CopyCheckedFiles();
        Window = nullptr;
        return Closed;
    }
    // Log lines without their time stamp.
    QStringList Lines() const {
        QStringList lines;
        for (const auto& l : Core->Log.GetLines()) lines << QString::fromUtf8(l.substr(l.find(" - ")));
        return lines;
    }
    QStringList TargetNames() const {
        QStringList names;
        for (const auto& e : fs::directory_iterator(out)) names << QString::fromStdString(e.path().filename());
        names.sort();
        return names;
    }

private:
    void HostCopy(const THostedCopy& copy) override {
        if (Window == nullptr) return;
        Window->SetCopy(copy);
        Window->SetLog(&Core->Log);
        Closed = ExecClosesByItself(*Window);
        Window->SetCopy({});
    }

    std::unique_ptr<TCoreObjects> Core;
    std::unique_ptr<TFillRun> Run;
    TfrmCopyFiles* Window = nullptr;
    bool Closed = false;
};

int CountCalls(dialogs::Kind kind) {
    int n = 0;
    // The comparison counts as 0 or 1, so n grows by one for each call of the wanted kind.
    for (const auto& c : dialogs::Calls()) n += c.Type == kind;
    return n;
}

// The summary for one file copied, one already there and one missing, which is the mix
// runsByItselfAndForgetsItsObjects sets up.
const QString kFinished111 =
    "Finished copying 1 file(s). 1 File(s) already located at the target and 1 could not be found.";

}  // namespace

class TestCopyWindow : public QObject {
    Q_OBJECT

private slots:
    // In test mode the boxes are recorded in Calls() and do not wait for a user, so a run with
    // errors can end by itself.
    void initTestCase() { dialogs::SetTestMode(true); }
    void init() { dialogs::ClearCalls(); }

    void layout() {
        TfrmCopyFiles frm;
        QCOMPARE(frm.windowTitle(), QString("Copying files..."));
        QCOMPARE(frm.size(), QSize(313, 136));
        // Equal minimum and maximum sizes mean the window cannot be resized, so the fixed
        // positions below hold.
        QCOMPARE(frm.minimumSize(), frm.maximumSize());
        auto* file = frm.findChild<QLabel*>("lblCopyFile");
        auto* total = frm.findChild<QLabel*>("lblTotalProgress");
        auto* abort = frm.findChild<QPushButton*>("btnAbort");
        QCOMPARE(file->pos(), QPoint(8, 8));
        QCOMPARE(file->text(), QString("File: "));
        // Plain text keeps a file name that looks like markup from being drawn as rich text.
        QCOMPARE(file->textFormat(), Qt::PlainText);
        QCOMPARE(total->pos(), QPoint(8, 56));
        QCOMPARE(total->text(), QString("Progress:"));
        QCOMPARE(abort->geometry(), QRect(231, 100, 75, 25));
        QCOMPARE(abort->text(), QString("Abort"));
        QCOMPARE(frm.findChild<QProgressBar*>("pbCurrentFile")->geometry(), QRect(8, 24, 297, 16));
        QCOMPARE(frm.findChild<QProgressBar*>("pbAllFiles")->geometry(), QRect(8, 72, 297, 16));
        auto* timer = frm.findChild<QTimer*>("tmrStartCopy");
        // Building the window must not start a run; the timer may only start with a showing, after
        // the objects are handed in.
        QVERIFY(!timer->isActive());
        QCOMPARE(timer->interval(), 1);
        QVERIFY(frm.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(frm.windowFlags() & Qt::WindowMinMaxButtonsHint));
    }

    // A name too long for the label is shortened in the middle; the whole
    // path is the label's tooltip. A short one is shown whole.
    void longNameIsShortenedInTheMiddle() {
        Objects o;
        const std::string name = "A very long title of a live recording " + std::string(120, 'x') + " (remastered).mp3";
        const std::string path = o.Add(name, 10);
        TfrmCopyFiles frm;
        QVERIFY(o.Copy(frm));
        auto* label = frm.findChild<QLabel*>("lblCopyFile");
        const QString shown = label->text();
        QVERIFY2(shown.startsWith("Filename: A very long") && shown.endsWith("(remastered).mp3") &&
                     shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        QCOMPARE(label->toolTip(), QString::fromStdString(path));

        Objects shortOne;
        const std::string shortPath = shortOne.Add("short.mp3", 10);
        TfrmCopyFiles again;
        QVERIFY(shortOne.Copy(again));
        QCOMPARE(again.findChild<QLabel*>("lblCopyFile")->text(), QString("Filename: short.mp3"));
        QCOMPARE(again.findChild<QLabel*>("lblCopyFile")->toolTip(), QString::fromStdString(shortPath));
    }

    // One run, interactive and unattended: the run starts and ends by itself,
    // the labels follow the files, the summary box shows only interactively,
    // and the objects must be handed in again for the next showing.
    void runsByItselfAndForgetsItsObjects() {
        for (const bool unattended : {false, true}) {
            Objects o(unattended);
            const std::string there = o.Add("b.mp3", 3000);
            WriteFile(o.out + "/b.mp3", "theirs");
            const std::string gone = o.Add("c.mp3", 100);
            fs::remove(gone);
            o.Add("Rock & Roll.mp3", 2049);
            TfrmCopyFiles frm(nullptr, unattended);
            dialogs::ClearCalls();
            QVERIFY(o.Copy(frm));

            QCOMPARE(frm.findChild<QLabel*>("lblCopyFile")->text(), QString("Filename: Rock & Roll.mp3"));
            QCOMPARE(frm.findChild<QLabel*>("lblTotalProgress")->text(), QString("Progress: 3/3"));
            QCOMPARE(o.TargetNames(), QStringList({"Rock & Roll.mp3", "b.mp3"}));
            QCOMPARE(
                o.Lines().mid(o.Lines().size() - 4),
                QStringList(
                    {" - File not copied, " + QString::fromStdString(o.out) + "/b.mp3 already located at target.",
                     " - Error: Source " + QString::fromStdString(gone) + " did not exists.",
                     " - Copied to " + QString::fromStdString(o.out) + "/Rock & Roll.mp3.", " - " + kFinished111}));
            // Bars: 3000 / 1024 for the skipped file, 2 for the 2049-byte block.
            QCOMPARE(frm.GetProgress().AllFilesPos, 4);
            QCOMPARE(frm.findChild<QProgressBar*>("pbAllFiles")->value(), 4);
            QCOMPARE(frm.findChild<QProgressBar*>("pbAllFiles")->maximum(), (3000 + 100 + 2049) / 1024);
            QCOMPARE(frm.findChild<QProgressBar*>("pbCurrentFile")->value(), 2049);
            if (unattended) {
                QVERIFY(dialogs::Calls().empty());
            } else {
                QCOMPARE(dialogs::Calls().size(), size_t{1});
                QCOMPARE(dialogs::Calls()[0].Type, dialogs::Kind::Message);
                QCOMPARE(dialogs::Calls()[0].Text, kFinished111);
            }

            // Shown again without the run handing it a copy: nothing is copied.
            dialogs::ClearCalls();
            const auto linesBefore = o.Log().GetLines().size();
            QVERIFY(ExecClosesByItself(frm));
            QCOMPARE(o.Log().GetLines().size(), linesBefore + 1);
            QCOMPARE(o.Lines().last(), QString(" - Error: Target or audiofiles not set."));
            if (unattended) {
                QVERIFY(dialogs::Calls().empty());
            } else {
                QCOMPARE(CountCalls(dialogs::Kind::Error), 1);
                QCOMPARE(dialogs::Calls()[0].Text, QString("Target or audiofiles not set."));
            }
        }
    }

    // Without a target the run hands the window no copy; a showing with
    // nothing handed in copies nothing, into the current folder least of all.
    void targetNotSetIsRefused() {
        Objects o;
        o.Add("a.mp3", 10);
        o.Target().Clear();
        TfrmCopyFiles frm;
        QVERIFY(!o.Copy(frm));
        QVERIFY(!fs::exists(fs::current_path() / "a.mp3"));
        frm.SetLog(&o.Log());
        QVERIFY(ExecClosesByItself(frm));
        QCOMPARE(o.Lines().last(), QString(" - Error: Target or audiofiles not set."));
        QVERIFY(!fs::exists(fs::current_path() / "a.mp3"));
    }

    // Esc, Abort and the close box are posted while the first file is copied,
    // so they arrive only if the run lets events through between its blocks;
    // the file begun is finished.
    void abortIsHeardDuringTheRun_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Abort button") << "button";
        QTest::newRow("close box") << "close";
    }
    void abortIsHeardDuringTheRun() {
        QFETCH(QString, how);
        Objects o;
        for (int i = 0; i < 3; ++i) o.Add(std::to_string(i) + ".mp3", 600 << 10);
        TfrmCopyFiles frm;
        auto* abort = frm.findChild<QPushButton*>("btnAbort");
        // A ticker that runs whenever the window lets events through; once the
        // first file is under way it posts the abort request.
        bool posted = false;
        std::function<void()> tick = [&] {
            if (frm.GetProgress().CurrentFilePos == 0) {
                QMetaObject::invokeMethod(&frm, tick, Qt::QueuedConnection);
                return;
            }
            posted = true;
            if (how == "esc")
                QCoreApplication::postEvent(&frm, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            else if (how == "button")
                QMetaObject::invokeMethod(abort, "click", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(&frm, "close", Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(&frm, tick, Qt::QueuedConnection);
        QVERIFY(o.Copy(frm));
        QVERIFY(posted);
        QCOMPARE(o.TargetNames(), QStringList({"0.mp3"}));
        QCOMPARE(fs::file_size(o.out + "/0.mp3"), uintmax_t{600 << 10});
        const QString summary =
            "Copying was aborted, 1 file(s) were copied. 0 File(s) already located at the target and 0 could not "
            "be found.";
        QCOMPARE(o.Lines().last(), " - " + summary);
        QCOMPARE(dialogs::Calls().back().Text, summary);
        QCOMPARE(frm.findChild<QLabel*>("lblTotalProgress")->text(), QString("Progress: 1/3"));
        QCOMPARE(abort->isEnabled(), how == "close");  // the close box does not press Abort

        // The next showing starts afresh with Abort enabled.
        QTimer::singleShot(0, &frm, [&] { QVERIFY(abort->isEnabled()); });
        QVERIFY(o.Copy(frm));
        QCOMPARE(o.Lines().last(), QString(" - Finished copying 2 file(s). 1 File(s) already located at the target "
                                           "and 0 could not be found."));
    }

    // Files that cannot be copied (a file on the target where each one's
    // folder must go): each file its error line and box, and the window
    // still closes.
    void failuresAreShownAndTheWindowStillCloses() {
        TFillOptions oneSongFolders;
        oneSongFolders.Layout.Folders = TFolderScheme::Numbered;
        oneSongFolders.Layout.SongsPerFolder = 1;
        Objects o(false, oneSongFolders);
        o.Add("a.mp3", 10);
        o.Add("b.mp3", 10);
        for (const char* folder : {"01", "02"}) WriteFile(o.out + "/" + folder, "x");
        TfrmCopyFiles frm;
        QVERIFY(o.Copy(frm));
        QCOMPARE(CountCalls(dialogs::Kind::Error), 2);
        QCOMPARE(CountCalls(dialogs::Kind::Message), 1);
        QVERIFY(o.Lines().at(o.Lines().size() - 3).startsWith(" - Error: Copying "));
        const QString summary(
            "Finished copying 0 file(s). 0 File(s) already located at the target and 0 could not be found. "
            "2 file(s) could not be copied.");
        QCOMPARE(o.Lines().last(), " - " + summary);
        QCOMPARE(dialogs::Calls().back().Text, summary);
    }

    // The songs converting now: one row each with its bar, those beyond the
    // rows counted on one line, all gone when none converts; the window
    // grows and shrinks with them.
    void songsConvertingAreShownWithTheirBars() {
        Objects o;
        TfrmCopyFiles frm;
        frm.SetLog(&o.Log());
        const int baseHeight = frm.height();
        QStringList names;
        QList<int> bars;
        QString more;
        int grownHeight = 0, shrunkHeight = 0;
        // A converting copy's reports, told by hand.
        frm.SetCopy({[&](IConvertingObserver& shown) {
            std::vector<TConvertingSong> songs;
            for (int i = 0; i < TfrmCopyFiles::kSongRows + 2; ++i)
                songs.push_back({static_cast<std::size_t>(i), o.src + "/folder/song " + std::to_string(i) + ".flac",
                                 i * 1'000'000, 4'000'000});
            shown.ConvertingNow(songs);
            for (auto* label : frm.findChildren<TElidedLabel*>("lblConverting"))
                if (label->isVisibleTo(&frm)) names << label->FullText();
            for (auto* bar : frm.findChildren<QProgressBar*>("pbConverting"))
                if (bar->isVisibleTo(&frm)) bars << bar->value() * 4 / bar->maximum();
            auto* moreLabel = frm.findChild<QLabel*>("lblMoreConverting");
            if (moreLabel->isVisibleTo(&frm)) more = moreLabel->text();
            grownHeight = frm.height();
            shown.ConvertingNow({});
            shrunkHeight = frm.height();
        }, {}});
        QVERIFY(ExecClosesByItself(frm));
        QCOMPARE(names.size(), TfrmCopyFiles::kSongRows);
        QCOMPARE(names.first(), QString("song 0.flac"));
        QCOMPARE(names.last(), QString("song 7.flac"));
        QCOMPARE(bars.mid(0, 5), QList<int>({0, 1, 2, 3, 4}));
        QCOMPARE(bars.last(), 4);  // past the end stays full
        QCOMPARE(more, QString("and 2 more converting"));
        QVERIFY(grownHeight > baseHeight);
        QCOMPARE(shrunkHeight, baseHeight);
        for (auto* label : frm.findChildren<TElidedLabel*>("lblConverting")) QVERIFY(!label->isVisibleTo(&frm));
    }

    void barsScaleBeyondInt_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<int>("barMaximum");
        QTest::addColumn<int>("barValue");
        // The maximum is 1 and not 0, since a QProgressBar with a range of 0 to 0 shows a busy
        // animation.
        QTest::newRow("empty run") << qint64(0) << qint64(0) << 1 << 0;
        QTest::newRow("fits") << qint64(5) << qint64(10) << 10 << 5;
        // The largest maximum an int can hold must pass through unscaled.
        QTest::newRow("int max") << qint64(INT_MAX) << qint64(INT_MAX) << INT_MAX << INT_MAX;
        // 5 << 30 is 5368709120, over the int limit of 2147483647, and half of it still is. A
        // quarter, 5 << 28, fits, and the position is divided by the same 4, so the bar stays at
        // half.
        QTest::newRow("5 GiB file, half") << (qint64(5) << 29) << (qint64(5) << 30) << (5 << 28) << (5 << 27);
        // A position beyond the maximum is held at the maximum, as when a file grows while it is
        // copied.
        QTest::newRow("past the end") << qint64(12) << qint64(10) << 10 << 10;
    }
    void barsScaleBeyondInt() {
        QFETCH(qint64, position);
        QFETCH(qint64, maximum);
        // BarFigures works on plain numbers, so no window or file of that size is needed.
        const TBarFigures f = BarFigures(position, maximum);
        QTEST(f.Maximum, "barMaximum");
        QTEST(f.Value, "barValue");
    }
};

QTEST_MAIN(TestCopyWindow)
#include "test_CopyWindow.moc"
