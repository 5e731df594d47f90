#pragma once
// Everything that differs per operating system lives behind these few
// functions, so the rest of the program reads the same everywhere.
// Paths and 8-bit texts are kept as the bytes they are.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace platform {

constexpr char kSeparator = '/';

// A path "with a drive" is one that is taken unchanged: absolute.
bool HasDrive(std::string_view path);

// Text after the last separator.
std::string FileNamePart(std::string_view path);

// Up to the last separator, without it; the root stays "/". Empty when the
// path holds no separator.
std::string FolderPart(std::string_view path);

// The extension as the filters see it: from the last '.', provided no
// separator stands after it; ASCII letters lower-cased. Empty otherwise.
std::string LowerExtension(std::string_view path);

// ASCII-only lower-casing, as the extension rules want.
std::string AsciiLower(std::string_view text);

// Ends in exactly one separator added when missing.
std::string WithTrailingSeparator(const std::string& path);

// Makes a relative path absolute against `base` without normalising.
std::string ResolveAgainst(const std::string& base, const std::string& path);

std::string CurrentDir();                    // without trailing separator (root "/")
void SetCurrentDir(const std::string& dir);  // throws std::system_error naming the path

// Folder of the running executable, with a trailing separator.
std::string ExeDir();

// Folder where Trackferry.ini and log.txt live, with a trailing separator:
// beside the executable for a portable copy; the user's configuration folder
// for an installed one. Created when missing. Tests point it elsewhere with
// SetDataDirOverride; an empty text resets.
std::string DataDir();
void SetDataDirOverride(const std::string& dir);

// The rule behind DataDir, without touching the system: `exeDir` with its
// trailing separator, whether it is writable, the folder programs are
// installed to, and the values of XDG_CONFIG_HOME and HOME (nullptr = unset).
std::string ChooseDataDir(const std::string& exeDir, bool exeDirWritable, const std::string& installBinDir,
                          const char* xdgConfigHome, const char* home);

// Where the settings file `fileName` is read and written: beside the
// executable when a portable copy has one there, even in a folder it cannot
// write to; otherwise in DataDir().
std::string SettingsPath(const std::string& fileName);

// The rule behind SettingsPath: `exeDir` and `dataDir` with their trailing
// separators, and whether the file exists beside the executable.
std::string ChooseSettingsDir(const std::string& exeDir, bool fileBesideExe, const std::string& installBinDir,
                              const std::string& dataDir);

// The longest path the system takes, in bytes (its terminating NUL not
// counted).
std::size_t LongestPath();

// How many processors this process may run on; at least 1.
int ProcessorCount();

// stat() based tests, following links.
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);  // anything at all at that name

// Bytes available to an unprivileged user on the volume holding `folder`,
// or -1 when the query fails.
std::int64_t FreeSpace(const std::string& folder);

// Current local time in the locale's long time format.
std::string LongTimeText();

// Bytes / 1024, digit groups of three separated by '.', whatever the locale.
std::string SizeKb(std::int64_t bytes);

// Groups the digits of a signed number with '.'.
std::string GroupThousands(std::int64_t value);

// This process's id, and the user id it runs under.
long ProcessId();
std::uint32_t UserId();
// True while a process of that id runs on this machine, whoever's it is.
bool ProcessExists(long pid);

// The program's one pseudo-random generator.
std::mt19937& Rng();
void SeedRng(std::uint32_t seed);
void SeedRngFromClock();

}  // namespace platform

#include <initializer_list>
namespace platform {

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

// Reads a whole file into `bytes`. Returns 0, or the errno of the failure.
int ReadWhole(const std::string& path, std::string& bytes);

// Fills each "%s" / "%d" of the pattern with the next argument, in order.
// Arguments are inserted as they are; a '%' inside them stays literal.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);
}  // namespace platform
