#include "core/copy/uLeftovers.h"

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/copy/uEntryOrder.h"

namespace {
// Takes a run of decimal digits, not empty, at most `maxDigits` long, off
// the front of `text`.
bool TakeDigits(std::string_view& text, std::string_view& digits, size_t maxDigits) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    digits = text.substr(0, n);
    text.remove_prefix(n);
    return n > 0 && n <= maxDigits;
}
}  // namespace

bool IsLeftoverName(std::string_view name, long* pid) {
    if (name.substr(0, kPartPrefix.size()) != kPartPrefix) return false;
    name.remove_prefix(kPartPrefix.size());
    std::string_view owner;
    std::string_view counter;
    // A process id fits in 10 digits, the 64-bit counter in 20.
    if (!TakeDigits(name, owner, 10) || name.empty() || name.front() != '-') return false;
    name.remove_prefix(1);
    if (!TakeDigits(name, counter, 20) || name != kPartSuffix) return false;
    if (pid != nullptr) {
        *pid = 0;
        for (const char c : owner) *pid = *pid * 10 + (c - '0');
    }
    return true;
}

int RemoveLeftovers(const std::string& folder) {
    const platform::TFd folderFd = platform::OpenFolder(folder);
    if (folderFd.get() < 0) return 0;
    return RemoveLeftovers(folderFd.get());
}

int RemoveLeftovers(int fd) {
    // A re-pack that was killed left entries in its staging folder.
    RestoreStaged(fd);
    // What can be read of the folder; one that cannot be read lists nothing.
    platform::TFolderListing listing;
    platform::ListFolder(fd, listing);
    int removed = 0;
    for (const auto& entry : listing.Entries) {
        const char* name = listing.Name(entry);
        long pid = 0;
        if (!IsLeftoverName(name, &pid) || platform::ProcessExists(pid)) continue;
        platform::TFileStat st;
        if (platform::StatAt(fd, name, st) != 0 || !st.Regular) continue;
        if (platform::UnlinkAt(fd, name) == 0) ++removed;
    }
    return removed;
}
