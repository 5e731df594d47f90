#pragma once
// The commits of a temporary file, as a table run in a folder of any file
// system: replacing and not replacing, onto a free name and onto a taken
// one, from each stage of the no-replace chain (the rename that keeps a
// name, the hard link, the look then rename). Whatever is not committed is
// gone once the object is.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "TestSupport.h"
#include "core/copy/uLeftovers.h"

namespace testsupport {

inline void ExpectCommitTable(const std::string& dir) {
    struct Case {
        const char* what;
        bool replacing;
        platform::TNoReplaceSupport support;  // the stages still tried
        bool taken;                           // the name holds "theirs" first
        int result;
        const char* after;  // what the name holds then
    };
    const platform::TNoReplaceSupport all, linkOnly{false, true}, lookOnly{false, false};
    const Case cases[] = {
        {"replacing a file", true, all, true, 0, "ours"},
        {"replacing onto a free name", true, all, false, 0, "ours"},
        {"keeping a taken name", false, all, true, EEXIST, "theirs"},
        {"onto a free name", false, all, false, 0, "ours"},
        {"keeping a taken name by link", false, linkOnly, true, EEXIST, "theirs"},
        {"onto a free name by link", false, linkOnly, false, 0, "ours"},
        {"keeping a taken name by looking", false, lookOnly, true, EEXIST, "theirs"},
        {"onto a free name by looking", false, lookOnly, false, 0, "ours"},
    };
    const platform::TFd folder = platform::OpenFolder(dir);
    ASSERT_GE(folder.get(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir + "/song.mp3");
        if (c.taken) WriteFile(dir + "/song.mp3", "theirs");
        {
            platform::TTempFile temp;
            ASSERT_EQ(temp.CreateAt(folder.get(), kPartPrefix, kPartSuffix), 0);
            EXPECT_TRUE(IsLeftoverName(temp.Name())) << temp.Name();
            ASSERT_EQ(temp.Write("ours"), 0);
            platform::TNoReplaceSupport support = c.support;
            EXPECT_EQ(c.replacing ? temp.CommitReplacing("song.mp3") : temp.CommitNoReplace("song.mp3", support),
                      c.result);
            EXPECT_EQ(temp.Name().empty(), c.result == 0);
        }
        EXPECT_EQ(ReadFile(dir + "/song.mp3"), c.after);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"song.mp3"}) << "the temporary file stayed";
    }
    std::filesystem::remove(dir + "/song.mp3");
}

}  // namespace testsupport
