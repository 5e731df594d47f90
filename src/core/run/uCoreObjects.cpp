#include "core/run/uCoreObjects.h"

#include <system_error>

#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

namespace {
// The ini file, or the default filter in memory when it cannot be made, so
// no command meets a missing settings object.
TSettings MakeSettings(std::exception_ptr& error, TLog& log) {
    try {
        return TSettings(&log);
    } catch (...) {
        error = std::current_exception();
        return TSettings(platform::SettingsPath(txt::IniFileName), false, &log);
    }
}

// The log file of a run nobody watches, written as it grows; when it cannot
// be made here, a line says so and the save at the end names the problem.
TLog& WithLiveFile(TLog& log, bool unattended) {
    if (unattended) {
        const std::string path = platform::DataDir() + txt::LogFileName;
        try {
            log.StartFile(path);
        } catch (const std::system_error& e) {
            log.Add(platform::FormatText(txt::LiveLogNotStarted, {path, e.code().message()}));
        }
    }
    return log;
}
}  // namespace

TCoreObjects::TCoreObjects(bool unattended)
    : Unattended(unattended),
      Settings(MakeSettings(SettingsError, Log)),
      Target(TReport(WithLiveFile(Log, unattended), unattended)),
      AudioFiles(TReport(Log, unattended), Settings),
      Stop(Log) {}
