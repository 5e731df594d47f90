/*
 * Looks a missing source up once more to choose between two log lines.
 */
#include "core/copy/uMissingSource.h"

#include <cerrno>

#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

std::string MissingSourceLine(const std::string& source) {
    platform::TFileStat st;
    const int err = platform::StatPath(source, st);
    // ENOTDIR counts as absent too: some parent in the path is not a folder.
    if (err != 0 && err != ENOENT && err != ENOTDIR)
        return platform::FormatText(txt::FileNotAFile, {source, platform::ReadFailureText(err, 0)});
    return platform::FormatText(txt::SourceDidNotExist, {source});
}
