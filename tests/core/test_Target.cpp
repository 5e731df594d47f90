#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <type_traits>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "Mounts.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/copy/uTarget.h"

namespace {
constexpr std::int64_t kMiB = 1048576;

template <class T>
concept TakesALaterLog = requires(T& object, TLog* log) {
    object.SetLog(log);
};

class TargetTest : public ::testing::Test {
protected:
    std::string Message(size_t i) const {
        const std::string& line = log.GetLines().at(i);
        return line.substr(line.find(" - ") + 3);
    }

    testsupport::TempDir dir;
    TLog log;
    TTarget target{log};
};

std::int64_t StatvfsFree(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

using testsupport::TmpfsMount;

// Writes real bytes (tmpfs charges pages only for data that is there).
void WriteBytes(const std::string& path, std::int64_t size) {
    testsupport::WriteFile(path, std::string(static_cast<size_t>(size), 'x'));
}
}  // namespace

TEST_F(TargetTest, SetPathAppendsOneSeparatorAndLogsTheSpace) {
    std::filesystem::create_directories(dir / "music");
    struct Case {
        std::string given, stored;
    };
    const Case cases[] = {
        {dir / "music", dir / "music/"},
        {dir / "music/", dir / "music/"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        const size_t before = log.GetLines().size();
        target.SetPath(c.given);
        EXPECT_EQ(target.GetPath(), c.stored);
        EXPECT_TRUE(target.IsSet());
        ASSERT_EQ(log.GetLines().size(), before + 1);
        const std::string message = Message(before), head = "Target location " + c.stored + " selected, available filesize: ";
        ASSERT_EQ(message.substr(0, head.size()), head);
        EXPECT_TRUE(std::regex_match(message.substr(head.size()), std::regex(R"(\d{1,3}(\.\d{3})* kb\.)"))) << message;
    }
}

TEST_F(TargetTest, RelativeFolderIsKeptAsGiven) {
    testsupport::CwdGuard cwd;
    std::filesystem::create_directories(dir / "music");
    platform::SetCurrentDir(dir.path());
    target.SetPath("music");
    EXPECT_EQ(target.GetPath(), "music/");
    EXPECT_GT(target.AvailableSpace(), 0);
}

TEST_F(TargetTest, BadPathKeepsThePreviousTarget) {
    testsupport::WriteFile(dir / "file.mp3", "x");
    for (const bool unattended : {false, true}) {
        TTarget each(TReport(log, unattended));
        each.SetPath(dir.path());
        const std::string previous = each.GetPath();
        for (const std::string& bad : {dir / "missing", dir / "file.mp3", std::string()}) {
            const size_t before = log.GetLines().size();
            if (unattended) {
                EXPECT_NO_THROW(each.SetPath(bad));
            } else {
                try {
                    each.SetPath(bad);
                    ADD_FAILURE() << "no error for '" << bad << "'";
                } catch (const TError& e) {
                    EXPECT_STREQ(e.what(), "Target location does not exists.");
                }
            }
            ASSERT_EQ(log.GetLines().size(), before + 1);
            EXPECT_EQ(Message(before), "Error: Target location does not exists.");
            EXPECT_EQ(each.GetPath(), previous);
        }
    }
}

TEST_F(TargetTest, ClearAndLogAttachment) {
    // The log and the unattended flag are the ones the target was made with:
    // nothing can hand it others, and Clear keeps them.
    static_assert(!std::is_default_constructible_v<TTarget> && !TakesALaterLog<TTarget>);
    TTarget quiet(TReport(log, true));
    quiet.SetPath(dir.path());
    quiet.Clear();
    EXPECT_FALSE(quiet.IsSet());
    EXPECT_EQ(quiet.GetPath(), "");
    EXPECT_EQ(quiet.AvailableSpace(), 0);
    EXPECT_TRUE(quiet.IsUnattended());
    EXPECT_NO_THROW(quiet.SetPath(dir / "missing"));
    target.SetPath(dir.path());
    target.Clear();
    EXPECT_FALSE(target.IsUnattended());
    EXPECT_THROW(target.SetPath(dir / "missing"), TError);
    EXPECT_EQ(log.GetLines().size(), 4u);  // a selection and an error line each
    TLog other;
    TTarget fresh(other);
    EXPECT_EQ(fresh.AvailableSpace(), 0);
    EXPECT_TRUE(other.GetLines().empty());
}

TEST_F(TargetTest, AvailableSpaceIsStatvfsLessOneMiB) {
    target.SetPath(dir.path());
    // Other programs write to this disk meanwhile: take a reading that
    // statvfs confirms on both sides.
    bool steady = false;
    for (int attempt = 0; attempt < 20 && !steady; ++attempt) {
        const std::int64_t before = StatvfsFree(dir.path());
        const std::int64_t got = target.AvailableSpace();
        const std::int64_t after = StatvfsFree(dir.path());
        if (before != after) continue;
        steady = true;
        EXPECT_EQ(got, std::max<std::int64_t>(before - kMiB, 0));
    }
    EXPECT_TRUE(steady) << "free space never held still";

    // A target that disappears stays the target, with no space.
    std::filesystem::create_directories(dir / "gone");
    target.SetPath(dir / "gone");
    std::filesystem::remove(dir / "gone");
    EXPECT_EQ(target.GetPath(), dir / "gone/");
    EXPECT_EQ(target.AvailableSpace(), 0);
}

TEST_F(TargetTest, AvailableSpaceOnASmallVolumeToTheByte) {
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    TmpfsMount mount(dir / "vol", 2 * kMiB);
    if (!mount.Ok) GTEST_SKIP() << mount.Error;
    ASSERT_EQ(StatvfsFree(dir / "vol"), 2 * kMiB);

    target.SetPath(dir / "vol");
    EXPECT_EQ(Message(0), "Target location " + (dir / "vol/") + " selected, available filesize: 1.024 kb.");
    EXPECT_EQ(target.AvailableSpace(), kMiB);

    // Asked afresh on every call: the figure follows what is written.
    struct Case {
        std::int64_t written, available;
    };
    const Case cases[] = {
        {kMiB, 0},                    // exactly 1 MiB free
        {kMiB - page, page},          // one page more
        {kMiB + page, 0},             // less than 1 MiB free: never below 0
        {2 * kMiB, 0},                // full
        {0, kMiB},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "vol/fill");
        if (c.written > 0) WriteBytes(dir / "vol/fill", c.written);
        ASSERT_EQ(StatvfsFree(dir / "vol"), 2 * kMiB - c.written);
        EXPECT_EQ(target.AvailableSpace(), c.available) << c.written;
    }
}

// A stick mounted again where the target was is taken as the target, once;
// the bare folder a pulled stick leaves is not, and a run's held folder is
// never swapped.
TEST(TargetRemount, AnotherFileSystemAtThePathIsTakenABareFolderIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    testsupport::TempDir dir;
    const std::string mnt = dir / "stick";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // Whatever fails, nothing stays mounted.
    struct TUnmount {
        std::string Path;
        int Busy = -1;
        ~TUnmount() {
            while (::umount2(Path.c_str(), MNT_DETACH) == 0) {
            }
            if (Busy >= 0) ::close(Busy);
        }
    } unmount{mnt};
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1048576"), 0) << std::strerror(errno);
    TLog log;
    TTarget target{TReport(log, true)};
    target.SetPath(mnt);
    EXPECT_TRUE(target.StillThere());
    EXPECT_FALSE(target.TakeRemounted());

    // Pulled while still busy (its device number stays taken): the bare
    // mount point is refused.
    unmount.Busy = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(unmount.Busy, 0);
    ASSERT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0);
    EXPECT_FALSE(target.StillThere());
    EXPECT_FALSE(target.TakeRemounted());
    EXPECT_EQ(target.AvailableSpace(), 0);
    EXPECT_EQ(target.Open(), ESTALE);

    // Another stick there: taken, its space shown, a run may open it.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4194304"), 0) << std::strerror(errno);
    EXPECT_FALSE(target.StillThere());
    EXPECT_TRUE(target.TakeRemounted());
    EXPECT_TRUE(target.StillThere());
    EXPECT_FALSE(target.TakeRemounted());
    EXPECT_GT(target.AvailableSpace(), 0);
    EXPECT_EQ(target.Open(), 0);

    // A held folder stays the run's, whatever is mounted over it.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1048576"), 0);
    EXPECT_FALSE(target.TakeRemounted());
    target.Close();
    EXPECT_TRUE(target.TakeRemounted());
}
