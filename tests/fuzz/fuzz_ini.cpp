/*
 * Writes arbitrary bytes to a settings file, lets TSettings load, change and save it, and traps if
 * the result differs from what SimpleIni itself makes of the same bytes plus that change. The
 * comparison goes through a flattened map of entries, so layout, order and comments in the file
 * don't count. One scratch path serves the whole run, and each input overwrites it.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

// The reader TSettings loads with: a saved file must read back as the
// reader's own model of the original with the one value changed.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "core/settings/uSettings.h"

namespace {
// A folder of our own for the whole run, removed when the process ends.
struct ScratchFolder {
    ScratchFolder() {
        // Must be a writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/trackferry-fuzz-ini-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
    }
    ~ScratchFolder() {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& IniPath() {
    static const ScratchFolder folder;
    static const std::string path = folder.path + "/Trackferry.ini";
    return path;
}

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Folds ASCII letters only, so "Filter_Files" and "FILTER_FILES" give the same map key; other
// bytes stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Entries EntriesOf(const CSimpleIniA& ini) {
    Entries out;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys)
            out[{Lower(section.pItem), Lower(key.pItem)}] = ini.GetValue(section.pItem, key.pItem, "");
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner scope closes the stream, so the bytes are on file before TSettings reads them.
        std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    TSettings settings(IniPath());
    if (settings.GetFilterText().size() > 2047) __builtin_trap();
    (void)settings.GetExtensionList();
    (void)settings.IsAccepted(".mp3");

    const std::string before(reinterpret_cast<const char*>(data), size);
    CSimpleIniA expected;
    // Input that SimpleIni rejects gives no model to compare with, so the run ends before saving.
    if (expected.LoadData(before) < 0) return 0;
    // Section, key and value must match what SetFilterText and Save write, or every comparison
    // would trap.
    expected.SetValue("Trackferry", "Filter_Files", ".fuzz;.x");
    settings.SetFilterText(".fuzz;.x");
    settings.Save();
    CSimpleIniA saved;
    if (saved.LoadData(ReadAll(IniPath())) < 0 || EntriesOf(saved) != EntriesOf(expected)) __builtin_trap();
    return 0;
}
