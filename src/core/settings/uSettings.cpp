#include "core/settings/uSettings.h"

// This unit holds the ini library's template code.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "core/platform/TempFile.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"
#include "core/settings/uMisc.h"

namespace {
constexpr std::int64_t kMaxIniBytes = 4 << 20;
// Case-insensitive order for the extension list. Letters A to Z fold; other
// bytes compare as they are, so the order is the same in every locale.
int CompareText(const std::string& a, const std::string& b) { return platform::AsciiCompareNoCase(a, b); }

constexpr size_t kMaxValueLength = 2047;

// The values a key written by hand may hold; empty leaves it to the profile.
struct TNamedValues {
    const char* Key;
    std::vector<std::string_view> Names;
    const char* Said;  // the names as the line says them
};
const TNamedValues kNamedValues[] = {
    {txt::IniKeyPlayOrder, {"source", "list", "shuffled", "album-track"}, "source, list, shuffled or album-track"},
    {txt::IniKeyLevel, {"off", "track", "album", "auto"}, "off, track, album or auto"},
    {txt::IniKeyFillChoice, {"random", "favourites", "albums"}, "random, favourites or albums"},
};

// Whole GiB as typed: digits only, blanks around them aside.
bool WholeNumber(std::string_view text, long& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 18) return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(std::string(a), std::string(b)) == 0;
}

// The ini text as the reader sees it, scanned for one key of one section.
// The rules follow the reader's byte for byte, so an edit lands exactly
// where the next Load looks: lines end in CR LF, LF or CR; leading blanks
// and blank lines are skipped; ';' and '#' start comments; a section header
// runs from '[' to the first ']' (blanks around the name dropped); a key
// line holds '=' after a non-empty key; names compare without case; the
// text ends at a NUL byte.
struct TIniScan {
    std::vector<std::pair<size_t, size_t>> KeyLines;  // [key start, line end) of each entry of the key
    size_t SectionEnd = std::string::npos;            // line end of the first section block's last line that counts
    size_t Start = 0;                                 // after a byte order mark
    size_t AppendAt = 0;                              // where a new section goes
};

TIniScan ScanIni(std::string_view text, std::string_view section, std::string_view key) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto isNewLine = [](char c) { return c == '\r' || c == '\n'; };
    auto trimRight = [&](size_t begin, size_t end) {
        while (end > begin && isSpace(text[end - 1])) --end;
        return text.substr(begin, end - begin);
    };
    TIniScan scan;
    const size_t end = std::min(text.find('\0'), text.size());
    scan.AppendAt = end;
    auto lineEnd = [&](size_t i) {
        while (i < end && !isNewLine(text[i])) ++i;
        return i;
    };
    enum class Block { Before, First, After } block = Block::Before;
    bool inSection = false;
    const size_t start = scan.Start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    size_t i = start;
    while (i < end) {
        while (i < end && isSpace(text[i])) ++i;
        if (i == end) break;
        if (text[i] == ';' || text[i] == '#') {
            i = lineEnd(i);
            continue;
        }
        if (text[i] == '[') {
            const size_t bracket = i++;
            while (i < end && isSpace(text[i])) ++i;  // line ends included, as the reader does
            if (i == end) {
                // A '[' with nothing after it would take the next header as
                // its name: a new section goes on the lines before it.
                const size_t lineBreak = text.find_last_of("\r\n", bracket);
                scan.AppendAt = lineBreak == std::string_view::npos ? start : lineBreak + 1;
                break;
            }
            const size_t nameBegin = i;
            while (i < end && text[i] != ']' && !isNewLine(text[i])) ++i;
            const bool header = i < end && text[i] == ']';
            // A header without its ']' still leaves the section it was in:
            // what follows belongs to no section anyone names.
            inSection = header && SameName(trimRight(nameBegin, i), section);
            if (header) i = lineEnd(i + 1);
            if (inSection && block == Block::Before) {
                block = Block::First;
                scan.SectionEnd = i;
            } else if (block == Block::First) {
                block = Block::After;
            }
            continue;
        }
        const size_t keyBegin = i;
        while (i < end && text[i] != '=' && !isNewLine(text[i])) ++i;
        if (i == end || text[i] != '=') continue;  // no value: not an entry
        const bool emptyKey = i == keyBegin;
        const std::string_view name = trimRight(keyBegin, i);
        i = lineEnd(i);
        if (emptyKey) continue;
        if (inSection && SameName(name, key)) scan.KeyLines.emplace_back(keyBegin, i);
        if (block == Block::First) scan.SectionEnd = i;
    }
    return scan;
}

// The line end the file already uses; LF for a file of one line or none.
std::string_view LineEndOf(std::string_view text) {
    const size_t pos = text.find_first_of("\r\n");
    if (pos == std::string_view::npos || text[pos] == '\n') return "\n";
    return pos + 1 < text.size() && text[pos + 1] == '\n' ? "\r\n" : "\r";
}

// `text` with `key` of `section` set to `value` and every other byte as it
// was: the key's own line is rewritten as key=value, a missing key gets a
// line at the end of the section's first block, a missing section is added
// at the end. New lines take the text's own line end.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    // A line break would end the value early and start a line of its own.
    std::string entry = std::string(key) + "=" + std::string(value);
    std::replace_if(
        entry.begin(), entry.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    const TIniScan scan = ScanIni(text, section, key);
    const std::string_view eol = LineEndOf(text);
    std::string out;
    out.reserve(text.size() + entry.size() + section.size() + 8);
    if (!scan.KeyLines.empty()) {
        // Every entry of the key: the reader takes the last, a user may look at any.
        size_t pos = 0;
        for (const auto& [begin, end] : scan.KeyLines) {
            out.append(text.substr(pos, begin - pos));
            out += entry;
            pos = end;
        }
        out.append(text.substr(pos));
    } else if (scan.SectionEnd != std::string::npos) {
        // A line of its own after the section's last entry (or its header),
        // before the blank lines that part it from the next section.
        out.append(text.substr(0, scan.SectionEnd));
        out += eol;
        out += entry;
        out.append(text.substr(scan.SectionEnd));
    } else {
        const size_t at = scan.AppendAt;
        out.append(text.substr(0, at));
        if (at > scan.Start && text[at - 1] != '\n' && text[at - 1] != '\r') out += eol;
        out += '[';
        out += section;
        out += ']';
        out += eol;
        out += entry;
        out += eol;
        out.append(text.substr(at));
    }
    return out;
}
}  // namespace

TSettings::TSettings(TLog* log) : TSettings(platform::SettingsPath(txt::IniFileName), true, log) {}

TSettings::TSettings(std::string iniPath, bool load, TLog* log)
    : IniPath(std::move(iniPath)), Profile(txt::DefaultProfile), Log(log) {
    if (load)
        Load();
    else
        SetDefault();
}

void TSettings::Load() {
    if (platform::Exists(IniPath)) {
        CSimpleIniA ini;
        std::string value = txt::DefaultFilter;
        WritePlaylist = false;
        WritePlaylistStored = false;
        Profile = txt::DefaultProfile;
        ProfileStored = false;
        PlayOrder.clear();
        PlayOrderStored = false;
        Level.clear();
        LevelStored = false;
        FillChoice.clear();
        FillChoiceStored = false;
        CacheCapGiB = kDefaultCacheCapGiB;
        CacheCapStored = false;
        std::string text;
        const int err = platform::ReadWhole(IniPath, text, kMaxIniBytes);
        if (err != 0 && Log != nullptr)
            Log->Add(platform::FormatText(txt::SettingsUnreadable, {IniPath, platform::ReadFailureText(err, kMaxIniBytes)}));
        if (err == 0 && ini.LoadData(text) >= 0) {
            value = ini.GetValue(txt::IniSection, txt::IniKeyFilter, txt::DefaultFilter);
            WritePlaylist = ini.GetBoolValue(txt::IniSection, txt::IniKeyWritePlaylist, false);
            WritePlaylistStored = ini.GetValue(txt::IniSection, txt::IniKeyWritePlaylist) != nullptr;
            if (const char* profile = ini.GetValue(txt::IniSection, txt::IniKeyProfile)) {
                ProfileStored = true;
                if (*profile != '\0') Profile = profile;
            }
            if (const char* order = ini.GetValue(txt::IniSection, txt::IniKeyPlayOrder)) {
                PlayOrderStored = true;
                PlayOrder = order;
            }
            if (const char* level = ini.GetValue(txt::IniSection, txt::IniKeyLevel)) {
                LevelStored = true;
                Level = level;
            }
            if (const char* choice = ini.GetValue(txt::IniSection, txt::IniKeyFillChoice)) {
                FillChoiceStored = true;
                FillChoice = choice;
            }
            if (const char* cap = ini.GetValue(txt::IniSection, txt::IniKeyCacheCap)) {
                CacheCapStored = true;
                long gib = kDefaultCacheCapGiB;
                if (!WholeNumber(cap, gib)) SayNotTaken(txt::SettingsCacheCapNotNumber, txt::IniKeyCacheCap, cap,
                                                        std::to_string(kDefaultCacheCapGiB));
                SetCacheCapGiB(static_cast<int>(std::clamp<long>(gib, 0, 1L << 20)));
            }
            for (const TNamedValues& key : kNamedValues) {
                const char* typed = ini.GetValue(txt::IniSection, key.Key);
                if (typed != nullptr && *typed != '\0' &&
                    std::find(key.Names.begin(), key.Names.end(), typed) == key.Names.end())
                    SayNotTaken(txt::SettingsValueNotTaken, key.Key, typed, key.Said);
            }
        }
        if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
        FilterText = value;
        ParseFilter();
    } else {
        SetDefault();
        Save();
    }
}

void TSettings::SayNotTaken(const char* text, const char* key, const std::string& value,
                            const std::string& instead) const {
    if (Log != nullptr) Log->Add(platform::FormatText(text, {IniPath, key, value, instead}));
}

void TSettings::Save() {
    std::string text;
    // An unreadable existing file must not be replaced by one that lost the
    // user's other sections.
    if (platform::Exists(IniPath) && platform::ReadWhole(IniPath, text, kMaxIniBytes) != 0)
        throw TError(platform::FormatText(txt::UnableToWrite, {IniPath}));
    // Each key of ours is set this way; the rest stays as the user wrote it.
    text = SetIniValue(text, txt::IniSection, txt::IniKeyFilter, FilterText);
    // Off is the default: the key is only added once it is turned on.
    if (WritePlaylist || WritePlaylistStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyWritePlaylist, WritePlaylist ? "1" : "0");
        WritePlaylistStored = true;
    }
    // The same for the profile: the key appears once it is other than "copy".
    if (Profile != txt::DefaultProfile || ProfileStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyProfile, Profile);
        ProfileStored = true;
    }
    if (!PlayOrder.empty() || PlayOrderStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyPlayOrder, PlayOrder);
        PlayOrderStored = true;
    }
    if (!Level.empty() || LevelStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyLevel, Level);
        LevelStored = true;
    }
    if (!FillChoice.empty() || FillChoiceStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyFillChoice, FillChoice);
        FillChoiceStored = true;
    }
    if (CacheCapGiB != kDefaultCacheCapGiB || CacheCapStored) {
        text = SetIniValue(text, txt::IniSection, txt::IniKeyCacheCap, std::to_string(CacheCapGiB));
        CacheCapStored = true;
    }
    // Written whole beside the old file and renamed over it.
    platform::TTempFile file;
    int err = file.CreateBeside(IniPath);
    if (err == 0) err = platform::ReplaceFile(file, text);
    if (err != 0) throw TError(platform::FormatText(txt::UnableToWrite, {IniPath}));
    if (file.ModeNotKept() != 0 && Log != nullptr)
        Log->Add(platform::FormatText(txt::ModeNotKept, {IniPath, std::strerror(file.ModeNotKept())}));
}

void TSettings::SetDefault() {
    FilterText = txt::DefaultFilter;
    ParseFilter();
}

void TSettings::SetFilterText(const std::string& text) {
    FilterText = text;
    ParseFilter();
}

void TSettings::SetUserFilterText(const std::string& text) {
    TSettings trial(*this);
    trial.SetFilterText(text);
    if (!trial.AcceptsAnything()) throw TError(txt::FilterAcceptsNothing);
    SetFilterText(text);
}

bool TSettings::AcceptsAnything() const {
    return std::any_of(Extensions.begin(), Extensions.end(), [](const std::string& e) {
        return e.size() >= 2 && e[0] == '.' && e.find('.', 1) == std::string::npos && e.find('/') == std::string::npos;
    });
}

namespace {
// A list typed with commas (".mp3, .flac") is a list too; blanks around an
// extension, quoted ones included, are no part of it.
std::vector<std::string> FilterItems(const std::string& text) {
    const std::vector<std::string> items = Split(';', text);
    std::vector<std::string> out;
    for (const std::string& item : items) {
        size_t start = 0;
        for (;;) {
            const size_t comma = item.find(',', start);
            std::string piece = item.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Blanks as Split knows them: every character from 1 to 32.
            const auto blank = [](char c) { return c >= 1 && c <= 32; };
            while (!piece.empty() && blank(piece.back())) piece.pop_back();
            const auto first = std::find_if_not(piece.begin(), piece.end(), blank);
            out.emplace_back(first, piece.end());
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return out;
}
}  // namespace

namespace {
// A filter's text as its sorted, case-insensitively unique entries.
std::vector<std::string> ParsedFilter(const std::string& text) {
    std::vector<std::string> items = FilterItems(text);
    std::vector<std::string> out;
    for (auto& item : items) {
        const bool known =
            std::any_of(out.begin(), out.end(), [&](const std::string& e) { return CompareText(e, item) == 0; });
        if (!known) out.push_back(std::move(item));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

bool Holds(const std::vector<std::string>& sorted, const std::string& extension) {
    return std::binary_search(sorted.begin(), sorted.end(), extension,
                              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

bool SameList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return CompareText(x, y) == 0; });
}
}  // namespace

void TSettings::ParseFilter() {
    static const std::vector<std::string> byDefault = ParsedFilter(txt::DefaultFilter);
    Extensions = ParsedFilter(FilterText);
    UserFilter = !SameList(Extensions, byDefault);
}

bool TSettings::ProfileConverts() const { return ConvertsKnown ? Converts : Profile != txt::DefaultProfile; }

const std::vector<std::string>& TSettings::Convertible() {
    static const std::vector<std::string> list = ParsedFilter(txt::ConvertibleFilter);
    return list;
}

bool TSettings::IsUserFilter() const { return UserFilter; }

const std::vector<std::string>& TSettings::InForce() const {
    return ProfileConverts() && !IsUserFilter() ? Convertible() : Extensions;
}

bool TSettings::IsAccepted(const std::string& extension) const { return Holds(InForce(), extension); }

bool TSettings::IsPassedOver(const std::string& extension) const {
    return ProfileConverts() && Holds(Convertible(), extension) && !IsAccepted(extension);
}

std::string TSettings::FilterTextInForce(bool converts) const {
    return converts && !IsUserFilter() ? std::string(txt::ConvertibleFilter) : FilterText;
}

std::string TSettings::GetExtensionList() const {
    std::string out;
    for (const auto& e : InForce()) {
        out += ' ';
        out += e;
    }
    return out;
}
