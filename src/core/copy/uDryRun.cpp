/*
 * Lists what a copy to a target folder would do, file by file, and adds up the outcome. The three
 * DryRun overloads turn plain paths, held rows or ready TPlanFile entries into one vector and hand
 * it to ListPlan. ListPlan settles the file system, lets PlanCopy make each decision, then walks
 * the plan once to log a line and raise a counter for each verdict. The plan is kept in the
 * result, so a caller gets the decisions along with the counts.
 */
#include "core/copy/uDryRun.h"

#include <memory>

#include "core/copy/uMissingSource.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr std::size_t kLinesPerBatch = 1024;

TDryRunResult ListPlan(const std::vector<TPlanFile>& files, const std::string& targetPath, TLog& log,
                       const std::string& fileSystemType, const std::unordered_set<std::string>& leaving,
                       const TLayout& layout, bool readRecord, const std::string& note,
                       const TSongTagsReader& tagsOf) {
    TDryRunResult result;
    const std::string folder = platform::WithTrailingSeparator(targetPath);
    // A given type wins; only an empty one makes the platform look at the folder itself.
    const TTargetFs fs = ClassifyFileSystem(fileSystemType.empty() ? platform::FileSystemType(folder) : fileSystemType);
    const platform::TFd folderFd = platform::OpenFolder(folder);
    // The copy's own placing and deciding, file by file.
    result.Plan = PlanCopy(files, folderFd.get(), folder, fs, layout, leaving, readRecord, tagsOf);
    // The lines reach standard output and the live log a batch at a time,
    // not in a write each.
    std::unique_ptr<TLog::TBatch> batch;
    std::size_t lines = 0;
    for (const TPlannedCopy& planned : result.Plan) {
        if (lines++ % kLinesPerBatch == 0) {
            // The old batch must end before the next is made: plain assignment would build the new
            // one first, with two open on the same log.
            batch.reset();
            batch = std::make_unique<TLog::TBatch>(log);
        }
        // The plan has an order of its own, so the file is found by Index and not by the loop's
        // position.
        const TPlanFile& file = files[planned.Index];
        const std::string& source = file.Path();
        const TCopyDecision& decision = planned.Decision;
        switch (decision.Verdict) {
            case TCopyVerdict::NotFound:
                ++result.NotFound;
                log.AddError(MissingSourceLine(source));
                break;
            case TCopyVerdict::TooLarge:
                ++result.Failed;
                log.AddError(platform::FormatText(txt::CopyingError,
                                                  {source, platform::FormatText(txt::TooLargeForTarget, {fs.Type})}));
                break;
            case TCopyVerdict::NoRoom:
                // A layout limit counts as Failed just as a file too large does; only the text
                // differs.
                ++result.Failed;
                log.AddError(platform::FormatText(txt::CopyingError, {source, PastLimitText(planned.Limit, layout)}));
                break;
            case TCopyVerdict::AlreadyLocated:
                ++result.AlreadyLocated;
                log.Add(platform::FormatText(txt::AlreadyAtTarget, {folder + decision.Name}));
                break;
            case TCopyVerdict::SameFile:
                ++result.SameFile;
                log.Add(platform::FormatText(txt::SameFileLeftOut, {source, decision.SameAs.str()}));
                break;
            case TCopyVerdict::Copy:
                ++result.Files;
                // The planned size is added, so the total covers Copy verdicts alone.
                result.Bytes += decision.Size;
                // The order of these tests matters: a file with a note but no name is said as
                // levelled even when it has a Size. The convert line therefore falls back to the
                // run's `note` only for an empty Note.
                if (file.Name.empty() && !file.Note.empty())
                    log.Add(platform::FormatText(txt::DryRunLevelled, {source, file.Note.str()}));
                else if (!file.Name.empty() || file.Size >= 0)
                    log.Add(platform::FormatText(
                        txt::DryRunConvert,
                        {source, file.Note.empty() ? note : file.Note.str(), platform::SizeKb(decision.Size)}));
                else
                    log.Add(platform::FormatText(txt::DryRunFile, {source}));
                break;
        }
    }
    // Ends the last, perhaps partly filled batch before the total is logged; with an empty plan
    // there is none and this does nothing.
    batch.reset();
    log.Add(platform::FormatText(txt::DryRunTotal, {std::to_string(result.Files), platform::SizeKb(result.Bytes)}));
    return result;
}

}  // namespace

TDryRunResult DryRun(const std::vector<std::string>& sources, const std::string& targetPath, TLog& log,
                     const std::string& fileSystemType, const std::unordered_set<std::string>& leaving,
                     const TLayout& layout, bool readRecord, const TSongTagsReader& tagsOf) {
    std::vector<TPlanFile> files(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) files[i].Source = sources[i];
    return ListPlan(files, targetPath, log, fileSystemType, leaving, layout, readRecord, {}, tagsOf);
}

TDryRunResult DryRun(const TSourceRefs& sources, const std::string& targetPath, TLog& log,
                     const std::unordered_set<std::string>& leaving, const TLayout& layout, bool readRecord,
                     const TSongTagsReader& tagsOf) {
    std::vector<TPlanFile> files(sources.size());
    // Held points into the caller's rows, so `sources` must stay unchanged until ListPlan returns.
    for (std::size_t i = 0; i < sources.size(); ++i) files[i].Held = &sources[i];
    return ListPlan(files, targetPath, log, {}, leaving, layout, readRecord, {}, tagsOf);
}

TDryRunResult DryRun(const std::vector<TPlanFile>& files, const std::string& targetPath, TLog& log,
                     const std::unordered_set<std::string>& leaving, const TLayout& layout, bool readRecord,
                     const std::string& note, const TSongTagsReader& tagsOf) {
    return ListPlan(files, targetPath, log, {}, leaving, layout, readRecord, note, tagsOf);
}
