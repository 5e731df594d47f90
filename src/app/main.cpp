
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/uLogTexts.h"
#include "core/platform/Display.h"
#include "core/platform/Platform.h"
#include "core/platform/Process.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "core/run/uProgram.h"
#include "core/run/uStart.h"
#include "core/settings/uCommandLine.h"
#include "gui/common/uApplication.h"
#include "gui/uMain.h"
#include "gui/uWindows.h"
#include "resources/uWindowTexts.h"

namespace {
constexpr TProgram kProgram{"trackferry", true};

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void SayNoDisplay() {
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "%s\n", txt::NoDisplay);
        return;
    }
    const char* named = IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY") ? "WAYLAND_DISPLAY" : "DISPLAY";
    const std::string which = std::string(named) + "=" + std::getenv(named);
    std::fprintf(stderr, "%s\n", platform::FormatText(txt::NoDisplayAnswers, {which}).c_str());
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

// The windows, hosting whatever the command line asks: the unattended run
// too, when its windows can be seen.
int RunWindows(char** argv, const std::vector<std::string>& arguments, const TCommandLine& commandLine,
               platform::TStopSignalPipe* stopSignals) {
    const bool unattended = arguments.size() == 2;
    if (unattended) qtMessageHandler = qInstallMessageHandler(SkipHeadlessNotes);
    int qtArgc = 1;
    TApplication app(qtArgc, argv);
    TCoreObjects core(unattended);
    core.Stop.Listen(stopSignals);

    TRunOptions options;
    options.Fill = FillOptionsOf(commandLine);
    options.EchoToStdout = unattended;
    options.StartAtOnce = IsHeadlessPlatform();
    TfrmMain frmMain(core, arguments, options);
    BuildWindows(frmMain);
    // Shown first: a long load of the one argument is seen, and can be stopped.
    frmMain.show();
    frmMain.Start();
    app.exec();
    return frmMain.ExitStatus();
}
}  // namespace

int main(int argc, char** argv) {
    platform::OpenStandardFiles();
    std::vector<std::string> args(argv + 1, argv + argc);
    const TCommandLine commandLine = ParseCommandLine(args);
    if (const auto status = AnswerAtOnce(kProgram, commandLine)) return *status;
    const bool unattended = commandLine.Paths.size() == 2;
    // Asked before any toolkit is loaded: a display that is gone would
    // otherwise end the program inside it.
    const TStart start = ChooseStart(unattended, platform::ProbeDisplay());
    if (start == TStart::NoDisplay) {
        SayNoDisplay();
        return kUsageError;
    }
    std::setlocale(LC_ALL, "");

    std::unique_ptr<platform::TStopSignalPipe> stopSignals;
    if (unattended) stopSignals = ListenForStops();
    const TStartPaths paths = ResolveStartPaths(commandLine);

    if (start == TStart::Headless) return RunHeadless(paths, stopSignals.get());
    return RunWindows(argv, paths.Arguments, paths.CommandLine, stopSignals.get());
}
