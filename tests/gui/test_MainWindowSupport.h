#pragma once
// Shared by the main window tests: one program run per test (a data folder
// for Trackferry.ini and log.txt, the five windows, dialogs answered by the
// test), fixtures of audio files and playlists, and small readers.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "TestSupport.h"
#include "gui/uAbout.h"
#include "gui/common/uApplication.h"
#include "gui/uCopyWindow.h"
#include "gui/common/uDialogs.h"
#include "gui/uLogWindow.h"
#include "gui/uMain.h"
#include "gui/uSettingsWindow.h"
#include "resources/uWindowTexts.h"
#include "gui/uWindows.h"

// The main window with its modal showings recorded instead of run, so no
// test waits on a modal window. The copy window, which closes itself, may
// run for real.
class TTestMain : public TfrmMain {
public:
    using TfrmMain::TfrmMain;
    std::vector<QDialog*> Shown;
    bool RunCopyWindow = false;

protected:
    void ShowModal(QDialog* dialog) override {
        Shown.push_back(dialog);
        if (RunCopyWindow && qobject_cast<TfrmCopyFiles*>(dialog) != nullptr) TfrmMain::ShowModal(dialog);
    }
};

// One run of the program, as the program body builds it.
class TRun {
public:
    explicit TRun(std::vector<std::string> arguments = {}, const std::string& dataDir = {},
                  const TRunOptions& options = {}) {
        platform::SetDataDirOverride(dataDir.empty() ? Data.path() : dataDir);
        dialogs::SetTestMode(true);
        Core = std::make_unique<TCoreObjects>(arguments.size() == 2);
        Main = std::make_unique<TTestMain>(*Core, std::move(arguments), options);
        const TWindows windows = BuildWindows(*Main);
        Copy = windows.CopyFiles;
        Log = windows.Log;
        About = windows.About;
        Settings = windows.Settings;
        Main->Start();
    }
    ~TRun() {
        Main.reset();
        Core.reset();
        platform::SetDataDirOverride("");
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    TTestMain& W() { return *Main; }
    TAudioFiles& Files() { return Main->GetAudioFiles(); }
    QListView* List() { return Main->findChild<QListView*>("cblAudioFiles"); }

    QAction* Action(const QString& name) {
        auto* action = Main->findChild<QAction*>(name);
        if (action == nullptr) qFatal("no action %s", qPrintable(name));
        return action;
    }
    // Through the event loop, as a menu click arrives: an error leaving the
    // handler reaches the application's error box.
    void Trigger(const QString& name) {
        QMetaObject::invokeMethod(Action(name), &QAction::trigger, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    }

    QString Panel(int i) { return Main->findChild<QLabel*>(QStringLiteral("sbStatusPanel%1").arg(i))->text(); }
    QStringList Panels() { return {Panel(0), Panel(1), Panel(2), Panel(3)}; }

    // Log lines without their time: "message" or "Error: message".
    QStringList Messages() {
        QStringList out;
        for (const std::string& line : Main->GetLog().GetLines()) {
            const QString text = QString::fromStdString(line);
            out << text.mid(text.indexOf(" - ") + 3);
        }
        return out;
    }
    static QStringList MessagesOfFile(const std::string& path) {
        QStringList out;
        const QString text = QString::fromStdString(testsupport::ReadFile(path));
        for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) out << line.mid(line.indexOf(" - ") + 3);
        return out;
    }

    // Texts of the error boxes shown so far.
    static QStringList Errors() { return CallTexts(dialogs::Kind::Error); }
    static QStringList CallTexts(dialogs::Kind kind) {
        QStringList out;
        for (const auto& call : dialogs::Calls())
            if (call.Type == kind) out << call.Text;
        return out;
    }

    // Paths of the rows as the list shows them.
    QStringList Rows() {
        QStringList out;
        auto* model = List()->model();
        for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
        return out;
    }
    QStringList ModelPaths() {
        QStringList out;
        for (const auto& f : Files().GetFiles()) out << QString::fromStdString(f.FilePath);
        return out;
    }
    std::vector<bool> Checks() {
        std::vector<bool> out;
        for (const auto& f : Files().GetFiles()) out.push_back(f.Checked);
        return out;
    }
    void Select(std::initializer_list<int> rows) {
        auto* sm = List()->selectionModel();
        sm->clearSelection();
        for (const int r : rows) sm->select(List()->model()->index(r, 0), QItemSelectionModel::Select);
    }
    std::vector<int> SelectedRows() {
        std::vector<int> out;
        for (const auto& index : List()->selectionModel()->selectedIndexes()) out.push_back(index.row());
        std::sort(out.begin(), out.end());
        return out;
    }

    testsupport::TempDir Data;
    testsupport::CwdGuard Cwd;
    std::unique_ptr<TCoreObjects> Core;
    std::unique_ptr<TTestMain> Main;
    TfrmCopyFiles* Copy = nullptr;
    TfrmLog* Log = nullptr;
    TfrmAbout* About = nullptr;
    TfrmSettings* Settings = nullptr;
};

// The 37 commands that need a loaded list.
inline QStringList ListCommandNames() {
    QStringList names = {"mmSavePlaylist", "mmClosePlaylist", "mmSelectTarget", "mmCopyCheckedFiles",
                         "mmRefreshTarget"};
    for (const char* n :
         {"SelectAll", "SelectNone", "InvertSelection", "CheckAll", "CheckSelected", "CheckNone", "CheckFound",
          "UncheckSelected", "InvertChecked", "CheckMaximal", "CheckMinimal", "CheckRandom", "DeleteSelected"})
        names << QStringLiteral("mm%1").arg(n) << QStringLiteral("pm%1").arg(n);
    names << "mmSortOnFilename"
          << "mmSortOnFilepath"
          << "mmSortOnFileSize"
          << "pmSortOnFileName"
          << "pmSortOnFilePath"
          << "pmSortOnFileSize";
    return names;
}

// Audio files of the given sizes in `dir` (named 01.mp3, 02.mp3, ...), and
// their full paths.
inline std::vector<std::string> MakeAudioFiles(const std::string& dir, const std::vector<int>& sizes,
                                               const std::string& prefix = "") {
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02zu.mp3", i + 1);
        const std::string path = dir + "/" + prefix + name;
        testsupport::WriteFile(path, std::string(static_cast<size_t>(sizes[i]), 'x'));
        paths.push_back(path);
    }
    return paths;
}

// Files whose sizes are given but take no room: sparse.
inline std::vector<std::string> MakeSparseFiles(const std::string& dir, const std::vector<std::int64_t>& sizes) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = dir + "/big" + std::to_string(i + 10) + ".mp3";
        testsupport::WriteFile(path, "");
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(sizes[i]));
        paths.push_back(path);
    }
    return paths;
}

inline void WriteM3U(const std::string& path, const std::vector<std::string>& entries) {
    std::string text = "#EXTM3U\r\n";
    for (const auto& e : entries) text += e + "\r\n";
    testsupport::WriteFile(path, text);
}

// Audio files of the given sizes in `dir` and the playlist `name` listing
// them by bare name, in order (a folder's own order is the file system's).
inline std::string MakeAlbum(const std::string& dir, const std::vector<int>& sizes,
                             const std::string& name = "list.m3u", const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& path : MakeAudioFiles(dir, sizes, prefix)) names.push_back(platform::FileNamePart(path));
    WriteM3U(dir + "/" + name, names);
    return dir + "/" + name;
}

// Qt Test main with the program's own application, so errors leaving a
// handler go to the error box as in the program.
#define TF_GUI_TEST_MAIN(TestClass)             \
    int main(int argc, char** argv) {           \
        TApplication app(argc, argv);           \
        app.setQuitOnLastWindowClosed(false);   \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }
