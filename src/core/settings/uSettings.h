#pragma once
#include <string>
#include <vector>

class TLog;

// The extension filter, whether a copy writes its playlist on the target
// and the target profile, kept in Trackferry.ini.
class TSettings {
public:
    // Reads (or creates) Trackferry.ini where platform::SettingsPath puts it.
    // What it cannot read, or cannot do while saving, is said in `log`.
    explicit TSettings(TLog* log = nullptr);
    // Reads (or creates) the given ini file; with load false the default
    // filter is set in memory and the file is not touched.
    explicit TSettings(std::string iniPath, bool load = true, TLog* log = nullptr);

    void Load();
    void Save();  // throws TError "Unable to write to %s"
    void SetDefault();
    void ParseFilter();
    // Whether the list in force takes the extension: the filter, or, with a
    // profile that converts and no filter the user set, every extension
    // such a profile reads.
    bool IsAccepted(const std::string& extension) const;
    // A file a profile that converts could have taken, left out by the
    // user's filter: a load says so.
    bool IsPassedOver(const std::string& extension) const;
    // The filter counts as the user's when its extensions are not the
    // default's (the default is what a missing ini is created with).
    bool IsUserFilter() const;
    // Whether the profile in force converts. Until told, a profile other
    // than "copy" in the settings does.
    bool ProfileConverts() const;
    void SetProfileConverts(bool converts) {
        Converts = converts;
        ConvertsKnown = true;
    }
    // The list in force as the filter's text: the filter, or the list of a
    // profile that converts (`converts`) when no filter is the user's.
    std::string FilterTextInForce(bool converts) const;
    const std::string& GetFilterText() const { return FilterText; }
    void SetFilterText(const std::string& text);
    // SetFilterText for what a user typed: a filter that accepts no file at
    // all is refused with TError, and the settings stay as they were.
    void SetUserFilterText(const std::string& text);
    // Whether some entry can match a file's extension: a dot and at least one
    // more character, no second dot, no separator.
    bool AcceptsAnything() const;
    // The list in force, a blank before each extension.
    std::string GetExtensionList() const;
    // Off by default and while the key is missing; set in memory only,
    // written by Save.
    bool GetWritePlaylist() const { return WritePlaylist; }
    void SetWritePlaylist(bool value) { WritePlaylist = value; }
    // The target profile's name or file ("copy" while the key is missing);
    // set in memory only, written by Save once it has been changed.
    const std::string& GetProfile() const { return Profile; }
    void SetProfile(const std::string& value) { Profile = value; }
    // The play order asked for ("source", "list", "shuffled" or "album-track"); empty,
    // as while the key is missing, leaves it to the profile. Set in memory
    // only, written by Save once it has been changed.
    const std::string& GetPlayOrder() const { return PlayOrder; }
    void SetPlayOrder(const std::string& value) { PlayOrder = value; }
    // Even loudness asked for ("off", "track", "album" or "auto"); empty,
    // as while the key is missing, leaves it to the profile. Set in memory
    // only, written by Save once it has been changed.
    const std::string& GetLevel() const { return Level; }
    void SetLevel(const std::string& value) { Level = value; }
    // How fills choose ("random", "favourites", "albums"); empty: the profile's.
    const std::string& GetFillChoice() const { return FillChoice; }
    void SetFillChoice(const std::string& value) { FillChoice = value; }

    // Whole GiB the conversion cache may hold (10 while the key is missing,
    // never below 0); set in memory only, written by Save once it has been
    // changed.
    static constexpr int kDefaultCacheCapGiB = 10;
    int GetCacheCapGiB() const { return CacheCapGiB; }
    void SetCacheCapGiB(int value) { CacheCapGiB = value < 0 ? 0 : value; }

    const std::vector<std::string>& GetExtensions() const { return Extensions; }

private:
    // The extensions a profile that converts reads, sorted.
    static const std::vector<std::string>& Convertible();
    const std::vector<std::string>& InForce() const;
    // A line for a value of the ini that its key does not take.
    void SayNotTaken(const char* text, const char* key, const std::string& value, const std::string& instead) const;

    std::string IniPath;
    std::vector<std::string> Extensions;  // sorted, case-insensitively unique, no empty entry
    std::string FilterText;
    bool UserFilter = false;  // Extensions are not the default's
    bool WritePlaylist = false;
    bool WritePlaylistStored = false;  // the ini holds the key
    std::string Profile;
    bool ProfileStored = false;
    std::string PlayOrder;
    bool PlayOrderStored = false;
    std::string Level;
    bool LevelStored = false;
    std::string FillChoice;
    bool FillChoiceStored = false;
    int CacheCapGiB = kDefaultCacheCapGiB;
    bool CacheCapStored = false;
    bool Converts = false;
    bool ConvertsKnown = false;
    TLog* Log = nullptr;
};
