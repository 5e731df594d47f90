/*
 * Gives each row a fill did not take one reason, then turns the reasons into log lines and a
 * summary. Decide gathers the facts of each unchecked row, LeftOutReason picks the first that
 * applies, and Set stores it by EntryId. Report reads the stored reasons back, groups the rows by
 * them and writes the lines, so it must run after Decide and on the same list. The helpers pass
 * row pointers into that list, which must not change while they are in use.
 */
#include "core/run/uLeftOut.h"

#include <algorithm>
#include <map>
#include <vector>
#include <utility>

#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

namespace {

using TIdKey = std::pair<std::uint64_t, std::uint64_t>;

// An id of 0/0 counts as not known. Without this test, rows lacking an id would share one key and
// pass for copies of each other.
bool Known(const platform::TFileId& id) { return id.Device != 0 || id.Inode != 0; }

// The first checked row of each file: the one a row of the same file stands
// behind. One sorted block, looked up by halving, as a map is looked up.
class TTakenByFile {
public:
    using TEntry = std::pair<TIdKey, const TAudioFile*>;
    using TIterator = std::vector<TEntry>::const_iterator;
    explicit TTakenByFile(const TAudioFiles& files) {
        for (const TAudioFile& file : files.GetFiles())
            if (file.Checked && file.Found && Known(file.Id)) Entries.push_back({{file.Id.Device, file.Id.Inode}, &file});
        const auto byKey = [](const TEntry& a, const TEntry& b) { return a.first < b.first; };
        // Stable, so rows of one file keep their list order: keys B, A, B in rows 0, 1, 2 become
        // A1, B0, B2, and unique then keeps B0, the first checked row.
        std::stable_sort(Entries.begin(), Entries.end(), byKey);
        const auto sameKey = [](const TEntry& a, const TEntry& b) { return a.first == b.first; };
        // unique drops only neighbours, so it relies on the sort above.
        Entries.erase(std::unique(Entries.begin(), Entries.end(), sameKey), Entries.end());
    }
    TIterator find(const TIdKey& key) const {
        // Gives the first entry not below the key, which may belong to a larger key or be the end;
        // hence both tests on the next line.
        const auto it = std::lower_bound(Entries.begin(), Entries.end(), key,
                                         [](const TEntry& entry, const TIdKey& k) { return entry.first < k; });
        return it != Entries.end() && it->first == key ? it : Entries.end();
    }
    std::size_t count(const TIdKey& key) const { return find(key) != end() ? 1 : 0; }
    TIterator end() const { return Entries.end(); }

private:
    // Sorted, one entry per key. The pointers refer to rows of the list given to the constructor,
    // so this must not outlive that list.
    std::vector<TEntry> Entries;
};

TTakenByFile TakenByFile(const TAudioFiles& files) { return TTakenByFile(files); }

}  // namespace

// The order decides when several facts hold: a found row that is both too large and the same file
// as a taken one is TooLarge. NoRoom is what remains when nothing else explains the row.
TLeftOut LeftOutReason(const TLeftOutFacts& facts) {
    if (!facts.Found) return facts.NotAFile ? TLeftOut::NotAFile : TLeftOut::NotFound;
    if (facts.ConvertFailed) return TLeftOut::ConvertFailed;
    if (facts.NotAudio) return TLeftOut::NotAudio;
    if (facts.TooLarge) return TLeftOut::TooLarge;
    if (facts.SameFileTaken) return TLeftOut::Duplicate;
    if (facts.UnitFull) return TLeftOut::PastLimit;
    return TLeftOut::NoRoom;
}

void TLeftOutList::Set(const TAudioFile& file, TLeftOut reason) {
    if (file.EntryId < 0) return;
    const auto id = static_cast<std::size_t>(file.EntryId);
    if (id >= Reasons.size()) {
        // Of answers None past the end, so there is no need to grow for it. A real reason for id 5
        // with three entries held grows the vector to six, ids 3 and 4 being None.
        if (reason == TLeftOut::None) return;
        Reasons.resize(id + 1, TLeftOut::None);
    }
    Reasons[id] = reason;
}

void TLeftOutList::Decide(const TAudioFiles& files, const std::vector<char>& decided,
                          const std::function<bool(const TAudioFile&)>& notAudio,
                          const std::function<bool(const TAudioFile&)>& tooLarge, std::int64_t unitSees,
                          const std::function<bool(const TAudioFile&)>& convertFailed) {
    // Built once from all checked rows, also those that `decided` does not mark, as a row can
    // double one taken by an earlier fill.
    const auto taken = TakenByFile(files);
    // Kept for Report, which puts the limit into its lines.
    UnitSees = unitSees;
    const auto& all = files.GetFiles();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Rows skipped here, also those past the end of a shorter `decided`, keep the reason they
        // had.
        if (!decided.empty() && (i >= decided.size() || !decided[i])) continue;
        const TAudioFile& file = all[i];
        if (file.Checked) {
            Set(file, TLeftOut::None);
            continue;
        }
        TLeftOutFacts facts;
        facts.Found = file.Found;
        facts.NotAFile = file.NotAFile;
        // Each of the three callbacks may be empty, which counts as no, and is asked only about
        // rows that were found.
        facts.NotAudio = file.Found && notAudio && notAudio(file);
        facts.TooLarge = file.Found && tooLarge && tooLarge(file);
        facts.ConvertFailed = file.Found && convertFailed && convertFailed(file);
        facts.SameFileTaken = file.Found && Known(file.Id) && taken.count({file.Id.Device, file.Id.Inode}) != 0;
        // Holds for the whole call, not for one row: with unitSees 99 a row without another fact
        // becomes PastLimit, with -1 it becomes NoRoom.
        facts.UnitFull = unitSees >= 0;
        Set(file, LeftOutReason(facts));
    }
}

std::vector<const TAudioFile*> TLeftOutList::ConvertFailed(const TAudioFiles& files) const {
    std::vector<const TAudioFile*> failed;
    for (const TAudioFile& file : files.GetFiles())
        if (Of(file) == TLeftOut::ConvertFailed) failed.push_back(&file);
    return failed;
}

namespace {

// The rows left out, by the line each gets.
struct TLeftOutRows {
    // Reasons kept as rows can get lines in Report; those kept only as numbers show in the summary
    // alone.
    std::vector<const TAudioFile*> TooLarge, SameFile, NoRoom, PastLimit;
    std::size_t NotAudio = 0, SaidNoRoom = 0, ConvertFailed = 0;
};

TLeftOutRows GroupRows(const TLeftOutList& list, const TAudioFiles& files,
                       const std::function<bool(const TAudioFile&)>& alreadySaid) {
    TLeftOutRows rows;
    for (const TAudioFile& file : files.GetFiles()) {
        switch (list.Of(file)) {
            case TLeftOut::TooLarge:
                rows.TooLarge.push_back(&file);
                break;
            case TLeftOut::Duplicate:
                rows.SameFile.push_back(&file);
                break;
            case TLeftOut::NoRoom:
                // A row whose line was given elsewhere gets no second one, but still counts in the
                // summary.
                if (alreadySaid && alreadySaid(file))
                    ++rows.SaidNoRoom;
                else
                    rows.NoRoom.push_back(&file);
                break;
            case TLeftOut::NotAudio:
                ++rows.NotAudio;
                break;
            case TLeftOut::ConvertFailed:
                ++rows.ConvertFailed;  // each has its error line
                break;
            case TLeftOut::PastLimit:
                rows.PastLimit.push_back(&file);
                break;
            case TLeftOut::None:
            case TLeftOut::NotFound:
            case TLeftOut::NotAFile:
                break;  // the load said so
        }
    }
    return rows;
}

// One line per row of a reason, or one count line past `EachUpTo` of them.
struct TRowLines {
    TLog& Log;
    std::size_t EachUpTo;
    std::int64_t UnitSees;
    TTakenByFile Taken;

    void Say(const std::vector<const TAudioFile*>& rows, const char* each, const char* count) const {
        if (rows.empty()) return;
        // With the limit at 100, a hundred rows give a hundred lines and 101 give one. A limit of
        // 0 gives count lines only.
        if (rows.size() > EachUpTo) {
            Log.Add(platform::FormatText(count, {std::to_string(rows.size()), std::to_string(UnitSees)}));
            return;
        }
        for (const TAudioFile* file : rows) {
            // Compares addresses, not text: it works because Report passes these very constants.
            if (each == txt::LeftOutPastLimit) {
                Log.Add(platform::FormatText(each, {file->FilePath, std::to_string(UnitSees)}));
            } else if (each == txt::LeftOutSameFile) {
                const auto it = Taken.find({file->Id.Device, file->Id.Inode});
                // Taken is built when Report runs, so the row that stood in the way may have been
                // unchecked since Decide; then "?" takes its place.
                Log.Add(platform::FormatText(each, {file->FilePath, it != Taken.end() ? it->second->FilePath : "?"}));
            } else {
                Log.Add(platform::FormatText(each, {file->FilePath}));
            }
        }
    }
};

// The summary's parts, each reason counted; empty when nothing was left out.
std::string SummaryParts(const TLeftOutRows& rows) {
    std::string parts;
    // Skips counts of zero and puts the comma only between parts, so an empty result means that no
    // reason was counted.
    const auto part = [&](std::size_t n, const char* text) {
        if (n == 0) return;
        if (!parts.empty()) parts += ", ";
        parts += platform::FormatText(text, {std::to_string(n)});
    };
    part(rows.NoRoom.size() + rows.SaidNoRoom, txt::LeftOutPartDidNotFit);
    part(rows.NotAudio, txt::LeftOutPartNotAudio);
    part(rows.ConvertFailed, txt::LeftOutPartConvertFailed);
    part(rows.TooLarge.size(), txt::LeftOutPartTooLarge);
    part(rows.SameFile.size(), txt::LeftOutPartSameFile);
    part(rows.PastLimit.size(), txt::LeftOutPartPastLimit);
    return parts;
}

}  // namespace

std::string TLeftOutList::Report(const TAudioFiles& files, TLog& log,
                                 const std::function<bool(const TAudioFile&)>& alreadySaid,
                                 std::size_t eachUpTo) const {
    const TLeftOutRows rows = GroupRows(*this, files, alreadySaid);
    // Values go by position, so they must follow the order in which TRowLines declares its fields.
    const TRowLines lines{log, eachUpTo, UnitSees, TakenByFile(files)};
    lines.Say(rows.TooLarge, txt::LeftOutTooLarge, txt::LeftOutTooLargeCount);
    lines.Say(rows.SameFile, txt::LeftOutSameFile, txt::LeftOutSameFileCount);
    lines.Say(rows.NoRoom, txt::LeftOutDidNotFit, txt::LeftOutDidNotFitCount);
    lines.Say(rows.PastLimit, txt::LeftOutPastLimit, txt::LeftOutPastLimitCount);
    const std::string parts = SummaryParts(rows);
    // Rows not found, or no regular files, add no part: a list with only those gets no summary
    // line.
    if (parts.empty()) return {};
    std::string summary = platform::FormatText(txt::LeftOutSummary, {parts});
    log.Add(summary);
    return summary;
}
