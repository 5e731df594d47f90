// What a target's file system allows, and how the program learns it.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/FileSystem.h"
#include "core/copy/uTargetFs.h"

TEST(TargetFs, ClassifiesTheFileSystemsUsersCopyTo) {
    const struct {
        const char* type;
        bool windowsNames;
        bool fat32;
        bool fuse;
        bool fuseBlock;
    } cases[] = {
        {"ext4", false, false, false, false},      {"tmpfs", false, false, false, false},
        {"btrfs", false, false, false, false},     {"vfat", true, true, false, false},
        {"msdos", true, true, false, false},       {"exfat", true, false, false, false},
        {"ntfs3", true, false, false, false},      {"ntfs", true, false, false, false},
        {"fuseblk", true, false, true, true},      {"fuse.exfat", true, false, true, false},
        {"fuse.fusefat", true, true, true, false}, {"fuse.sshfs", false, false, true, false},
        {"fuse.jmtpfs", false, false, true, false}, {"", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const TTargetFs fs = ClassifyFileSystem(c.type);
        EXPECT_EQ(fs.Type, c.type);
        EXPECT_EQ(fs.WindowsNames, c.windowsNames);
        EXPECT_EQ(fs.MaxFileSize, c.fat32 ? 4294967295LL : INT64_MAX);
        EXPECT_EQ(fs.Fuse, c.fuse);
        EXPECT_EQ(fs.FuseBlock, c.fuseBlock);
    }
}

TEST(TargetFs, NamesAreAdaptedOnlyWhereTheFileSystemRefusesThem) {
    const std::string longStem(300, 'x');
    const std::string euro = "\xE2\x82\xAC";          // one UTF-16 unit, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";      // two UTF-16 units, four bytes
    const struct {
        std::string name;
        std::string windows;
    } cases[] = {
        {"Song: Live?.mp3", "Song_ Live_.mp3"},
        {"Say \"Hi\" <edit>.ogg", "Say _Hi_ _edit_.ogg"},
        {"Pipe | star*.wav", "Pipe _ star_.wav"},
        {"AC|DC - Back\\Slash.mp3", "AC_DC - Back_Slash.mp3"},
        {"tab\there\x01.mp3", "tab_here_.mp3"},
        {"Plain name.mp3", "Plain name.mp3"},
        {"caf\xC3\xA9 " + euro + ".mp3", "caf\xC3\xA9 " + euro + ".mp3"},  // UTF-8 stays
        {"bad\xFF\xC3.mp3", "bad__.mp3"},                                   // not UTF-8: refused bytes
        {"trailing. . ", "trailing"},
        {"song.mp3. ", "song.mp3"},
        {"...", "_"},
        {longStem + ".mp3", std::string(251, 'x') + ".mp3"},
        // Shortened between characters, counting UTF-16 units, not bytes.
        {std::string(249, 'y') + clef + clef + ".mp3", std::string(249, 'y') + clef + ".mp3"},
        {std::string(250, 'y') + clef + ".mp3", std::string(250, 'y') + ".mp3"},  // never half a pair
        {std::string(300, 'z'), std::string(255, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdaptFileName(c.name, true), c.windows);
        EXPECT_EQ(AdaptFileName(c.name, false), c.name);  // byte for byte elsewhere
    }
    EXPECT_EQ(NameKey("Song.MP3", true), NameKey("song.mp3", true));
    EXPECT_NE(NameKey("Song.MP3", false), NameKey("song.mp3", false));
    // Where case does not count, it does not beyond ASCII either; other
    // letters stay apart.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } keys[] = {
        {"\xC3\x89lan.mp3", "\xC3\xA9lan.mp3", true},           // Élan, élan
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", true},  // Łódź, łÓDŹ
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF", true},        // ΣΟ, σο
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},        // ЁЖ, ёж
        {"\xC3\x97", "\xC3\xB7", false},                        // ×, ÷
        {"stra\xC3\x9F" "e", "STRASSE", false},                  // ß is no pair
        {"a\xFF", "A\xFF", true},                                // a byte that is no UTF-8 stays
    };
    for (const auto& k : keys) EXPECT_EQ(NameKey(k.a, true) == NameKey(k.b, true), k.same) << k.a << " " << k.b;
}

// A unit's name length: the start and the extension kept, a number fitted
// in within the length, characters counted (not bytes), a blank at the cut
// dropped.
TEST(TargetFs, NamesAreShortenedToTheUnitsLength) {
    struct Case {
        const char* name;
        int max;
        int number;
        const char* fitted;
    };
    const Case cases[] = {
        {"Short.mp3", 20, 1, "Short.mp3"},
        {"Short.mp3", 20, 2, "Short (2).mp3"},
        {"A song whose title runs long.mp3", 20, 1, "A song whose tit.mp3"},
        {"A song whose title runs long.mp3", 20, 2, "A song whose (2).mp3"},
        {"A song whose title runs long.mp3", 20, 10, "A song whos (10).mp3"},
        {"Caf\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA0 Paris.mp3", 12, 1, "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9.mp3"},
        {"Twelve chars and a blank.mp3", 16, 1, "Twelve chars.mp3"},
        {"no extension at all here", 12, 1, "no extension"},
        {"x.averyveryverylongextension", 12, 1, "x.averyveryv"},
        {"A title: with a colon.mp3", 16, 1, "A title_ wit.mp3"},
    };
    for (const Case& c : cases) {
        TTargetFs fs = ClassifyFileSystem("vfat");
        fs.MaxNameLength = c.max;
        const std::string fitted = FitName(c.name, fs, c.number);
        EXPECT_EQ(fitted, c.fitted) << c.name << " " << c.number;
        EXPECT_LE(NameChars(fitted), static_cast<std::size_t>(c.max)) << fitted;
    }
    // No limit: only adapted, as before.
    EXPECT_EQ(FitName("A title: with a colon.mp3", ClassifyFileSystem("vfat")), "A title_ with a colon.mp3");
    EXPECT_FALSE(ClassifyFileSystem("ext4").FoldsCase());
    TTargetFs limited = ClassifyFileSystem("ext4");
    limited.MaxNameLength = 20;
    EXPECT_TRUE(limited.FoldsCase()) << "a unit that cuts names does not tell case apart";
}

TEST(TargetFs, FileSystemTypeComesFromTheMountOfTheDevice) {
    const std::string mountinfo =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "45 22 7:0 / /media/user/CAR\\040STICK rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
        "46 22 8:17 / /media/user/SD rw - vfat /dev/sdb1 rw,fmask=0022\n"
        "47 22 0:50 / /home/user/remote rw - fuse.sshfs host:/music rw\n"
        "48 22 8:17 /music /mnt/bound rw - vfat /dev/sdb1 rw\n"
        "garbage line\n";
    const struct {
        unsigned major, minor;
        const char* path;
        const char* type;
    } cases[] = {
        {7, 0, "/media/user/CAR STICK/music", "fuseblk"},
        {8, 17, "/mnt/bound", "vfat"},
        {0, 50, "/home/user/remote/x", "fuse.sshfs"},
        {254, 0, "/home/user/Music", "ext4"},
        {0, 99, "/media/user/SD/deep/folder", "vfat"},  // device unknown: the longest mount point
        {0, 99, "/media/user/SDX", "ext4"},             // a name that only begins alike is not under it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FileSystemTypeIn(mountinfo, c.major, c.minor, c.path), c.type);
    }
    // And on this machine, for a folder that surely is somewhere.
    EXPECT_FALSE(platform::FileSystemType("/").empty());
    EXPECT_TRUE(platform::FileSystemType("/no/such/folder").empty());
}
