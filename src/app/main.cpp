
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/Platform.h"
#include "core/platform/Process.h"
#include "gui/common/uApplication.h"
#include "core/settings/uCommandLine.h"
#include "gui/uMain.h"
#include "gui/common/uStopSignals.h"
#include "resources/uWindowTexts.h"
#include "gui/uWindows.h"

namespace {
void PrintUsage() {
    std::printf(
        "Usage: trackferry [SOURCE]\n"
        "       trackferry [--dry-run] [--refresh] [--] SOURCE TARGET\n"
        "       trackferry --help | --version\n"
        "\n"
        "Fills a folder with audio files from playlists (M3U, PLS, WPL) or folder trees.\n"
        "\n"
        "  SOURCE          a playlist or a folder, loaded into the window's list\n"
        "  SOURCE TARGET   unattended run: load SOURCE, check a random choice of files\n"
        "                  that fits TARGET's free space, copy them, close by itself;\n"
        "                  every log line goes to standard output and to log.txt;\n"
        "                  needs no display\n"
        "\n"
        "Options stand before the paths; -- ends them.\n"
        "%s"
        "\n"
        "Exit status of the unattended run:\n"
        "  0    the copy ran and no error was logged\n"
        "  1    the copy ran, but errors were logged (entries not found, files that failed)\n"
        "  2    nothing was copied: the source could not be loaded, the target is missing\n"
        "       or in use by another run, no file was checked, not enough space; or a\n"
        "       usage error\n"
        "  130, 143  stopped by SIGINT or SIGTERM (before the next file; log.txt is saved;\n"
        "            a second signal ends it at once)\n"
        "The window exits with 0.\n"
        "\n"
        "Trackferry.ini (the accepted extensions) and log.txt live beside the program,\n"
        "or in $XDG_CONFIG_HOME/Trackferry (~/.config/Trackferry) for an installed copy.\n",
        OptionsHelp().c_str());
}

constexpr int kUsageError = 2;

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Two notes Qt gives on every headless run, about nothing the run could
// change, would fill every cron mail; everything else goes on to Qt's own
// handler.
QtMessageHandler qtMessageHandler = nullptr;
void SkipHeadlessNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && (message.contains(QLatin1String("does not support propagateSizeHints")) ||
                                 message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
        return;
    qtMessageHandler(type, context, message);
}

// Platforms without a window anyone sees: nothing to wait for.
bool IsHeadlessPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}
}  // namespace

int main(int argc, char** argv) {
    platform::OpenStandardFiles();
    std::vector<std::string> args(argv + 1, argv + argc);
    const TCommandLine commandLine = ParseCommandLine(args);
    if (commandLine.Help) {
        PrintUsage();
        return 0;
    }
    if (commandLine.Version) {
        std::printf("%s %s\n", txt::AppTitle, txt::Version);
        return 0;
    }
    if (!commandLine.Error.empty()) {
        std::fprintf(stderr, "trackferry: %s\nTry 'trackferry --help' for more information.\n",
                     commandLine.Error.c_str());
        return kUsageError;
    }
    const bool unattended = commandLine.Paths.size() == 2;

    // Without a display Qt would abort. The unattended run needs no window
    // anyone sees; the window itself cannot do without one.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        if (!unattended) {
            std::fprintf(stderr, "%s\n", txt::NoDisplay);
            return kUsageError;
        }
        platform::SetEnvironment("QT_QPA_PLATFORM", "offscreen");
    }
    std::setlocale(LC_ALL, "");

    std::unique_ptr<TStopSignals> stopSignals;
    if (unattended) {
        // Set up before anything else, so a stop is never lost; a closed
        // standard output must not kill the run either.
        try {
            stopSignals = std::make_unique<TStopSignals>();
        } catch (const std::system_error&) {
            // No pipe to be had: the signals keep their default action.
        }
        platform::IgnoreBrokenPipe();
        qtMessageHandler = qInstallMessageHandler(SkipHeadlessNotes);
    }

    // Paths are taken as the bytes they are, before Qt could read any of them
    // as its own options, and made absolute against the folder the program
    // was started in, before anything changes the current directory. An
    // empty path stays empty: it names nothing.
    std::vector<std::string> arguments;
    const std::string startDir = platform::CurrentDir();
    for (const std::string& path : commandLine.Paths)
        arguments.push_back(path.empty() ? path : platform::ResolveAgainst(startDir, path));
    int qtArgc = 1;
    TApplication app(qtArgc, argv);

    TRunOptions options;
    options.DryRun = commandLine.DryRun;
    options.Refresh = commandLine.Refresh;
    options.EchoToStdout = unattended;
    options.StartAtOnce = IsHeadlessPlatform();
    TfrmMain frmMain(arguments, options);
    BuildWindows(frmMain);
    if (stopSignals) stopSignals->Listen([&frmMain](int signal) { frmMain.RequestStop(signal); });
    frmMain.show();
    app.exec();
    const int status = frmMain.ExitStatus();
    // Its notifier goes while the application still stands.
    stopSignals.reset();
    return status;
}
