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
