#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "TempFileTable.h"
#include "TestSupport.h"
#include "core/copy/uLeftovers.h"

namespace fs = std::filesystem;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(TempFile, CommitsReplaceOrKeepTheNameAndLeaveNoTemporaryFile) {
    TempDir dir;
    testsupport::ExpectCommitTable(dir.path());
}

// Whatever a link at the name leads to, it counts as the name taken: the
// link stays and nothing is written through it, whichever stage decides.
TEST(TempFile, NoReplaceCommitDoesNotFollowALinkAtTheName) {
    TempDir dir;
    const std::string target = dir / "target";
    fs::create_directories(target);
    WriteFile(dir / "outside.mp3", "theirs");
    const platform::TFd folder = platform::OpenFolder(target);
    for (const char* leadsTo : {"../outside.mp3", "../nothing.mp3"}) {
        for (const platform::TNoReplaceSupport start :
             {platform::TNoReplaceSupport{}, platform::TNoReplaceSupport{false, true},
              platform::TNoReplaceSupport{false, false}}) {
            SCOPED_TRACE(std::string(leadsTo) + (start.Rename ? " rename" : start.Link ? " link" : " look"));
            fs::create_symlink(leadsTo, target + "/song.mp3");
            {
                platform::TTempFile temp;
                ASSERT_EQ(temp.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
                ASSERT_EQ(temp.Write("ours"), 0);
                platform::TNoReplaceSupport support = start;
                EXPECT_EQ(temp.CommitNoReplace("song.mp3", support), EEXIST);
            }
            EXPECT_TRUE(fs::is_symlink(target + "/song.mp3"));
            EXPECT_EQ(fs::read_symlink(target + "/song.mp3"), leadsTo);
            EXPECT_EQ(Names(target), std::vector<std::string>{"song.mp3"});
            fs::remove(target + "/song.mp3");
        }
    }
    EXPECT_EQ(ReadFile(dir / "outside.mp3"), "theirs");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"outside.mp3", "target"}));
}

TEST(TempFile, AnUncommittedFileGoesWithItsLastOwner) {
    TempDir dir;
    const platform::TFd folder = platform::OpenFolder(dir.path());
    fs::create_directories(dir / "song.mp3");  // a folder: no file can be renamed over it
    const struct {
        const char* what;
        void (*act)(platform::TTempFile&);
    } cases[] = {
        {"still open", [](platform::TTempFile&) {}},
        {"closed", [](platform::TTempFile& t) { EXPECT_EQ(t.Close(), 0); }},
        {"commit failed", [](platform::TTempFile& t) { EXPECT_NE(t.CommitReplacing("song.mp3"), 0); }},
        {"discarded", [](platform::TTempFile& t) { t.Discard(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            platform::TTempFile temp;
            ASSERT_EQ(temp.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
            ASSERT_EQ(temp.Write("half a song"), 0);
            c.act(temp);
        }
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"song.mp3"});
    }

    // Moved along (as a copy waits in its batch), the file stays until its
    // new owner goes.
    platform::TTempFile later;
    {
        platform::TTempFile first;
        ASSERT_EQ(first.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
        later = std::move(first);
    }
    ASSERT_FALSE(later.Name().empty());
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{later.Name(), "song.mp3"}));
    later = platform::TTempFile();
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"song.mp3"});
}

// A commit by hard link whose temporary name cannot be removed after (a
// folder that only grows) still gives the file its name, and says what was
// left for the caller's log.
TEST(TempFile, AHardLinkCommitSaysWhichNameItLeft) {
    TempDir dir;
    const platform::TFd folder = platform::OpenFolder(dir.path());
    platform::TTempFile temp;
    ASSERT_EQ(temp.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
    ASSERT_EQ(temp.Write("ours"), 0);
    const std::string tempName = temp.Name();
    int flags = 0;
    if (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file attributes here";
    const int appendOnly = flags | FS_APPEND_FL;
    if (::ioctl(folder.get(), FS_IOC_SETFLAGS, &appendOnly) != 0)
        GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror(errno);
    platform::TNoReplaceSupport support{false, true};  // no rename that keeps a name
    const int err = temp.CommitNoReplace("song.mp3", support);
    ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(temp.TempNameLeft(), EPERM);
    EXPECT_EQ(temp.LeftName(), tempName);
    EXPECT_EQ(ReadFile(dir / "song.mp3"), "ours");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{tempName, "song.mp3"}));
}

// A file made unnamed shows in no listing until it is committed, and is
// then named only by a link: a taken name, a link at the name or a folder
// there keep what they hold, and whatever is not named is gone with the
// object, moved or not.
TEST(TempFile, AnUnnamedFileIsNamedOnlyWhereTheNameIsFree) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    const platform::TFd folder = platform::OpenFolder(dir.path());
    const platform::TFd sub = platform::OpenFolder(dir / "sub");
    {
        platform::TTempFile probe;
        const int err = probe.CreateUnnamedAt(folder.get());
        if (err == EOPNOTSUPP || err == EISDIR) GTEST_SKIP() << "no unnamed files here";
        ASSERT_EQ(err, 0);
    }
    const struct {
        const char* what;
        void (*before)(const std::string& dir);
        bool intoSub;
        int result;
    } cases[] = {
        {"onto a free name", [](const std::string&) {}, false, 0},
        {"into another folder", [](const std::string&) {}, true, 0},
        {"onto a taken name", [](const std::string& d) { WriteFile(d + "/song.mp3", "theirs"); }, false, EEXIST},
        {"onto a link", [](const std::string& d) { fs::create_symlink("nothing.mp3", d + "/song.mp3"); }, false,
         EEXIST},
        {"onto a folder", [](const std::string& d) { fs::create_directories(d + "/song.mp3"); }, false, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string where = c.intoSub ? dir / "sub" : dir.path();
        c.before(where);
        const std::vector<std::string> before = Names(where);
        {
            platform::TTempFile temp;
            ASSERT_EQ(temp.CreateUnnamedAt(folder.get()), 0);
            EXPECT_TRUE(temp.Unnamed());
            EXPECT_TRUE(temp.Name().empty());
            ASSERT_EQ(temp.Write("ours"), 0);
            ASSERT_EQ(temp.Sync(), 0);
            ASSERT_EQ(temp.Close(), 0);  // still held: closing would lose it
            EXPECT_EQ(Names(where), before);
            platform::TFileStat st;
            ASSERT_EQ(temp.Stat(st), 0);
            EXPECT_EQ(st.Size, 4);
            EXPECT_EQ(temp.CommitReplacing("song.mp3"), EINVAL) << "never over a name";
            platform::TTempFile moved = std::move(temp);
            platform::TNoReplaceSupport support;
            EXPECT_EQ(moved.CommitNoReplace("song.mp3", support, c.intoSub ? sub.get() : -1), c.result);
            EXPECT_EQ(moved.Pending(), c.result != 0);
        }
        if (c.result == 0) {
            EXPECT_EQ(ReadFile(where + "/song.mp3"), "ours");
        } else {
            EXPECT_EQ(Names(where), before);
            if (fs::is_regular_file(fs::symlink_status(where + "/song.mp3"))) {
                EXPECT_EQ(ReadFile(where + "/song.mp3"), "theirs");
            }
        }
        fs::remove_all(where + "/song.mp3");
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(Names(dir / "sub").empty());
}
