#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "core/copy/uTargetLock.h"
#include "core/platform/FileSystem.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {
// XDG_RUNTIME_DIR pointed at a folder of the test's own for its life.
class RuntimeDir {
public:
    RuntimeDir() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved_ = old, had_ = true;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RuntimeDir() {
        if (had_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string saved_;
    bool had_ = false;
};

size_t CountEntries(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(TargetLock, OneHolderPerFolderWhateverPathNamesIt) {
    const RuntimeDir runtime;
    TempDir dir;
    fs::create_directories(dir / "stick");
    fs::create_directories(dir / "other");
    fs::create_directory_symlink(dir / "stick", dir / "link");

    TTargetLock first;
    ASSERT_EQ(first.Take(dir / "stick"), TTargetLock::TState::Held) << first.GetReason();
    EXPECT_TRUE(first.IsHeld());
    TTargetLock second;
    EXPECT_EQ(second.Take(dir / "stick/"), TTargetLock::TState::InUse);
    EXPECT_EQ(second.Take(dir / "link"), TTargetLock::TState::InUse);
    EXPECT_FALSE(second.IsHeld());
    TTargetLock other;
    EXPECT_EQ(other.Take(dir / "other"), TTargetLock::TState::Held);

    // The folder itself carries the lock: nothing is written anywhere.
    EXPECT_EQ(CountEntries(dir / "stick"), 0u);
    EXPECT_EQ(CountEntries(runtime.path()), 0u);
    EXPECT_EQ(first.GetLockPath(), "");

    first.Release();
    EXPECT_EQ(second.Take(dir / "link"), TTargetLock::TState::Held);
    second.Release();
    other.Release();
}

// A run holds its target folder open for its whole length and locks it
// through that descriptor: letting go of the lock must not wait for the
// folder to be closed.
TEST(TargetLock, LetsGoWhileTheFolderStaysOpen) {
    TempDir dir;
    const platform::TFd folder = platform::OpenFolder(dir.path());
    ASSERT_GE(folder.get(), 0);
    TTargetLock held;
    ASSERT_EQ(held.Take(folder.get()), TTargetLock::TState::Held) << held.GetReason();
    TTargetLock other;
    EXPECT_EQ(other.Take(dir.path()), TTargetLock::TState::InUse);
    held.Release();
    EXPECT_EQ(other.Take(dir.path()), TTargetLock::TState::Held);
}

// A run from cron (no XDG_RUNTIME_DIR) and one from the user's service (with
// it) meet on one lock, on the folder and in the file kept where the folder
// cannot carry it.
TEST(TargetLock, RunsFromAnyEnvironmentMeet) {
    TempDir dir;
    platform::TFileStat folder;
    ASSERT_EQ(platform::StatPath(dir.path(), folder), 0);
    const struct {
        const char* what;
        std::function<TTargetLock::TState(TTargetLock&)> take;
    } ways[] = {
        {"on the folder", [&](TTargetLock& lock) { return lock.Take(dir.path()); }},
        {"in a file", [&](TTargetLock& lock) { return lock.TakeFile(folder.Id); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        TTargetLock first;
        {
            const RuntimeDir runtime;
            ASSERT_EQ(way.take(first), TTargetLock::TState::Held) << first.GetReason();
        }
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        const std::string restore = saved != nullptr ? saved : "";
        ::unsetenv("XDG_RUNTIME_DIR");
        TTargetLock second;
        EXPECT_EQ(way.take(second), TTargetLock::TState::InUse);
        if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
        const RuntimeDir otherRuntime;
        EXPECT_EQ(way.take(second), TTargetLock::TState::InUse);
    }
}

TEST(TargetLock, ACrashedHolderLeavesNoLock) {
    const RuntimeDir runtime;
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        TTargetLock lock;
        const char ok = lock.Take(dir.path()) == TTargetLock::TState::Held ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, 'y');
    TTargetLock lock;
    EXPECT_EQ(lock.Take(dir.path()), TTargetLock::TState::InUse);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lock.Take(dir.path()), TTargetLock::TState::Held);
}

TEST(TargetLock, NeverFollowsALinkAtTheLockPath) {
    TempDir dir;
    platform::TFileStat folder;
    ASSERT_EQ(platform::StatPath(dir.path(), folder), 0);
    TTargetLock probe;
    ASSERT_EQ(probe.TakeFile(folder.Id), TTargetLock::TState::Held);
    const std::string lockPath = probe.GetLockPath();
    EXPECT_EQ(fs::path(lockPath).parent_path(), fs::path("/tmp"));
    probe.Release();
    EXPECT_FALSE(fs::exists(lockPath)) << "letting go removes the file";
    // Someone put a link where the lock file goes.
    fs::create_symlink(dir / "victim", lockPath);
    TTargetLock lock;
    EXPECT_EQ(lock.TakeFile(folder.Id), TTargetLock::TState::Failed);
    EXPECT_NE(lock.GetReason().find(lockPath), std::string::npos) << lock.GetReason();
    EXPECT_FALSE(fs::exists(dir / "victim"));
    fs::remove(lockPath);
}

TEST(TargetLock, NoFolderNoLock) {
    const RuntimeDir runtime;
    TempDir dir;
    testsupport::WriteFile(dir / "file", "x");
    for (const std::string& target : {std::string(), dir / "missing", dir / "file"}) {
        TTargetLock lock;
        EXPECT_EQ(lock.Take(target), TTargetLock::TState::Failed) << target;
        EXPECT_FALSE(lock.IsHeld());
    }
    EXPECT_EQ(CountEntries(runtime.path()), 0u);
}
