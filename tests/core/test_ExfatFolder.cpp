// Reading where a folder's entries lie from the bytes of an exFAT volume:
// a tiny volume made here, whole and broken, since the bytes come off a stick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/copy/uExfatFolder.h"
#include "core/platform/FileSystem.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kCluster = 1024;  // two sectors
constexpr unsigned kClusters = 8;

void Put32(std::string& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Boot sector, the FAT in sector 1, the heap from sector 2: cluster 2 is
// the top folder, cluster 3 the folder "Sub".
struct TinyVolume {
    std::string Bytes = std::string(2 * kSector + kCluster * kClusters, '\0');
    size_t Used[kClusters + 2] = {};

    TinyVolume() {
        std::memcpy(&Bytes[3], "EXFAT   ", 8);
        Put32(Bytes, 80, 1);  // FAT offset, sectors
        Put32(Bytes, 88, 2);  // heap offset
        Put32(Bytes, 92, kClusters);
        Put32(Bytes, 96, 2);  // the top folder
        Bytes[108] = 9;       // 512-byte sectors
        Bytes[109] = 1;       // two sectors a cluster
        Fat(2, 0xFFFFFFFF);
        Fat(3, 0xFFFFFFFF);
        Bytes[Slot(2, 0)] = char(0x81);  // the allocation bitmap's entry
        Used[2] = 1;
    }
    void Fat(std::uint32_t cluster, std::uint32_t next) { Put32(Bytes, kSector + 4 * cluster, next); }
    size_t Slot(std::uint32_t cluster, size_t index) const { return 2 * kSector + kCluster * (cluster - 2) + 32 * index; }
    // Entries deleted: the in-use bit cleared, as a removal leaves them.
    void Free(std::uint32_t cluster, size_t count) {
        for (size_t i = 0; i < count; ++i) Bytes[Slot(cluster, Used[cluster]++)] = char(i == 0 ? 0x05 : 0x40);
    }
    // A file or folder set: primary, stream, names.
    void Add(std::uint32_t cluster, const std::u16string& name, bool folder = false, std::uint32_t first = 0,
             std::uint8_t claimedLength = 0) {
        const size_t names = (name.size() + 14) / 15;
        const size_t at = Slot(cluster, Used[cluster]);
        Bytes[at] = char(0x85);
        Bytes[at + 1] = char(1 + names);
        Bytes[at + 4] = folder ? 0x10 : 0x20;
        Bytes[at + 32] = char(0xC0);
        Bytes[at + 32 + 1] = folder ? 0x03 : 0x01;
        Bytes[at + 32 + 3] = char(claimedLength != 0 ? claimedLength : name.size());
        Put32(Bytes, at + 32 + 20, first);
        Put32(Bytes, at + 32 + 24, folder ? kCluster : 0);
        for (size_t i = 0; i < name.size(); ++i) {
            const size_t e = at + 64 + 32 * (i / 15);
            Bytes[e] = char(0xC1);
            Bytes[e + 2 + 2 * (i % 15)] = char(name[i] & 0xFF);
            Bytes[e + 3 + 2 * (i % 15)] = char(name[i] >> 8);
        }
        Used[cluster] += 2 + names;
    }
    bool Read(const std::string& inside, TFolderSlots& out, std::string& problem) const {
        const platform::TFd fd(platform::MemoryFile(Bytes));
        return ReadExfatFolder(fd.get(), inside, out, problem);
    }
};

}  // namespace

TEST(ExfatFolder, ReadsEachEntryWhereItLiesWithTheFreeRunsBetween) {
    TinyVolume v;
    v.Add(2, u"a.mp3");
    v.Free(2, 3);  // a song removed
    v.Add(2, u"A name of twenty-one.mp3");
    v.Add(2, u"Sub", true, 3);
    v.Add(2, u"\u00dcber \U0001F3B5.mp3");
    v.Add(3, u"inner.mp3");
    TFolderSlots top, sub;
    std::string problem;
    ASSERT_TRUE(v.Read("", top, problem)) << problem;
    ASSERT_EQ(top.Entries.size(), 4u);
    EXPECT_EQ(top.Entries[0].Name, "a.mp3");
    EXPECT_EQ(top.Entries[0].Slot, 1u);
    EXPECT_EQ(top.Entries[1].Name, "A name of twenty-one.mp3");
    EXPECT_EQ(top.Entries[1].Slot, 7u);
    EXPECT_EQ(top.Entries[1].Count, 4u);
    EXPECT_EQ(top.Entries[1].GapBefore, 3u);
    EXPECT_EQ(top.Entries[3].Name, "\u00dcber \U0001F3B5.mp3") << "UTF-16 read back as UTF-8, pairs joined";
    ASSERT_EQ(top.Free.size(), 1u);
    EXPECT_EQ(top.Free[0].Slot, 4u);
    EXPECT_EQ(top.Free[0].Count, 3u);
    for (const auto& entry : top.Entries) EXPECT_EQ(entry.Count, ExfatEntryCount(entry.Name)) << entry.Name;
    ASSERT_TRUE(v.Read("Sub", sub, problem)) << problem;
    ASSERT_EQ(sub.Entries.size(), 1u);
    EXPECT_EQ(sub.Entries[0].Name, "inner.mp3");
}

TEST(ExfatFolder, ABrokenVolumeIsRefusedWithoutReadingOutOfBoundsOrLooping) {
    struct Case {
        const char* what;
        void (*spoil)(TinyVolume&);
        const char* inside;
    };
    const Case cases[] = {
        {"no exFAT", [](TinyVolume& v) { v.Bytes[3] = 'N'; }, ""},
        {"the top folder's chain loops", [](TinyVolume& v) { v.Fat(2, 2); }, ""},
        {"the chain leaves the volume", [](TinyVolume& v) { v.Fat(2, 4000); }, ""},
        {"sectors out of range", [](TinyVolume& v) { v.Bytes[108] = 40; }, ""},
        {"no such folder", [](TinyVolume&) {}, "Missing"},
        {"a folder past the volume's end", [](TinyVolume& v) { v.Add(2, u"Far", true, 4000); }, "Far"},
        {"cut short", [](TinyVolume& v) { v.Bytes.resize(2 * kSector + 100); }, ""},
    };
    for (const Case& c : cases) {
        TinyVolume v;
        c.spoil(v);
        TFolderSlots out;
        std::string problem;
        EXPECT_FALSE(v.Read(c.inside, out, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
    // An entry set that claims more than is there reads what is there.
    TinyVolume v;
    v.Add(2, u"short.mp3", false, 0, 200);
    TFolderSlots out;
    std::string problem;
    ASSERT_TRUE(v.Read("", out, problem)) << problem;
    ASSERT_EQ(out.Entries.size(), 1u);
    EXPECT_EQ(out.Entries[0].Name, "short.mp3");
}

TEST(ExfatFolder, EntryCountFollowsTheNamesLengthInUtf16) {
    EXPECT_EQ(ExfatEntryCount("a"), 3u);
    EXPECT_EQ(ExfatEntryCount(std::string(15, 'x')), 3u);
    EXPECT_EQ(ExfatEntryCount(std::string(16, 'x')), 4u);
    EXPECT_EQ(ExfatEntryCount(std::string(14, 'x') + "\u00dc"), 3u) << "one unit, two bytes";
    EXPECT_EQ(ExfatEntryCount(std::string(14, 'x') + "\U0001F3B5"), 4u) << "a pair, two units";
    EXPECT_EQ(ExfatEntryCount(std::string(255, 'x')), 19u);
}

// The device a folder's volume is read from, and the folder's path on it:
// the mount that holds the path deepest, a bind mount's own root, escapes.
TEST(ExfatFolder, TheMountTableNamesTheDeviceAndThePathOnIt) {
    const std::string table =
        "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
        "50 22 7:0 / /media/My\\040Stick rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
        "51 22 8:17 /Music /srv/tunes rw - exfat /dev/sdb1 rw\n";
    struct Case {
        const char* path;
        const char* source;
        const char* inside;
    };
    for (const Case& c : {Case{"/media/My Stick", "/dev/loop0", ""},
                          Case{"/media/My Stick/Car/A", "/dev/loop0", "Car/A"},
                          Case{"/srv/tunes/Rock", "/dev/sdb1", "Music/Rock"},
                          Case{"/home/me", "/dev/nvme0n1p2", "home/me"}}) {
        std::string source, inside;
        ASSERT_TRUE(platform::MountSourceIn(table, c.path, source, inside)) << c.path;
        EXPECT_EQ(source, c.source) << c.path;
        EXPECT_EQ(inside, c.inside) << c.path;
    }
    std::string source, inside;
    EXPECT_FALSE(platform::MountSourceIn("", "/media/x", source, inside));
}
