// A FUSE file system that shows a folder as it is, but answers every stat
// a millisecond late: a network share or a slow stick, for bench_load_slowfs.
//   slowfs SOURCE MOUNTPOINT [fuse options]
// Requests are served on many threads, as a real server would.
#define FUSE_USE_VERSION 26
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string source;
constexpr auto kStatDelay = std::chrono::milliseconds(1);

std::string Real(const char* path) { return source + path; }

int SlowGetattr(const char* path, struct stat* st) {
    std::this_thread::sleep_for(kStatDelay);
    return ::lstat(Real(path).c_str(), st) == 0 ? 0 : -errno;
}

int PassReadlink(const char* path, char* buffer, size_t size) {
    const ssize_t n = ::readlink(Real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int PassReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*) {
    DIR* dir = ::opendir(Real(path).c_str());
    if (dir == nullptr) return -errno;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0) != 0) break;
    }
    ::closedir(dir);
    return 0;
}

int PassOpen(const char* path, fuse_file_info* info) {
    const int fd = ::open(Real(path).c_str(), info->flags);
    if (fd < 0) return -errno;
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int PassRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    const ssize_t n = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int PassRelease(const char*, fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

int PassOpendir(const char* path, fuse_file_info*) {
    return ::access(Real(path).c_str(), R_OK) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    source = argv[1];
    fuse_operations ops{};
    ops.getattr = SlowGetattr;
    ops.readlink = PassReadlink;
    ops.readdir = PassReaddir;
    ops.open = PassOpen;
    ops.read = PassRead;
    ops.release = PassRelease;
    ops.opendir = PassOpendir;
    // fuse_main takes the mount point and the options; the source is ours.
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &ops, nullptr);
}
