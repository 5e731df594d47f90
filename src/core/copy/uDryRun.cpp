#include "core/copy/uDryRun.h"

#include <unordered_set>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/copy/uTargetFs.h"

TDryRunResult DryRun(const std::vector<std::string>& sources, const std::string& targetPath, TLog& log,
                     const std::string& fileSystemType, const std::unordered_set<std::string>& leaving) {
    TDryRunResult result;
    const std::string folder = platform::WithTrailingSeparator(targetPath);
    const TTargetFs fs = ClassifyFileSystem(fileSystemType.empty() ? platform::FileSystemType(folder) : fileSystemType);
    // Two sources of one name: the first would take it.
    std::unordered_set<std::string> taken;
    for (const std::string& source : sources) {
        const std::string name = platform::FileNamePart(source);
        platform::TFileStat st;
        if (!IsCopyableName(name) || platform::StatPath(source, st) != 0 || !st.Regular) {
            ++result.NotFound;
            log.AddError(platform::FormatText(txt::SourceDidNotExist, {source}));
            continue;
        }
        const std::string adapted = AdaptFileName(name, fs.WindowsNames);
        const std::string destination = folder + adapted;
        if (st.Size > fs.MaxFileSize) {
            ++result.Failed;
            log.AddError(platform::FormatText(txt::CopyingError,
                                              {source, platform::FormatText(txt::TooLargeForTarget, {fs.Type})}));
            continue;
        }
        const std::string key = NameKey(adapted, fs.WindowsNames);
        if (!taken.insert(key).second || (platform::Exists(destination) && leaving.count(key) == 0)) {
            ++result.AlreadyLocated;
            log.Add(platform::FormatText(txt::AlreadyAtTarget, {destination}));
            continue;
        }
        ++result.Files;
        result.Bytes += st.Size;
        log.Add(platform::FormatText(txt::DryRunFile, {source}));
    }
    log.Add(platform::FormatText(txt::DryRunTotal, {std::to_string(result.Files), platform::SizeKb(result.Bytes)}));
    return result;
}
