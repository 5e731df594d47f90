// The check-list's rows: a row's tooltip is its whole path, which a narrow
// window cuts off.
#include <QApplication>
#include <QScrollBar>
#include <QtTest>

#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/settings/uSettings.h"
#include "gui/common/uWidgets.h"
#include "gui/uFileListModel.h"

class TestFileList : public QObject {
    Q_OBJECT

private slots:
    void rowsShowTheirWholePathAsTooltip() {
        testsupport::TempDir dir;
        TLog log;
        TSettings settings(dir / "Trackferry.ini", false);
        TAudioFiles files(log, settings);
        // A long name with letters outside ASCII, so that both a shortened path and a wrong text
        // encoding would show.
        const std::string path = dir / ("a folder/" + std::string(150, 'n') + " Ünïcode.mp3");
        testsupport::WriteFile(path, "x");
        files.AddFile(path);
        // This file is never created, yet it must get a row and a tooltip like the other.
        files.AddFile(dir / "missing.mp3");
        TFileListModel model;
        model.SetAudioFiles(&files);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0), Qt::ToolTipRole).toString(), QString::fromStdString(path));
        QCOMPARE(model.data(model.index(1), Qt::ToolTipRole).toString(), QString::fromStdString(dir / "missing.mp3"));
        // The tooltip repeats the row's own text, so the two roles must stay equal.
        QCOMPARE(model.data(model.index(0), Qt::ToolTipRole), model.data(model.index(0), Qt::DisplayRole));
    }

    // A 250-character path in an 800-pixel row: the file name whole, then
    // its folder shortened in the middle with "…", the marks whole at the
    // right; narrower rows shorten with "…" and never draw past the row.
    void aLongPathShowsItsNameAndMarks_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("800") << 760;
        QTest::newRow("400") << 400;
        QTest::newRow("120") << 120;
    }
    void aLongPathShowsItsNameAndMarks() {
        QFETCH(int, width);
        const QString folder = "/home/user/Music/" + QString(200, QChar('f')) + "/The Artist/An Album";
        const QString path = folder + "/07 Song.flac";
        QVERIFY(path.size() >= 250);
        const QString landing = "→ MP3 192k, ≈ 5.6 MB", leftOut = "left out: did not fit";
        const QFontMetrics metrics(QApplication::font());
        const QRect row(20, 0, width, 20);
        const auto layout = TFileListDelegate::LayOut(metrics, row, path, leftOut, landing);
        const QString ellipsis(QChar(0x2026));
        for (const QRect& r : {layout.NameRect, layout.FolderRect, layout.LandingRect, layout.LeftOutRect})
            if (!r.isNull()) QVERIFY(row.contains(r));
        // Whole, or its start and "…"; only a very narrow row may leave a mark out.
        const auto fits = [&](const QString& shown, const QString& whole) {
            return shown == whole || (shown.endsWith(ellipsis) && whole.startsWith(shown.chopped(1))) ||
                   (shown.isEmpty() && width < 200);
        };
        QVERIFY2(fits(layout.Name, "07 Song.flac") && !layout.Name.isEmpty(), qPrintable(layout.Name));
        QVERIFY2(fits(layout.Landing, landing), qPrintable(layout.Landing));
        QVERIFY2(fits(layout.LeftOut, leftOut), qPrintable(layout.LeftOut));
        QVERIFY(layout.Landing.isEmpty() || layout.LandingRect.right() < layout.LeftOutRect.left());
        QVERIFY(layout.Name.isEmpty() || layout.NameRect.left() < layout.LandingRect.left());
        if (width >= 700) {
            QCOMPARE(layout.Name, QString("07 Song.flac"));
            QCOMPARE(layout.Landing, landing);
            QCOMPARE(layout.LeftOut, leftOut);
            QVERIFY2(layout.Folder.contains(ellipsis) && layout.Folder.startsWith("/home/user/") &&
                         layout.Folder.endsWith("An Album"),
                     qPrintable(layout.Folder));
            QVERIFY(layout.FolderRect.left() > layout.NameRect.left() + metrics.horizontalAdvance(layout.Name));
            QVERIFY(layout.FolderRect.right() < layout.LandingRect.left());
        }
    }

    // "on the target" is drawn in a colour of its own, not a left-out
    // reason's red, and each reads on the rows of a light and a dark palette.
    void onTheTargetHasAColourOfItsOwn_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void onTheTargetHasAColourOfItsOwn() {
        QFETCH(bool, dark);
        testsupport::TempDir dir;
        TLog log;
        TSettings settings(dir / "Trackferry.ini", false);
        TAudioFiles files(log, settings);
        for (const char* name : {"/left.mp3", "/there.mp3"}) {
            testsupport::WriteFile(dir / name, "x");
            files.AddFile(dir / name);
        }
        TFileListModel model;
        model.SetAudioFiles(&files);
        const auto onTarget = [](const TAudioFile& file) { return file.FilePath.ends_with("there.mp3"); };
        model.SetLeftOut([&](const TAudioFile& file) {
            return onTarget(file) ? QString("on the target") : QString("left out: did not fit");
        });
        model.SetOnTarget(onTarget);
        TFileListView view;
        QPalette palette = view.palette();
        if (dark) {
            palette.setColor(QPalette::Base, QColor(45, 45, 45));
            palette.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
            palette.setColor(QPalette::Text, QColor(238, 238, 238));
        } else {
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::Text, Qt::black);
        }
        view.setPalette(palette);
        view.setModel(&model);
        view.setItemDelegate(new TFileListDelegate(&view));
        view.resize(600, 120);
        view.selectionModel()->setCurrentIndex(model.index(0), QItemSelectionModel::NoUpdate);
        view.show();
        view.activateWindow();
        view.setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shot = view.viewport()->grab().toImage();
        const QColor red = TFileListDelegate::MarkColour(false, dark), teal = TFileListDelegate::MarkColour(true, dark);
        QVERIFY(red != teal);
        // The row's right-hand part, where its mark is: how many pixels are
        // red (the left-out reason), how many teal.
        const auto hues = [&](int row) {
            const QRect rect = view.visualRect(model.index(row)).adjusted(view.viewport()->width() / 2, 0, 0, 0);
            std::pair<int, int> count{0, 0};
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    count.first += c.red() > c.green() + 60 && c.red() > c.blue() + 40 ? 1 : 0;
                    count.second += c.green() > c.red() + 60 && c.blue() > c.red() + 40 ? 1 : 0;
                }
            return count;
        };
        // The first row is the current one: its mark keeps its colour too.
        const auto [leftRed, leftTeal] = hues(0);
        const auto [thereRed, thereTeal] = hues(1);
        QVERIFY(leftRed > 20);
        QCOMPARE(leftTeal, 0);
        QVERIFY(thereTeal > 20);
        QCOMPARE(thereRed, 0);
        // Each colour reads as it is on both of the palette's row colours.
        for (const bool even : {true, false})
            for (const QColor& colour : {red, teal})
                QVERIFY(ContrastRatio(colour, TFileListDelegate::PlainOf(palette, even)) >= 4.5);
    }

    // The rows are as wide as the list, which never scrolls sideways: the
    // marks stay in sight at every width.
    void rowsAreAsWideAsTheList() {
        testsupport::TempDir dir;
        TLog log;
        TSettings settings(dir / "Trackferry.ini", false);
        TAudioFiles files(log, settings);
        const std::string path = dir / (std::string(240, 'f') + "/a.mp3");
        testsupport::WriteFile(path, "x");
        files.AddFile(path);
        TFileListModel model;
        model.SetAudioFiles(&files);
        TFileListView view;
        view.setModel(&model);
        view.setItemDelegate(new TFileListDelegate(&view));
        view.setUniformItemSizes(true);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        for (const int width : {800, 300}) {
            view.resize(width, 200);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QTRY_COMPARE(view.visualRect(model.index(0)).width(), view.viewport()->width());
            QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
        }
    }
};

QTEST_MAIN(TestFileList)
#include "test_FileList.moc"
