#pragma once
// Owning an open file descriptor, and writing all of a buffer to one.
#include <cstddef>

namespace platform {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Whether `fd` is a terminal someone watches.
bool IsTerminal(int fd);

// Owns a file descriptor and closes it when it goes.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : Fd(other.release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return Fd; }
    // Hands the descriptor over; the caller closes it (and sees close's error).
    int release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int Fd;
};

// Writes every byte, going on after interrupts and short writes. Returns 0,
// or the errno of the failure (ENOSPC when the device takes nothing more).
int WriteAll(int fd, const char* data, std::size_t size);

}  // namespace platform
