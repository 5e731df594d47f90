// The main window with a million rows: refresh, a toggled check box, the
// selection commands and the peak memory of the process. Prints figures
// and ratios against peers measured in the same run; never fails on time.
#include <QAction>
#include <QApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QListView>
#include <QStringListModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
#include "gui/uWindows.h"

namespace {

// Both the playlist and the toggled rows derive from this count; the toggles start at row kRows /
// 2, so it must stay well above 42.
constexpr int kRows = 1000000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class F>
double Time(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(start);
}

// Returns the number after the first line that starts with `key`, or -1 when no line does. rfind
// with position 0 matches only at the start of a line; stol skips the blanks after the key and
// stops at the unit.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Lets the view lay out and paint what the last command changed.
void Settle() {
    // Two passes, so that events queued while the first one runs, such as a repaint after a
    // layout, are handled inside the measured time too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A playlist of a million entries over a thousand real files in ten folders.
std::string MakePlaylist(const std::string& dir) {
    std::vector<std::string> files;
    for (int d = 0; d < 10; ++d) {
        const std::string folder = dir + "/Artist " + std::to_string(d) + "/Album";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            const std::string path = folder + "/" + std::to_string(f) + " - Track title.mp3";
            // The sizes all differ, since d stays below the step of 37: folder 3, file 10 gives
            // 1000 + 370 + 3 = 1373 bytes. The temporary stream closes the file at the end of the
            // statement.
            std::ofstream(path) << std::string(static_cast<size_t>(1000 + 37 * f + d), 'x');
            files.push_back(path);
        }
    }
    const std::string playlist = dir + "/million.m3u";
    std::ofstream out(playlist);
    // Entries wrap around the thousand files, so entries 0, 1000 and 2000 name the same path and
    // each file appears a thousand times. The stream is flushed and closed on return, before
    // anyone loads the playlist.
    for (int i = 0; i < kRows; ++i) out << files[static_cast<size_t>(i) % files.size()] << "\r\n";
    return playlist;
}

// Selects rows 0, 2, 4 and so on, each as a range of its own. A million rows thus give 500,000
// ranges with no neighbours to merge, unlike Select All.
void SelectEveryOtherRow(QListView* list) {
    QItemSelection selection;
    auto* model = list->model();
    for (int row = 0; row < model->rowCount(); row += 2)
        selection.append(QItemSelectionRange(model->index(row, 0), model->index(row, 0)));
    list->selectionModel()->clearSelection();
    list->selectionModel()->select(selection, QItemSelectionModel::Select);
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // Declared before the core and the window, so the folder outlives both: locals are destroyed
    // in reverse order.
    testsupport::TempDir temp;
    platform::SetDataDirOverride(temp.path());
    dialogs::SetTestMode(true);
    const std::string playlist = MakePlaylist(temp.path());

    TCoreObjects core(false);
    TfrmMain window(core, {});
    BuildWindows(window);
    window.Start();
    window.show();
    Settle();
    auto* list = window.findChild<QListView*>("cblAudioFiles");
    // Runs a command through its action and settles, so a timed trigger includes the layout and
    // paint that follow. The name must be the object name of an action below the window.
    auto trigger = [&](const char* name) {
        window.findChild<QAction*>(name)->trigger();
        Settle();
    };
    // Does not settle by itself; callers do that, inside or outside their timing.
    auto load = [&] { window.DropFiles({playlist}); };

    std::printf("rows: %d\n", kRows);
    const double loadTime = Time([&] {
        load();
        Settle();
    });
    std::printf("load the playlist (drop, refresh, status):     %8.3f s\n", loadTime);

    // Refresh: a model reset, the status bar, the next layout and paint.
    double refresh = 1e9;
    // The minimum is kept, as the run least disturbed by other work on the machine.
    for (int i = 0; i < 5; ++i)
        refresh = std::min(refresh, Time([&] {
                               window.RefreshFileList();
                               window.UpdateStatus();
                               Settle();
                           }));
    std::printf("RefreshFileList + UpdateStatus (best of 5):    %8.3f s  (target < 0.3 s)\n", refresh);

    // One check box toggled by the user: the entry, its row, the status bar.
    auto* model = list->model();

    std::vector<double> toggles;
    for (int i = 0; i < 21; ++i) {
        const QModelIndex index = model->index(kRows / 2 + i, 0);
        // The opposite state is worked out before the clock starts, so every round is a real
        // change, on a row of its own from kRows / 2 upwards.
        const int state = index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        toggles.push_back(Time([&] {
            model->setData(index, state, Qt::CheckStateRole);
            Settle();
        }));
    }
    std::sort(toggles.begin(), toggles.end());
    // With 21 runs, index 10 of the sorted times is the middle one. Unlike the toggles above,
    // these runs do not settle, so they time the bare call.
    auto median = [](auto f) {
        std::vector<double> times;
        for (int i = 0; i < 21; ++i) times.push_back(Time(f));
        std::sort(times.begin(), times.end());
        return times[10];
    };
    const double statusOnly = median([&] { window.UpdateStatus(); });
    const double walks = median([&] {
        // Volatile keeps the compiler from discarding the results as unused.
        volatile int count = window.GetAudioFiles().CheckedCount();
        volatile std::int64_t size = window.GetAudioFiles().CheckedSize();
        (void)count;
        (void)size;
    });
    std::printf("one check box toggled (median of 21):         %8.2f ms (target < 5 ms)\n", toggles[10] * 1000);
    std::printf("  of which UpdateStatus (median):              %8.2f ms\n", statusOnly * 1000);
    std::printf("  of which CheckedCount + CheckedSize (median):%8.2f ms\n", walks * 1000);

    // Selection commands.
    double selectAll = Time([&] { trigger("mmSelectAll"); });
    // Starts with all rows selected, so inverting should leave none. That is why everything is
    // selected again, untimed, before the delete; the sum printed below uses the first Select All.
    double invertAll = Time([&] { trigger("mmInvertSelection"); });
    trigger("mmSelectAll");
    const double deleteAll = Time([&] { trigger("mmDeleteSelected"); });
    std::printf("Select All:                                   %8.3f s\n", selectAll);
    std::printf("Invert Selection of all rows:                 %8.3f s  (target < 1 s)\n", invertAll);
    std::printf("Select All + Delete Selected:                 %8.3f s  (target < 1 s; rows left %d)\n",
                selectAll + deleteAll, model->rowCount());

    load();
    Settle();
    const double selectHalf = Time([&] {
        SelectEveryOtherRow(list);
        Settle();
    });
    // Turns the even rows into the odd ones; the next inversion, through the other action, brings
    // the even ones back for the delete.
    const double invertHalf = Time([&] { trigger("mmInvertSelection"); });
    const double invertBack = Time([&] { trigger("pmInvertSelection"); });
    const double deleteHalf = Time([&] { trigger("mmDeleteSelected"); });
    std::printf("(select every other row, by the bench:        %8.3f s)\n", selectHalf);
    std::printf("Invert Selection, every other row selected:   %8.3f s  (target < 1 s)\n", invertHalf);
    std::printf("Invert Selection back:                        %8.3f s  (target < 1 s)\n", invertBack);
    std::printf("Delete Selected, every other row:             %8.3f s  (target < 1 s; rows left %d)\n", deleteHalf,
                model->rowCount());

    // Peer for the delete: one by one from the highest index, as a list
    // without a batch removal would, on a smaller list.
    {
        constexpr int kSmall = 100000;
        TLog scratchLog;
        TSettings scratchSettings(temp.path() + "/peer.ini", false);
        TAudioFiles files(scratchLog, scratchSettings);
        // Takes its paths from the first thousand rows still in the window's list, so it relies on
        // the delete above having left at least that many.
        for (int i = 0; i < kSmall; ++i) files.AddFile(window.GetAudioFiles().At(i % 1000).FilePath);
        const double oneByOne = Time([&] {
            // Going down from 99,998 keeps the indexes still to come valid, as a removal shifts
            // only the entries behind it. Going up, deleting 0 would move entry 2 to index 1.
            for (int i = kSmall - 2; i >= 0; i -= 2) files.Delete(i);
        });
        std::printf("  peer: Delete one by one, every other of %d: %8.3f s (grows with the square of the rows)\n",
                    kSmall, oneByOne);
    }

    // The high-water mark never falls, so it covers everything so far, the scratch list included.
    // The value is in kB, hence the division by 1024.
    std::printf("peak memory of the process (VmHWM):           %8.1f MB (target < 400 MB)\n",
                static_cast<double>(StatusKb("VmHWM:")) / 1024.0);

    // Peer for the refresh, last so it does not count in the peak above:
    // the same million rows handed to Qt's own string list model and view.
    trigger("mmClosePlaylist");
    load();
    Settle();
    double peer = 0;
    {
        QStringList rows;
        rows.reserve(kRows);
        for (const auto& f : window.GetAudioFiles().GetFiles()) rows << QString::fromLocal8Bit(f.FilePath.c_str());
        QStringListModel peerModel;
        QListView view;
        // Lets the view measure one item instead of asking for the size of each of the million.
        view.setUniformItemSizes(true);
        view.setModel(&peerModel);
        view.resize(600, 400);
        view.show();
        // The view is already shown with the empty model, so the time covers the reset, layout and
        // paint but not the building of the strings.
        peer = Time([&] {
            peerModel.setStringList(rows);
            Settle();
        });
    }
    // A ratio above 1 means the window is slower than the peer: 0.2 s against 0.1 s prints 2.00.
    // The refresh is the best of five runs, the peer a single one.
    std::printf(
        "  peer: QStringListModel::setStringList + view: %8.3f s; RefreshFileList + UpdateStatus: %.3f s, "
        "ratio %.2f\n",
        peer, refresh, refresh / peer);
    window.close();
    return 0;
}
