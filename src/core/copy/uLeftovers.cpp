/*
 * Clears up after killed copy runs and re-packs in a target. The removal takes one folder: staged
 * entries go back first, then dot-files whose process is gone are unlinked. The target-wide
 * restore starts at the top folder, reads the record, rebuilds from its entry names a tree of
 * folders with their children in first-seen order, and restores the staging of each folder from
 * the top down. Folders that got something back are then re-packed from the deepest up, if the
 * caller asks for entry order.
 */
#include "core/copy/uLeftovers.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"

int RemoveLeftovers(const std::string& folder) {
    const platform::TFd folderFd = platform::OpenFolder(folder);
    if (folderFd.get() < 0) return 0;
    return RemoveLeftovers(folderFd.get());
}

int RemoveLeftovers(int fd) {
    // A re-pack that was killed left entries in its staging folder; a
    // killed copy run, copies waiting for their names.
    int removed = 0;
    RestoreStaged(fd, false, &removed);
    // What can be read of the folder; one that cannot be read lists nothing.
    platform::TFolderListing listing;
    platform::ListFolder(fd, listing);
    for (const auto& entry : listing.Entries) {
        const char* name = listing.Name(entry);
        long pid = 0;
        // The name test also fills in `pid`, so it has to run before the process lookup.
        if (!IsLeftoverName(name, &pid) || platform::ProcessExists(pid)) continue;
        platform::TFileStat st;
        if (platform::StatAt(fd, name, st) != 0 || !st.Regular) continue;
        if (platform::UnlinkAt(fd, name) == 0) ++removed;
    }
    return removed;
}

TStagingRestored RestoreTargetStaging(int targetFd, bool entryOrder) {
    TStagingRestored done;
    const auto restoreIn = [&](int fd, const std::string& folder) {
        const int back = RestoreStaged(fd, true, &done.Removed);
        // Folders and Counts grow together, so one index gives a folder and its count. A folder
        // nothing came back to is not listed, and so is not re-packed below.
        if (back <= 0) return;
        done.Entries += back;
        done.Folders.push_back(folder);
        done.Counts.push_back(back);
    };
    restoreIn(targetFd, "");
    TRecord record;
    try {
        record = TTargetRecord(targetFd, "").Read();
    } catch (const std::system_error&) {
    }
    // Each folder the record reaches, and its entries in the order the
    // record first reaches them: the order the re-pack was making.
    std::vector<std::string> folders{""};
    std::unordered_map<std::string, std::vector<std::string>> children;
    std::unordered_map<std::string, std::unordered_set<std::string>> seen;
    if (record.IsFound())
        for (const TRecordEntry& entry : record.Entries) {
            // No re-pack went deeper than a walk of the target goes.
            if (!IsRecordPath(entry.Name) ||
                std::count(entry.Name.begin(), entry.Name.end(), '/') > kMaxTargetDepth)
                continue;
            // Takes the path apart level by level. "A/B/x.mp3" puts "A" under "", then "B" under
            // "A", then "x.mp3" under "A/B", and lists the folders "A" and "A/B" in that order, so
            // a parent is listed before what lies in it.
            for (std::size_t start = 0;;) {
                const std::size_t slash = entry.Name.find('/', start);
                const std::string folder = start == 0 ? std::string() : entry.Name.substr(0, start - 1);
                const std::string part = entry.Name.substr(start, slash == std::string::npos ? slash : slash - start);
                if (seen[folder].insert(part).second) children[folder].push_back(part);
                if (slash == std::string::npos) break;
                const std::string below = entry.Name.substr(0, slash);
                // The empty entry marks the folder as listed, so a second song in it does not list
                // it again.
                if (children.count(below) == 0) {
                    children[below];
                    folders.push_back(below);
                }
                start = slash + 1;
            }
        }
    // Top down: a folder may itself come back out of its parent's staging.
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const platform::TFd sub(platform::OpenFolderBeneath(targetFd, folder));
        if (sub.get() >= 0) restoreIn(sub.get(), folder);
    }
    if (!entryOrder || done.Folders.empty()) return done;
    std::vector<std::string> again = done.Folders;
    // The depth of "" is 0, of "A" 1 and of "A/B" 2; folders of equal depth come in no set order.
    std::sort(again.begin(), again.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& f) { return f.empty() ? 0 : 1 + std::count(f.begin(), f.end(), '/'); };
        return depth(a) > depth(b);
    });
    for (const std::string& folder : again) {
        const platform::TFd sub(platform::OpenFolderBeneath(targetFd, folder));
        if (sub.get() < 0) {
            // A failed open gives the negated error number, hence the sign change.
            done.Problems.push_back({folder, std::generic_category().message(-sub.get())});
            continue;
        }
        const TRepackResult repack = RepackFolder(sub.get(), children[folder]);
        if (!repack.Done)
            done.Problems.push_back(
                {folder, repack.Problem.empty() && !repack.Stranded.empty()
                             ? repack.Stranded.front().Name + ": " + repack.Stranded.front().Reason
                             : repack.Problem});
    }
    return done;
}
