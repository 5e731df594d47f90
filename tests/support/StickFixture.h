#pragma once
// A target folder ("stick") and a folder beside it ("outside"), both below
// one temporary folder, with helpers to put files there and read them back
// as record entries. The temporary folder follows $TMPDIR, so the record and
// refresh tests run on another file system (an exFAT mount) by pointing
// TMPDIR at it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "LogSupport.h"
#include "TestSupport.h"
#include "core/log/uLog.h"
#include "core/copy/uTargetRecord.h"

namespace testsupport {

class StickFixture {
public:
    StickFixture() {
        std::filesystem::create_directories(stick);
        std::filesystem::create_directories(outside);
    }

    TempDir dir;
    const std::string stick = dir / "stick";
    const std::string outside = dir / "outside";

    std::string OnStick(const std::string& name) const { return stick + "/" + name; }

    // A file on the stick, as a copy would leave it.
    void Put(const std::string& name, const std::string& bytes) const { WriteFile(OnStick(name), bytes); }

    // The entry the record would hold for `path` now (the link itself, not
    // what it points to).
    static TRecordEntry EntryOf(const std::string& name, const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
        return {name, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    }
    // The same, following a link: what a careless refresh would compare.
    static TRecordEntry FollowedEntryOf(const std::string& name, const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
        return {name, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    }

    // Moves a file's modification time by whole seconds (FAT keeps 2 s).
    static void ShiftTime(const std::string& path, long seconds) { SetTime(path, seconds, 0); }
    // Moves it by 10 ms within its second (exFAT keeps 10 ms).
    static void NudgeTime(const std::string& path) { SetTime(path, 0, 10000000); }

private:
    static void SetTime(const std::string& path, long seconds, long nanoseconds) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
        timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec += seconds;
        times[1].tv_nsec = (times[1].tv_nsec + nanoseconds) % 1000000000;
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot set the time of " + path);
    }

public:
    // Writes the record text straight into the stick, as damage or a
    // hand-made record would be.
    void PutRecord(const std::string& text) const { WriteFile(OnStick(kRecordFileName), text); }

    // Names in the stick, sorted.
    std::vector<std::string> Names() const { return testsupport::Names(stick); }

    // Symbolic links are not there on every file system (FAT, exFAT).
    static bool TrySymlink(const std::string& to, const std::string& at) {
        return ::symlink(to.c_str(), at.c_str()) == 0;
    }
};

}  // namespace testsupport
