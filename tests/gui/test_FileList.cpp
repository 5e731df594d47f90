// The check-list's rows: a row's tooltip is its whole path, which a narrow
// window cuts off.
#include <QtTest>

#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/model/uAudioFiles.h"
#include "core/settings/uSettings.h"
#include "gui/uFileListModel.h"

// Fills a list with real paths and reads the rows back through the model's roles, without a view.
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
};

QTEST_MAIN(TestFileList)
#include "test_FileList.moc"
