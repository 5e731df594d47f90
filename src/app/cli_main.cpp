// trackferry-cli: the program without windows, for servers, NAS boxes and
// cron. The core alone, no toolkit linked; the same command line, texts,
// log and exit status as trackferry run without a display.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/Process.h"
#include "core/run/uProgram.h"
#include "core/settings/uCommandLine.h"

namespace {
constexpr TProgram kProgram{"trackferry-cli", false};
}

int main(int argc, char** argv) {
    platform::OpenStandardFiles();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const TCommandLine commandLine = ParseCommandLine(args);
    if (const auto status = AnswerAtOnce(kProgram, commandLine)) return *status;
    if (commandLine.Paths.size() > 2) {
        // More paths than a run takes: not one that is missing.
        std::fprintf(stderr,
                     "%s: %zu paths given, but a run takes a SOURCE and TARGET only.\n"
                     "Try '%s --help' for more information.\n",
                     kProgram.Name, commandLine.Paths.size(), kProgram.Name);
        return kUsageError;
    }
    if (commandLine.Paths.size() != 2) {
        std::fprintf(stderr,
                     "%s: a SOURCE and TARGET are needed; the window is trackferry's.\n"
                     "Try '%s --help' for more information.\n",
                     kProgram.Name, kProgram.Name);
        return kUsageError;
    }
    std::setlocale(LC_ALL, "");
    const std::unique_ptr<platform::TStopSignalPipe> stopSignals = ListenForStops();
    return RunHeadless(ResolveStartPaths(commandLine), stopSignals.get());
}
