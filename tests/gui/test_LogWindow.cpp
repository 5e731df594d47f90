// The log window, driven as the main window drives it: SetLog, RefreshLines,
// then a modal showing.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "core/log/uLog.h"
#include "gui/uLogWindow.h"

// Drives TfrmLog with real TLog objects and compares what its memo shows with the lines that were
// added. Each test finds the memo and the button by their object names, "mmLog" and "btnCloseLog",
// and uses the pointers unchecked, so renaming either widget crashes the tests rather than failing
// them. As exec() blocks until the window closes, whatever must be seen while it is open is read
// in a zero-delay timer set up beforehand, and that timer also has to close the window.
class TestLogWindow : public QObject {
    Q_OBJECT

    static QStringList MemoLines(TfrmLog& frm) {
        auto* memo = frm.findChild<QPlainTextEdit*>("mmLog");
        return memo->toPlainText().split('\n');
    }

    static QStringList Tails(const QStringList& lines) {
        // Drop the time; keep " - message".
        QStringList out;
        // Cuts at the first " - ", so a message holding the same mark stays whole: "time - a - b"
        // gives " - a - b". A line without the mark gives indexOf -1, and mid(-1) returns the line
        // unchanged.
        for (const QString& l : lines) out << l.mid(l.indexOf(" - "));
        return out;
    }

    // Runs exec() the way the main window does and returns what was shown.
    static QStringList ViewLog(TfrmLog& frm, TLog& log) {
        frm.SetLog(&log);
        frm.RefreshLines();
        QStringList shown;
        QTimer::singleShot(0, &frm, [&] {
            shown = MemoLines(frm);
            frm.findChild<QPushButton*>("btnCloseLog")->click();
        });
        // The timer set above can fire only inside this event loop. It fills shown by reference
        // before the click ends the loop, so shown is complete once exec() returns.
        frm.exec();
        return shown;
    }

private slots:
    void showsLinesAsTheyWereWhenOpened() {
        TLog log;
        TfrmLog frm;
        QCOMPARE(frm.windowTitle(), QString("Log"));
        log.Add("Trackferry started.");
        QCOMPARE(Tails(ViewLog(frm, log)), QStringList({" - Trackferry started."}));

        log.Add("Playlist a.m3u loaded.");
        log.AddError("Playlist does not exists.");
        QCOMPARE(Tails(ViewLog(frm, log)), QStringList({" - Trackferry started.", " - Playlist a.m3u loaded.",
                                                        " - Error: Playlist does not exists."}));

        // The memo holds a copy: later lines wait for the next opening.
        log.Add("after");
        // The log now has four lines, but only RefreshLines copies them to the memo.
        QCOMPARE(MemoLines(frm).size(), 3);
    }

    // A long log opens at its end, where the summary is.
    void opensAtItsEnd() {
        TLog log;
        for (int i = 0; i < 500; ++i) log.Add("line " + std::to_string(i));
        log.Add("Finished copying 1 file(s).");
        TfrmLog frm;
        frm.SetLog(&log);
        frm.RefreshLines();
        // The two start values differ, so the final comparison cannot pass if the timer never ran.
        int value = -1, maximum = -2;
        QTimer::singleShot(0, &frm, [&] {
            auto* memo = frm.findChild<QPlainTextEdit*>("mmLog");
            value = memo->verticalScrollBar()->value();
            maximum = memo->verticalScrollBar()->maximum();
            frm.findChild<QPushButton*>("btnCloseLog")->click();
        });
        frm.exec();
        // Shows that the 501 lines overflow the memo. Without it, a memo with nothing to scroll
        // would pass the next check as 0 == 0.
        QVERIFY(maximum > 0);
        QCOMPARE(value, maximum);
    }

    void keepsTheFirstLog() {
        TLog first, second;
        first.Add("first");
        second.Add("second");
        TfrmLog frm;
        frm.RefreshLines();  // no log yet: nothing happens
        QCOMPARE(frm.findChild<QPlainTextEdit*>("mmLog")->toPlainText(), QString());
        frm.SetLog(&first);
        // The second log is ignored: the window stays with the first one it was given, so setting
        // the log again before each opening changes nothing.
        frm.SetLog(&second);
        frm.RefreshLines();
        QVERIFY(MemoLines(frm).at(0).endsWith(" - first"));
    }

    void linesKeepTheirBytesAndEmptyMessages() {
        TLog log;
        log.Add("Copied to /music/Café/Ünïcode – 音楽.mp3.");
        log.Add("");
        // The percent signs must come out as typed, which fails if a message is ever used as a
        // format string.
        log.Add("100% of %s");
        TfrmLog frm;
        frm.SetLog(&log);
        frm.RefreshLines();
        QCOMPARE(Tails(MemoLines(frm)),
                 QStringList({" - Copied to /music/Café/Ünïcode – 音楽.mp3.", " - ", " - 100% of %s"}));
    }

    void memoIsReadOnly() {
        TLog log;
        log.Add("line");
        TfrmLog frm;
        frm.SetLog(&log);
        frm.RefreshLines();
        frm.show();
        auto* memo = frm.findChild<QPlainTextEdit*>("mmLog");
        const QString before = memo->toPlainText();
        memo->setFocus();
        QTest::keyClicks(memo, "typed");
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo->toPlainText(), before);
    }

    void closeHasTheFocusAndEnterCloses() {
        TLog log;
        log.Add("line");
        TfrmLog frm;
        frm.SetLog(&log);
        frm.RefreshLines();
        bool focused = false;
        QTimer::singleShot(0, &frm, [&] {
            focused = frm.focusWidget() == frm.findChild<QPushButton*>("btnCloseLog");
            // Enter goes to whichever widget has the focus, not to the button by name. exec()
            // returns only if that key closes the window.
            QTest::keyClick(frm.focusWidget(), Qt::Key_Return);
        });
        frm.exec();
        QVERIFY(focused);
        QVERIFY(!frm.isVisible());
    }

    void closeStaysBottomRightWhenResized() {
        TfrmLog frm;
        frm.show();
        auto* memo = frm.findChild<QPlainTextEdit*>("mmLog");
        auto* button = frm.findChild<QPushButton*>("btnCloseLog");
        for (const QSize size : {QSize(396, 386), QSize(700, 500), QSize(250, 200)}) {
            frm.resize(size);
            QCoreApplication::processEvents();
            const QRect r(button->mapTo(&frm, QPoint(0, 0)), button->size());
            // right() is the last pixel inside the button, so each difference is the free margin
            // plus one: at most 90 pixels may be free at the right and 27 below.
            QVERIFY2(frm.width() - r.right() < 92 && frm.height() - r.bottom() < 29,
                     qPrintable(QString::number(size.width())));
            // bottom() + 1 is the first pixel row under the memo, so a strip of exactly 29 pixels
            // stays free at every size: for a height of 386 the memo ends at 357.
            QCOMPARE(memo->geometry().bottom() + 1, frm.height() - 29);
            QCOMPARE(memo->width(), frm.width());
        }
    }

    void opensCentredOnTheScreenEachTime() {
        QWidget main;
        // A small parent in the corner, so that centring on the parent instead of the screen would
        // show.
        main.setGeometry(0, 0, 120, 80);
        main.show();
        TfrmLog frm(&main);
        for (int i = 0; i < 2; ++i) {
            frm.show();
            QCOMPARE(frm.frameGeometry().center(), frm.screen()->availableGeometry().center());
            // The second round fails if the window reopens where it was left.
            frm.move(1, 1);  // moved by the user, then closed
            frm.hide();
        }
    }
};

QTEST_MAIN(TestLogWindow)
#include "test_LogWindow.moc"
