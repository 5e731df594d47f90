#include "core/copy/uEntryOrder.h"

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/copy/uLeftovers.h"

namespace {

constexpr std::string_view kStagingPrefix = ".tf-";
constexpr char kOuter = 'o';        // the folder everything moves out into
constexpr char kSecond = 's';       // the one that holds it once all is out
constexpr char kPlaceholder = 'p';  // fills the gap the first one left

// Short enough for one name slot on exFAT (15 units) and FAT (13).
std::string StagingName(long pid, char kind) {
    return std::string(kStagingPrefix) + std::to_string(pid) + "-" + kind;
}

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Moves `name` from one folder into another without replacing what has that
// name there. Where the file system has no such move (FUSE), looks first.
int MoveNoReplace(int from, int to, const std::string& name, bool& noReplaceWorks) {
    if (noReplaceWorks) {
        const int err = platform::MoveNoReplaceAt(from, name, to, name);
        if (!Unsupported(err)) return err;
        noReplaceWorks = false;
    }
    platform::TFileStat st;
    const int err = platform::StatAt(to, name, st);
    if (err == 0) return EEXIST;
    if (err != ENOENT) return err;
    return platform::MoveAt(from, name, to, name);
}

std::string Reason(int err) { return std::generic_category().message(err); }

// Another run's temporary file or staging: left where it is.
bool OthersAtWork(std::string_view name) {
    long pid = 0;
    return (IsLeftoverName(name, &pid) || IsStagingName(name, &pid)) && pid != platform::ProcessId() &&
           platform::ProcessExists(pid);
}

std::vector<std::string> Listed(int folderFd) {
    platform::TFolderListing listing;
    platform::ListFolder(folderFd, listing);
    std::vector<std::string> names;
    names.reserve(listing.Entries.size());
    for (const auto& entry : listing.Entries) {
        const std::string_view name = listing.Name(entry);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// Puts the entries of the staging folder `name` back into `folderFd`, those
// of a staging folder inside it too; removes it once empty.
int RestoreFrom(int folderFd, const std::string& name, bool& noReplaceWorks) {
    const platform::TFd staging(platform::OpenFolderAt(folderFd, name.c_str()));
    if (staging.get() < 0) return 0;
    int restored = 0;
    for (const std::string& entry : Listed(staging.get())) {
        platform::TFileStat st;
        if (IsStagingName(entry) && platform::StatAt(staging.get(), entry, st) == 0 && st.Directory) {
            const platform::TFd inner(platform::OpenFolderAt(staging.get(), entry.c_str()));
            if (inner.get() < 0) continue;
            for (const std::string& innerEntry : Listed(inner.get()))
                if (MoveNoReplace(inner.get(), folderFd, innerEntry, noReplaceWorks) == 0) ++restored;
            platform::RemoveFolderAt(staging.get(), entry);
        } else if (MoveNoReplace(staging.get(), folderFd, entry, noReplaceWorks) == 0) {
            ++restored;
        }
    }
    platform::RemoveFolderAt(folderFd, name);
    return restored;
}

}  // namespace

bool IsStagingName(std::string_view name, long* pid) {
    if (!name.starts_with(kStagingPrefix)) return false;
    name.remove_prefix(kStagingPrefix.size());
    size_t digits = 0;
    long number = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 10)
        number = number * 10 + (name[digits++] - '0');
    if (digits == 0 || name.size() != digits + 2 || name[digits] != '-') return false;
    const char kind = name[digits + 1];
    if (kind != kOuter && kind != kSecond && kind != kPlaceholder) return false;
    if (pid != nullptr) *pid = number;
    return true;
}

int RestoreStaged(int folderFd, bool targetLocked) {
    int restored = 0;
    bool noReplaceWorks = true;
    for (const std::string& name : Listed(folderFd)) {
        long pid = 0;
        if (!IsStagingName(name, &pid)) continue;
        // One of ours that went wrong earlier in this process, or one whose
        // run is over.
        if (!targetLocked && pid != platform::ProcessId() && platform::ProcessExists(pid)) continue;
        platform::TFileStat st;
        if (platform::StatAt(folderFd, name, st) != 0) continue;
        if (st.Directory)
            restored += RestoreFrom(folderFd, name, noReplaceWorks);
        else if (st.Regular && st.Size == 0)
            platform::UnlinkAt(folderFd, name);
    }
    return restored;
}

TRepackResult RepackFolder(int folderFd, const std::vector<std::string>& ordered, const std::function<void()>& step) {
    TRepackResult result;
    const auto stepped = [&] {
        if (step) step();
    };
    const long pid = platform::ProcessId();
    const std::string outer = StagingName(pid, kOuter);
    const std::string second = StagingName(pid, kSecond);
    const std::string placeholder = StagingName(pid, kPlaceholder);

    if (const int err = platform::MakeFolderAt(folderFd, outer)) {
        result.Problem = Reason(err);
        return result;
    }
    const platform::TFd out(platform::OpenFolderAt(folderFd, outer.c_str()));
    if (out.get() < 0) {
        result.Problem = Reason(-out.get());
        platform::RemoveFolderAt(folderFd, outer);
        return result;
    }
    result.Staging = outer;

    // Everything out, so the folder has no gap left when it comes back.
    std::vector<std::string> moved;
    bool allOut = true;
    for (const std::string& name : Listed(folderFd)) {
        if (name == outer || OthersAtWork(name)) continue;
        const int err = platform::MoveAt(folderFd, name, out.get(), name);
        if (err == 0) {
            moved.push_back(name);
            stepped();
        } else if (err != ENOENT) {
            allOut = false;
            if (result.Problem.empty()) result.Problem = name + ": " + Reason(err);
        }
    }

    // The staging folder into one made now, in the first gap there is (or
    // right behind it); the placeholder then fills what is left in front.
    int err = platform::MakeFolderAt(folderFd, second);
    platform::TFd secondFd;
    if (err == 0) {
        secondFd = platform::TFd(platform::OpenFolderAt(folderFd, second.c_str()));
        if (secondFd.get() < 0) err = -secondFd.get();
    }
    if (err == 0) err = platform::MoveAt(folderFd, outer, secondFd.get(), outer);
    if (err == 0) {
        result.Staging = second + "/" + outer;
        stepped();
        const int fd = platform::CreateNewAt(folderFd, placeholder);
        if (fd >= 0) {
            platform::TFd closer(fd);
        } else {
            err = -fd;
        }
    }
    if (err != 0) {
        allOut = false;
        if (result.Problem.empty()) result.Problem = Reason(err);
    }

    // Back in: the others first, then the chosen ones in their order.
    std::unordered_set<std::string> chosen(ordered.begin(), ordered.end());
    std::vector<std::string> back;
    back.reserve(moved.size());
    for (const std::string& name : moved)
        if (chosen.count(name) == 0) back.push_back(name);
    std::unordered_set<std::string> wasMoved(moved.begin(), moved.end());
    std::unordered_set<std::string> queued;
    for (const std::string& name : ordered)
        if (wasMoved.count(name) != 0 && queued.insert(name).second) back.push_back(name);
    bool noReplaceWorks = true;
    for (const std::string& name : back) {
        const int moveErr = MoveNoReplace(out.get(), folderFd, name, noReplaceWorks);
        if (moveErr == 0) {
            stepped();
            continue;
        }
        result.Stranded.push_back({name, Reason(moveErr)});
    }

    platform::UnlinkAt(folderFd, placeholder);
    if (result.Stranded.empty()) {
        if (secondFd.get() >= 0 && platform::RemoveFolderAt(secondFd.get(), outer) == 0) {
            platform::RemoveFolderAt(folderFd, second);
        } else {
            platform::RemoveFolderAt(folderFd, outer);
            if (secondFd.get() >= 0) platform::RemoveFolderAt(folderFd, second);
        }
        result.Staging.clear();
    }
    result.Done = allOut && result.Stranded.empty();
    return result;
}
