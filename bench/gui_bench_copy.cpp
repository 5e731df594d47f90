// What the copy window costs on top of the engine: the same files copied by
// the engine alone and by the fill run shown in the window (its checks,
// labels, bars, events processed after every stretch of blocks), in the same
// run. Prints MB/s and the ratio.
// The fixture goes below $TF_BENCH_DIR (default: the temp folder).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "gui/uCopyWindow.h"
#include "gui/common/uDialogs.h"

namespace fs = std::filesystem;
using bench::Seconds;
using bench::WriteFixture;

namespace {
// Hands the run's copy to the window, as the main window does.
class TWindowHost : public IFillObserver {
public:
    explicit TWindowHost(TfrmCopyFiles& window) : Window(window) {}
    void HostCopy(const THostedCopy& copy) override {
        Window.SetCopy(copy);
        Window.exec();
    }

private:
    TfrmCopyFiles& Window;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    dialogs::SetTestMode(true);
    const char* base = std::getenv("TF_BENCH_DIR");
    std::string root = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "trackferry-gui-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return 1;
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/data");
    platform::SetDataDirOverride(root + "/data");

    TCoreObjects core(true);
    TAudioFiles& files = core.AudioFiles;
    for (int i = 0; i < 100; ++i) {
        const std::string path = root + "/src/track" + std::to_string(i) + ".mp3";
        WriteFixture(path, 5u * 1000 * 1000, static_cast<unsigned>(i));
    }
    files.LoadDirectory(root + "/src");
    TfrmCopyFiles frm(nullptr, true);
    frm.SetLog(&core.Log);
    TWindowHost host(frm);
    TFillRun run(core, host);
    const double mb = static_cast<double>(files.CheckedSize()) / 1e6;

    double engine = 1e9, window = 1e9;
    for (int round = 0; round < 3; ++round) {
        for (const char* which : {"engine", "window"}) {
            const std::string out = root + "/" + which;
            fs::remove_all(out);
            fs::create_directories(out);
            // Both sides sync their copies: each starts with nothing else
            // (the fixture, the last round's removal) left to write out.
            bench::Spawn({"sync"});
            const auto start = std::chrono::steady_clock::now();
            if (std::string(which) == "engine") {
                ICopyObserver quiet;
                TCopyEngine copy(core.Report(), quiet);
                copy.Run(files.GetCheckedFilePaths(), out, files.CheckedSize());
                engine = std::min(engine, Seconds(start));
            } else {
                core.Target.SetPath(out);
                run.CopyCheckedFiles();
                window = std::min(window, Seconds(start));
            }
        }
    }
    std::printf("100 x 5 MB (%s platform)\n", qPrintable(QGuiApplication::platformName()));
    std::printf("engine alone: %8.1f MB/s  %.2f s\n", mb / engine, engine);
    std::printf("copy window:  %8.1f MB/s  %.2f s\n", mb / window, window);
    std::printf("ratio window / engine: %.2f\n", window / engine);
    platform::SetDataDirOverride("");
    fs::remove_all(root);
    return 0;
}
