#pragma once
// Why a fill did not take a file a source named. Kept per entry (by its
// EntryId) from the fill that decided it until the next: the log says it
// once at the end of a fill, the list marks the row.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/model/uAudioFiles.h"

class TLog;

enum class TLeftOut : std::uint8_t {
    None,       // taken, or nothing the fill decided
    NotFound,   // the load found no file (said at the load)
    NotAFile,   // what the load found is no regular file (said at the load)
    NotAudio,   // a profile that converts cannot read it (said when it was read)
    TooLarge,   // more than the target's file system holds in one file
    Duplicate,  // the same file as a row already taken
    NoRoom,     // did not fit the room left
    ConvertFailed,  // a copy tried to convert it and could not (said then)
    PastLimit,  // the unit sees no more files
};

// What is known of one row the fill did not take, in the order tried.
struct TLeftOutFacts {
    bool Found = false;
    bool NotAFile = false;
    bool NotAudio = false;
    bool ConvertFailed = false;
    bool TooLarge = false;
    bool SameFileTaken = false;
    bool UnitFull = false;  // the fill checked as many as the unit sees
};
TLeftOut LeftOutReason(const TLeftOutFacts& facts);

class TLeftOutList {
public:
    void Clear() { Reasons.clear(); }
    TLeftOut Of(const TAudioFile& file) const {
        const auto id = static_cast<std::size_t>(file.EntryId);
        return file.EntryId >= 0 && id < Reasons.size() ? Reasons[id] : TLeftOut::None;
    }
    void Set(const TAudioFile& file, TLeftOut reason);

    // Each row the fill did not take gets its reason: those `decided` marks
    // (every row when it is empty) that are not checked. Taken rows lose any
    // reason they had.
    //   notAudio, tooLarge: what the fill knows of a row.
    //   unitSees: the files the unit sees at most, when the fill checked
    //   as many as it could; -1 otherwise.
    void Decide(const TAudioFiles& files, const std::vector<char>& decided,
                const std::function<bool(const TAudioFile&)>& notAudio,
                const std::function<bool(const TAudioFile&)>& tooLarge, std::int64_t unitSees = -1,
                const std::function<bool(const TAudioFile&)>& convertFailed = {});

    // The lines for the rows with a reason that no other line gave (nor
    // `alreadySaid`, a line of its own): one per file up to `eachUpTo` of a
    // reason, else one count line for it; then the summary line, counting
    // them all, which it returns (empty when nothing was left out).
    // The rows left out because their conversion failed, in list order.
    std::vector<const TAudioFile*> ConvertFailed(const TAudioFiles& files) const;

    std::string Report(const TAudioFiles& files, TLog& log,
                       const std::function<bool(const TAudioFile&)>& alreadySaid = {},
                       std::size_t eachUpTo = 100) const;

private:
    std::vector<TLeftOut> Reasons;  // by EntryId
    std::int64_t UnitSees = -1;
};
