/*
 * Remembers, for one volume, how many fills it has had and which fill last left each song there,
 * in a tab-separated text file. Of derives the path from the volume identity and lets At parse it;
 * Add stamps keys with a new fill number, OffFor turns a stamp into a distance, and Save writes it
 * all back. Add changes memory only, so a fill is forgotten unless Save follows. A damaged file
 * yields an empty history that still has its path, so the next Save replaces it.
 */
#include "core/copy/uStickHistory.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"
#include "core/platform/TempFile.h"
#include "core/platform/Volume.h"

namespace {

constexpr const char* kHeader = "#TRACKFERRY-HISTORY:2";
// Its songs by their landed names: read for its count of fills alone.
constexpr const char* kNameKeyedHeader = "#TRACKFERRY-HISTORY:1";
// A library of a million songs with long names stays well inside it.
constexpr std::int64_t kMaxHistoryBytes = std::int64_t{256} << 20;

// At most nine digits, so the value fits an int. The whole text must be used up: "12x" stops at
// the x and is refused, as is "-1" by the last test.
bool Number(std::string_view text, int& out) {
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

std::string HistoryFileName(const std::string& identity) {
    // FNV-1a: one short name a volume, the same on every run.
    std::uint64_t hash = 14695981039346656037ull;
    // The unsigned char keeps bytes from 0x80 up from being sign-extended into the hash; the
    // product is meant to wrap at 64 bits.
    for (const unsigned char c : identity) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(hash));
    return name;
}

TStickHistory TStickHistory::Of(const std::string& folder, TLog* log) {
    const std::string identity = platform::VolumeIdentity(folder);
    // Without an identity the history has no path, so a later Save writes nothing and returns 0.
    if (identity.empty()) return {};
    return At(platform::DataDir() + "history/" + HistoryFileName(identity), identity, log);
}

TStickHistory TStickHistory::At(const std::string& path, const std::string& identity, TLog* log) {
    TStickHistory history;
    history.FilePath = path;
    history.Identity = identity;
    if (!platform::Exists(path)) return history;
    std::string text;
    const int err = platform::ReadWhole(path, text, kMaxHistoryBytes);
    // Builds a new object because `history` may already hold songs from the lines before the bad
    // one.
    const auto damaged = [&](const std::string& why) {
        if (log != nullptr) log->Add(platform::FormatText(txt::HistoryUnreadable, {path, why}));
        TStickHistory none;
        none.FilePath = path;
        none.Identity = identity;
        return none;
    };
    if (err != 0) return damaged(platform::ReadFailureText(err, kMaxHistoryBytes));
    std::size_t at = 0;
    int lineNo = 0;
    bool identityMatches = false;
    bool nameKeyed = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline still counts; `at` then lands past the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNo;
        if (lineNo == 1) {
            nameKeyed = line == kNameKeyedHeader;
            if (line != kHeader && !nameKeyed) return damaged("not a history");
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return damaged("line " + std::to_string(lineNo));
        const std::string_view head = line.substr(0, tab);
        const std::string_view rest = line.substr(tab + 1);
        if (head == "identity") {
            // Only noted here and judged after the loop, so the identity line may stand anywhere
            // below the header.
            identityMatches = rest == identity;
        } else if (head == "fills") {
            if (!Number(rest, history.FillCount)) return damaged("line " + std::to_string(lineNo));
        } else {
            int fill = 0;
            if (!Number(head, fill) || rest.empty()) return damaged("line " + std::to_string(lineNo));
            // A key listed twice keeps the fill of its later line.
            if (!nameKeyed) history.Last[std::string(rest)] = fill;
        }
    }
    if (lineNo == 0) return damaged("not a history");
    // Two volumes whose names hash alike: this one starts afresh.
    if (!identityMatches) {
        history.FillCount = 0;
        history.Last.clear();
    }
    return history;
}

int TStickHistory::OffFor(const std::string& key) const {
    const auto found = Last.find(key);
    // With 5 fills, a stamp of 5 gives 1 and a stamp of 3 gives 3. A stamp above the count cannot
    // be right and reads as never held.
    if (found == Last.end() || found->second > FillCount || found->second <= 0) return 0;
    return FillCount + 1 - found->second;
}

void TStickHistory::Add(const std::vector<std::string>& keys) {
    ++FillCount;
    // A line break in a key would split its record and make At reject the file. A tab does no
    // harm, as At splits at the first one.
    for (const std::string& key : keys)
        if (!key.empty() && key.find_first_of("\n\r") == std::string::npos) Last[key] = FillCount;
}

int TStickHistory::Save() const {
    if (FilePath.empty()) return 0;
    std::string text =
        std::string(kHeader) + "\nidentity\t" + Identity + "\nfills\t" + std::to_string(FillCount) + "\n";
    for (const auto& [key, fill] : Last) text += std::to_string(fill) + '\t' + key + '\n';
    const std::string folder = platform::FolderPart(FilePath);
    if (const int err = platform::MakeFolders(folder); err != 0) return err;
    platform::TTempFile file;
    int err = file.CreateBeside(FilePath);
    if (err == 0) err = platform::ReplaceFile(file, text);
    return err;
}
