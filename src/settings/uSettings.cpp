/*
 * Holds the extension filter in two forms: FilterText, the semicolon-separated text that goes to
 * and from the ini file, and Extensions, the sorted list that lookups search. Load, SetDefault and
 * SetFilterText each change the text and then call ParseFilter, which rebuilds the list, so the
 * two stay in step. A changed filter reaches the disk only through Save, which Load itself calls
 * when there is no file yet.
 */
#include "uSettings.h"

// This unit holds the ini library's template code.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>

#include "Errors.h"
#include "Platform.h"
#include "uConstants.h"
#include "uMisc.h"

namespace {
// Case-insensitive order for the extension list. Letters A to Z fold; other
// bytes compare as they are, so the order is the same in every locale.
int CompareText(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        // Folding both sides makes ".MP3" and ".mp3" compare as equal.
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one text is the start of the other, the shorter comes first: ".mp" before ".mp3".
    return a.size() < b.size() ? -1 : 1;
}

constexpr size_t kMaxValueLength = 2047;
}  // namespace

TSettings::TSettings() : TSettings(platform::DataDir() + txt::IniFileName) {}

TSettings::TSettings(std::string iniPath, bool load) : IniPath(std::move(iniPath)) {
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
        // If the file exists but cannot be read, the default filter stands and nothing is written
        // back.
        if (ini.LoadFile(IniPath.c_str()) >= 0) {
            value = ini.GetValue(txt::IniSection, txt::IniKeyFilter, txt::DefaultFilter);
            WritePlaylist = ini.GetBoolValue(txt::IniSection, txt::IniKeyWritePlaylist, false);
        }
        // The cut counts bytes, so the last extension may lose its end.
        if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
        FilterText = value;
        ParseFilter();
    } else {
        SetDefault();
        Save();
    }
}

void TSettings::Save() {
    CSimpleIniA ini;
    // An unreadable existing file must not be replaced by one that lost its
    // other sections.
    if (platform::Exists(IniPath) && ini.LoadFile(IniPath.c_str()) < 0)
        throw TError(platform::FormatText(txt::UnableToWrite, {IniPath}));
    ini.SetValue(txt::IniSection, txt::IniKeyFilter, FilterText.c_str());
    ini.SetValue(txt::IniSection, txt::IniKeyWritePlaylist, WritePlaylist ? "1" : "0");
    if (ini.SaveFile(IniPath.c_str(), false) < 0) throw TError(platform::FormatText(txt::UnableToWrite, {IniPath}));
}

void TSettings::SetDefault() {
    FilterText = txt::DefaultFilter;
    ParseFilter();
}

void TSettings::SetFilterText(const std::string& text) {
    FilterText = text;
    ParseFilter();
}

void TSettings::ParseFilter() {
    std::vector<std::string> items;
    Split(';', FilterText, &items);
    Extensions.clear();
    // Of spellings that differ only in case the first is kept: ".mp3;.MP3;.flac" leaves ".mp3" and
    // ".flac", which then sort to ".flac", ".mp3".
    for (auto& item : items) {
        const bool known = std::any_of(Extensions.begin(), Extensions.end(),
                                       [&](const std::string& e) { return CompareText(e, item) == 0; });
        if (!known) Extensions.push_back(std::move(item));
    }
    // IsAccepted does a binary search with this same comparison; any other order here would make
    // it miss entries.
    std::stable_sort(Extensions.begin(), Extensions.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    Extensions.erase(std::remove(Extensions.begin(), Extensions.end(), std::string()), Extensions.end());
}

// The extension must carry its dot if the filter's entries do. An empty one is never accepted,
// because ParseFilter drops empty entries.
bool TSettings::IsAccepted(const std::string& extension) const {
    return std::binary_search(Extensions.begin(), Extensions.end(), extension,
                              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

std::string TSettings::GetExtensionList() const {
    std::string out;
    for (const auto& e : Extensions) {
        out += ' ';
        out += e;
    }
    return out;
}

void TSettings::SetLog(TLog* log) {
    if (Log == nullptr) Log = log;
}
