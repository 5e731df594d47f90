// Where a target's room goes: whole allocation units per file, the record's
// room, and the folder entries new names take on FAT and exFAT. What a fill
// leaves must hold what the copy then needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/platform/Platform.h"
#include "core/run/uBudget.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// A file of `size` bytes that takes no room (sparse).
void MakeSized(const std::string& path, std::int64_t size) {
    testsupport::WriteFile(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// A name of exactly `bytes` bytes: ASCII, or three-byte characters (as CJK
// names are) with an ASCII tail.
std::string NameOf(size_t bytes, bool wide, int number) {
    std::string name = std::to_string(number) + "-";
    const std::string ext = ".mp3";
    while (name.size() + ext.size() + (wide ? 3 : 1) <= bytes) name += wide ? "\xE6\x9B\xB2" : "n";
    while (name.size() + ext.size() < bytes) name += 'n';
    return name + ext;
}

}  // namespace

// The folder entries of the numbers: 32 bytes each; exFAT a file and
// a stream entry and a name entry per 15 UTF-16 units, FAT a short entry and
// a long-name entry per 13.
TEST(Budget, FolderEntriesOfANameByFileSystem) {
    using E = TFolderEntries;
    const struct {
        std::int64_t units;
        E entries;
        std::int64_t bytes;
    } cases[] = {
        {1, E::Exfat, 96},   {15, E::Exfat, 96},  {16, E::Exfat, 128}, {239, E::Exfat, 576},
        {255, E::Exfat, 608}, {13, E::Fat, 64},   {14, E::Fat, 96},    {255, E::Fat, 672},
        {255, E::NotCounted, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderEntryBytes(c.units, c.entries), c.bytes) << c.units;
    const struct {
        const char* type;
        E entries;
    } types[] = {
        {"vfat", E::Fat}, {"msdos", E::Fat}, {"exfat", E::Exfat}, {"fuseblk", E::Exfat},
        {"fuse.exfat", E::Exfat}, {"ext4", E::NotCounted}, {"tmpfs", E::NotCounted}, {"fuse.sshfs", E::NotCounted},
    };
    for (const auto& t : types) EXPECT_EQ(ClassifyFileSystem(t.type).Entries, t.entries) << t.type;
}

// A fill that fits is a copy that fits: whatever a fill checks within the
// room it is given, the copy's check finds room for, on every kind of
// folder, with and without the record.
TEST(Budget, WhatAFillChecksTheCopysCheckAdmits) {
    TempDir dir;
    TLog log;
    TSettings settings(dir / "Trackferry.ini", false);
    TAudioFiles files(log, settings);
    for (int i = 0; i < 60; ++i) {
        const std::string path = dir / ("src/" + NameOf(static_cast<size_t>(20 + i * 3), i % 3 == 0, i));
        MakeSized(path, 1000 + i * 2917);
        files.AddFile(path);
    }
    for (const TFolderEntries entries : {TFolderEntries::NotCounted, TFolderEntries::Exfat, TFolderEntries::Fat})
        for (const std::int64_t unit : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{131072}})
            for (const bool record : {false, true})
                for (const std::int64_t kept : {std::int64_t{0}, std::int64_t{40}}) {
                    TBudget budget;
                    budget.Space = {1500000, unit};
                    budget.Entries = entries;
                    budget.WritesRecord = record;
                    budget.KeptEntries = record ? kept : 0;
                    const TSpace fill = budget.FillSpace(files.GetFiles());
                    EXPECT_LE(fill.Available, budget.Space.Available);
                    for (int how = 0; how < 3; ++how) {
                        if (how == 0) files.CheckMaximal(fill);
                        if (how == 1) files.CheckMinimal(fill);
                        if (how == 2) files.CheckRandom(fill);
                        EXPECT_GT(files.CheckedCount(), 0);
                        EXPECT_LE(budget.Needed(files), budget.Space.Available)
                            << "fill " << how << ", unit " << unit << ", entries " << static_cast<int>(entries)
                            << ", record " << record << ", kept " << kept;
                    }
                }
}

// The folder's new entries are counted in whole units: 120 short names on
// exFAT with 128 KiB clusters need one cluster beside their files.
TEST(Budget, NeededCountsTheFolderEntriesInWholeUnits) {
    TempDir dir;
    TLog log;
    TSettings settings(dir / "Trackferry.ini", false);
    TAudioFiles files(log, settings);
    for (int i = 0; i < 120; ++i) {
        const std::string path = dir / ("src/" + std::to_string(100 + i) + ".mp3");
        MakeSized(path, 60000);
        files.AddFile(path);
    }
    TBudget budget;
    budget.Space = {16 << 20, 128 << 10};
    EXPECT_EQ(budget.Needed(files), 120 * (128 << 10));
    budget.Entries = TFolderEntries::Exfat;
    EXPECT_EQ(budget.Needed(files), 121 * (128 << 10));
    budget.Space.Unit = 4096;
    budget.Entries = TFolderEntries::NotCounted;
    EXPECT_EQ(budget.Needed(files), 120 * 61440);
}

// The record's room is never less than the record the copy then writes: for
// every count of files, length of names, allocation unit, and count of
// entries kept from the present record.
TEST(Budget, RecordReserveHoldsTheWrittenRecord) {
    for (const int count : {1, 300})
        for (const int kept : {0, 120})
            for (const int names : {0, 1, 2}) {  // short, 255 ASCII bytes, 255 bytes of wide characters
                SCOPED_TRACE(std::to_string(count) + " files, " + std::to_string(kept) + " kept, names " +
                             std::to_string(names));
                TempDir stick;
                auto name = [&](int i) {
                    return names == 0 ? "k" + std::to_string(i) + ".mp3" : NameOf(255, names == 2, i);
                };
                // The present record, with `kept` entries still as written.
                std::vector<std::string> keptNames;
                for (int i = 0; i < kept; ++i) {
                    keptNames.push_back(name(i));
                    MakeSized(stick / keptNames.back(), std::int64_t{5} << 32);
                }
                TTargetRecord(stick.path()).Write(keptNames);
                const TRecord previous = TTargetRecord(stick.path()).Read();
                ASSERT_EQ(previous.Entries.size(), static_cast<size_t>(kept));

                std::vector<TAudioFile> files;
                std::vector<std::string> copied;
                for (int i = kept; i < kept + count; ++i) {
                    copied.push_back(name(i));
                    MakeSized(stick / copied.back(), std::int64_t{5} << 32);
                    TAudioFile f;
                    f.FilePath = "/music/" + copied.back();
                    f.FileSize = std::int64_t{5} << 32;
                    f.Found = true;
                    files.push_back(f);
                }
                TTargetRecord(stick.path()).Write(copied, previous);
                const auto written = static_cast<std::int64_t>(fs::file_size(stick / kRecordFileName));
                for (const std::int64_t unit : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{131072}}) {
                    const TSpace space{std::int64_t{1} << 50, unit};
                    EXPECT_GE(RecordReserve(files, space, kept), WholeUnits(written, unit)) << "unit " << unit;
                }
            }
}
