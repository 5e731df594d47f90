/*
 * Turns a parsed command line into an exit status. AnswerAtOnce settles what needs no fill;
 * otherwise ResolveStartPaths fixes the paths while the starting folder is still current, and
 * FillOptionsOf picks the run's options out of the command line. RunHeadless then takes one
 * TProgramRun through Start, the fill, Finish and ExitStatus in that order, since Start sets the
 * flag ExitStatus reads and Finish writes the log. Log, stop requests and settings error are
 * shared through one TCoreObjects, which the run holds by reference.
 */
#include "core/run/uProgram.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "core/log/uLogTexts.h"
#include "core/uVersion.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uConsole.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace {

// A profile named by a path rather than by a name.
bool IsProfileFile(const std::string& profile) {
    // A slash anywhere is enough; otherwise the name must be longer than the four characters of
    // the ending. So "car.ini" is a file, while "car" and a bare ".ini" are names.
    return profile.find('/') != std::string::npos ||
           (profile.size() > 4 && profile.compare(profile.size() - 4, 4, ".ini") == 0);
}

}  // namespace

void PrintUsage(const TProgram& program) {
    const char* name = program.Name;
    // The seven spaces match the width of "Usage: ", so the next form lines up under this one.
    if (program.Windows) std::printf("Usage: %s [SOURCE]\n       ", name);
    else std::printf("Usage: ");
    std::printf(
        "%s %s [--] SOURCE TARGET\n"
        "       %s --check [--profile NAME|FILE] [--] TARGET\n"
        "       %s --help | --version\n"
        "\n"
        "Fills a folder with audio files from playlists (M3U, PLS, WPL) or folder trees.\n"
        "\n",
        name, RunOptionsUsage().c_str(), name, name);
    if (program.Windows) std::printf("  SOURCE          a playlist or a folder, loaded into the window's list\n");
    std::printf(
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
        "            a second signal ends it at once)\n",
        OptionsHelp().c_str());
    if (program.Windows) std::printf("The window exits with 0; --check with 0, 1 or 2 as its option says.\n");
    else std::printf("--check exits with 0, 1 or 2 as its option says.\n");
    std::printf(
        "\n"
        "Trackferry.ini (the accepted extensions) and log.txt live beside the program,\n"
        "or in $XDG_CONFIG_HOME/Trackferry (~/.config/Trackferry) for an installed copy.\n"
        "Profiles of your own: $XDG_CONFIG_HOME/trackferry/profiles/NAME.ini; what was read\n"
        "and converted is kept in $XDG_CACHE_HOME/trackferry (~/.cache/trackferry).\n");
}

std::optional<int> AnswerAtOnce(const TProgram& program, const TCommandLine& commandLine) {
    // Help and Version are tested before Error, so a command line that has one of them set along
    // with an error still gets its answer and status 0.
    if (commandLine.Help) {
        PrintUsage(program);
        return 0;
    }
    if (commandLine.Version) {
        std::printf("Trackferry %s\n", txt::Version);
        return 0;
    }
    if (!commandLine.Error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.Name,
                     commandLine.Error.c_str(), program.Name);
        return kUsageError;
    }
    // Paths must hold at least one entry here, as front() on an empty vector is undefined. Error
    // is tested first, so a command line with a usage error never gets this far.
    if (commandLine.Check) {
        // Reads the stick only: no window, no toolkit, no log file.
        const std::string target = commandLine.Paths.front();
        TStdoutEcho echo;
        return CheckTarget(target.empty() ? target : platform::ResolveAgainst(platform::CurrentDir(), target),
                           commandLine.Profile, [&](const std::string& line) { echo.Line(line); });
    }
    return std::nullopt;
}

TStartPaths ResolveStartPaths(const TCommandLine& commandLine) {
    TStartPaths start;
    const std::string startDir = platform::CurrentDir();
    for (const std::string& path : commandLine.Paths)
        start.Arguments.push_back(path.empty() ? path : platform::ResolveAgainst(startDir, path));
    start.CommandLine = commandLine;
    // Only a profile given as a file is rewritten; a plain name must stay as it is, or it would
    // turn into a path. One with a drive is left alone too.
    if (IsProfileFile(start.CommandLine.Profile) && !platform::HasDrive(start.CommandLine.Profile))
        start.CommandLine.Profile = platform::ResolveAgainst(startDir, start.CommandLine.Profile);
    return start;
}

TFillOptions FillOptionsOf(const TCommandLine& commandLine) {
    TFillOptions options;
    options.DryRun = commandLine.DryRun;
    options.Refresh = commandLine.Refresh;
    options.Profile = commandLine.Profile;
    options.Order = commandLine.Order;
    options.Level = commandLine.Level;
    options.Choose = commandLine.Choose;
    return options;
}

std::unique_ptr<platform::TStopSignalPipe> ListenForStops() {
    std::unique_ptr<platform::TStopSignalPipe> stopSignals;
    try {
        stopSignals = std::make_unique<platform::TStopSignalPipe>();
    } catch (const std::system_error&) {
        // No pipe to be had: the signals keep their default action.
    }
    // Done whether or not the pipe could be made, so a null result still leaves broken pipes
    // ignored.
    platform::IgnoreBrokenPipe();
    return stopSignals;
}

TProgramRun::TProgramRun(TCoreObjects& core, IFillObserver& host, TFillOptions options)
    : Core(core), Run(core, host, std::move(options)) {}

void TProgramRun::Start(bool unattended) {
    Unattended = unattended;
    platform::SeedRngFromClock();
    Core.Log.Add(unattended ? txt::StartedUnattended : txt::Started);
}

void TProgramRun::Finish() {
    // A stop that came since the run last looked is logged before the end.
    Core.Stop.PollNow();
    Core.Log.Add(txt::Stopped);
    Core.Log.SaveToFile();
}

// Before Start(true) this gives 0 whatever the run did, because Unattended begins as false.
int TProgramRun::ExitStatus() const { return Unattended ? Run.ExitStatus() : 0; }

int RunHeadless(const TStartPaths& start, platform::TStopSignalPipe* stopSignals) {
    // The run keeps references to the core objects and is handed the observer, so both are
    // declared before it and destroyed after it.
    TConsoleObserver console;
    TCoreObjects core(true);
    core.Stop.Listen(stopSignals);
    TProgramRun program(core, console, FillOptionsOf(start.CommandLine));
    program.Start(true);
    // The stored exception is rethrown only to get at its text. It becomes an error in the log and
    // the run goes on, so the settings problem is reported after the start line.
    if (core.SettingsError) {
        try {
            std::rethrow_exception(core.SettingsError);
        } catch (const std::exception& e) {
            core.Log.AddError(e.what());
        } catch (...) {
            core.Log.AddError(txt::UnknownError);
        }
    }
    // Needs both a source and a target: at() throws std::out_of_range when either is missing, and
    // no handler here catches it.
    program.Fill().Run(start.Arguments.at(0), start.Arguments.at(1));
    try {
        program.Finish();
    } catch (const std::exception& e) {
        // A failed save must not cost the caller the exit status. This line is added after the
        // save was tried, so that save cannot contain it.
        core.Log.AddError(e.what());
    }
    return program.ExitStatus();
}
