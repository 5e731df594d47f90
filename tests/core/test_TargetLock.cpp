#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "core/copy/uTargetLock.h"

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

    // The lock lives outside the target: the stick gets nothing.
    EXPECT_EQ(CountEntries(dir / "stick"), 0u);
    EXPECT_EQ(fs::path(first.GetLockPath()).parent_path(), fs::path(runtime.path()));

    first.Release();
    EXPECT_EQ(second.Take(dir / "link"), TTargetLock::TState::Held);
    // Letting go removes the lock files.
    second.Release();
    other.Release();
    EXPECT_EQ(CountEntries(runtime.path()), 0u);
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
    const RuntimeDir runtime;
    TempDir dir;
    TTargetLock probe;
    ASSERT_EQ(probe.Take(dir.path()), TTargetLock::TState::Held);
    const std::string lockPath = probe.GetLockPath();
    probe.Release();
    fs::remove(lockPath);
    // Someone put a link where the lock file goes.
    fs::create_symlink(dir / "victim", lockPath);
    TTargetLock lock;
    EXPECT_EQ(lock.Take(dir.path()), TTargetLock::TState::Failed);
    EXPECT_NE(lock.GetReason().find(lockPath), std::string::npos) << lock.GetReason();
    EXPECT_FALSE(fs::exists(dir / "victim"));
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

TEST(TargetLock, LockFolderIsTheRuntimeFolderOrTmp) {
    TempDir dir;
    EXPECT_EQ(TTargetLock::LockFolder(dir.path().c_str()), dir.path() + "/");
    EXPECT_EQ(TTargetLock::LockFolder(nullptr), "/tmp/");
    EXPECT_EQ(TTargetLock::LockFolder(""), "/tmp/");
    EXPECT_EQ(TTargetLock::LockFolder("relative"), "/tmp/");
    EXPECT_EQ(TTargetLock::LockFolder((dir / "missing").c_str()), "/tmp/");
}
