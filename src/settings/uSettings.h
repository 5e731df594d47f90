#pragma once
#include <string>
#include <vector>

// The extension filter, kept in Trackferry.ini.
class TSettings {
public:
    // Reads (or creates) Trackferry.ini where platform::SettingsPath puts it.
    TSettings();
    // Reads (or creates) the given ini file; with load false the default
    // filter is set in memory and the file is not touched.
    explicit TSettings(std::string iniPath, bool load = true);

    void Load();
    void Save();  // throws TError "Unable to write to %s"
    void SetDefault();
    void ParseFilter();
    bool IsAccepted(const std::string& extension) const;
    const std::string& GetFilterText() const { return FilterText; }
    void SetFilterText(const std::string& text);
    std::string GetExtensionList() const;

    const std::vector<std::string>& GetExtensions() const { return Extensions; }

private:
    std::string IniPath;
    std::vector<std::string> Extensions;  // sorted, case-insensitively unique, no empty entry
    std::string FilterText;
};
