#include "core/copy/uEntryOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr TStagingKind kOuter = TStagingKind::Outer;
constexpr TStagingKind kSecond = TStagingKind::Second;
constexpr TStagingKind kPlaceholder = TStagingKind::Placeholder;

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

// Removes the copies a killed run left waiting in the folder `name`, and in
// the folders inside it that held them, then the folders: none of it was
// ever in place. Regular files only; returns how many.
int RemoveWaiting(int folderFd, const std::string& name, bool inner = false) {
    const platform::TFd waiting(platform::OpenFolderAt(folderFd, name.c_str()));
    if (waiting.get() < 0) return 0;
    int removed = 0;
    for (const std::string& entry : Listed(waiting.get())) {
        platform::TFileStat st;
        if (platform::StatAt(waiting.get(), entry, st) != 0) continue;
        if (st.Directory && !inner && IsWaitingName(entry))
            removed += RemoveWaiting(waiting.get(), entry, true);
        else if (st.Regular && platform::UnlinkAt(waiting.get(), entry) == 0)
            ++removed;
    }
    platform::RemoveFolderAt(folderFd, name);
    return removed;
}

}  // namespace

int RestoreStaged(int folderFd, bool targetLocked, int* removed) {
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
        if (st.Directory && IsWaitingName(name)) {
            const int gone = RemoveWaiting(folderFd, name);
            if (removed != nullptr) *removed += gone;
        } else if (st.Directory) {
            restored += RestoreFrom(folderFd, name, noReplaceWorks);
        } else if (st.Regular && st.Size == 0)
            platform::UnlinkAt(folderFd, name);
    }
    return restored;
}

namespace {

// One re-pack under way: the staging folders' names and handles.
struct TRepackRun {
    int FolderFd = -1;
    std::function<void()> Step;
    std::string Outer, Second, Placeholder;
    platform::TFd Out, SecondFd;
    TRepackResult Result;

    void Stepped() const {
        if (Step) Step();
    }
    void Problem(const std::string& what) {
        if (Result.Problem.empty()) Result.Problem = what;
    }
};

// Makes and opens the folder the entries move out into.
bool OpenOuter(TRepackRun& run) {
    if (const int err = platform::MakeFolderAt(run.FolderFd, run.Outer)) {
        run.Result.Problem = Reason(err);
        return false;
    }
    run.Out = platform::TFd(platform::OpenFolderAt(run.FolderFd, run.Outer.c_str()));
    if (run.Out.get() < 0) {
        run.Result.Problem = Reason(-run.Out.get());
        platform::RemoveFolderAt(run.FolderFd, run.Outer);
        return false;
    }
    run.Result.Staging = run.Outer;
    return true;
}

// Everything of `names` out, so the folder has no gap left when it comes
// back; false when one could not go.
bool MoveOut(TRepackRun& run, const std::vector<std::string>& names, std::vector<std::string>& moved) {
    bool allOut = true;
    for (const std::string& name : names) {
        if (name == run.Outer || OthersAtWork(name)) continue;
        const int err = platform::MoveAt(run.FolderFd, name, run.Out.get(), name);
        if (err == 0) {
            moved.push_back(name);
            ++run.Result.Moved;
            run.Stepped();
        } else if (err != ENOENT) {
            allOut = false;
            run.Problem(name + ": " + Reason(err));
        }
    }
    return allOut;
}

// The staging folder into one made now, in the first gap there is (or
// right behind it); the placeholder then fills what is left in front.
bool TuckStagingAway(TRepackRun& run) {
    int err = platform::MakeFolderAt(run.FolderFd, run.Second);
    if (err == 0) {
        run.SecondFd = platform::TFd(platform::OpenFolderAt(run.FolderFd, run.Second.c_str()));
        if (run.SecondFd.get() < 0) err = -run.SecondFd.get();
    }
    if (err == 0) err = platform::MoveAt(run.FolderFd, run.Outer, run.SecondFd.get(), run.Outer);
    if (err == 0) {
        run.Result.Staging = run.Second + "/" + run.Outer;
        run.Stepped();
        const int fd = platform::CreateNewAt(run.FolderFd, run.Placeholder);
        if (fd >= 0)
            platform::TFd closer(fd);
        else
            err = -fd;
    }
    if (err == 0) return true;
    run.Problem(Reason(err));
    return false;
}

// The order they come back in: the others first, then the chosen ones in
// their order.
std::vector<std::string> BackOrder(const std::vector<std::string>& moved, const std::vector<std::string>& ordered) {
    const std::unordered_set<std::string> chosen(ordered.begin(), ordered.end());
    std::vector<std::string> back;
    back.reserve(moved.size());
    for (const std::string& name : moved)
        if (chosen.count(name) == 0) back.push_back(name);
    const std::unordered_set<std::string> wasMoved(moved.begin(), moved.end());
    std::unordered_set<std::string> queued;
    for (const std::string& name : ordered)
        if (wasMoved.count(name) != 0 && queued.insert(name).second) back.push_back(name);
    return back;
}

void MoveBack(TRepackRun& run, const std::vector<std::string>& back) {
    bool noReplaceWorks = true;
    for (const std::string& name : back) {
        const int err = MoveNoReplace(run.Out.get(), run.FolderFd, name, noReplaceWorks);
        if (err == 0)
            run.Stepped();
        else
            run.Result.Stranded.push_back({name, Reason(err)});
    }
}

// The placeholder goes; the staging folders too, unless entries are
// stranded in them.
void CleanUp(TRepackRun& run) {
    platform::UnlinkAt(run.FolderFd, run.Placeholder);
    if (!run.Result.Stranded.empty()) return;
    if (run.SecondFd.get() >= 0 && platform::RemoveFolderAt(run.SecondFd.get(), run.Outer) == 0) {
        platform::RemoveFolderAt(run.FolderFd, run.Second);
    } else {
        platform::RemoveFolderAt(run.FolderFd, run.Outer);
        if (run.SecondFd.get() >= 0) platform::RemoveFolderAt(run.FolderFd, run.Second);
    }
    run.Result.Staging.clear();
}

// Moves `only` (every entry, when null) out into staging and back, the
// others first, then those of `ordered`.
TRepackResult Repack(int folderFd, const std::vector<std::string>& ordered, const std::function<void()>& step,
                     const std::vector<std::string>* only) {
    const long pid = platform::ProcessId();
    TRepackRun run;
    run.FolderFd = folderFd;
    run.Step = step;
    run.Outer = StagingName(pid, kOuter);
    run.Second = StagingName(pid, kSecond);
    run.Placeholder = StagingName(pid, kPlaceholder);
    if (!OpenOuter(run)) return run.Result;
    std::vector<std::string> moved;
    bool allOut = MoveOut(run, only != nullptr ? *only : Listed(folderFd), moved);
    allOut = TuckStagingAway(run) && allOut;
    MoveBack(run, BackOrder(moved, ordered));
    CleanUp(run);
    run.Result.Done = allOut && run.Result.Stranded.empty();
    return std::move(run.Result);
}

// What stays and what moves, from where the entries lie now: from the
// front, every entry not named in `ordered` and every one that comes next in
// it stays, up to the first one out of place. The rest go out and come back,
// the others first. Each free run among those that stay that an entry
// coming back could take is filled first by a placeholder of its size.
struct TTailPlan {
    size_t InOrder = 0;  // entries from the front that lie as they should
    size_t Kept = 0;
    std::vector<std::string> Back;
    std::vector<std::string> Plugs;
};

// A placeholder's name that takes `count` entries, or "" when none can.
std::string PlugName(long pid, size_t index, std::uint32_t count) {
    std::string name = StagingName(pid, kPlaceholder);
    constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    do {
        name += digits[index % 36];
        index /= 36;
    } while (index > 0);
    const size_t least = 15 * (count - 3) + 1;
    if (name.size() < least) name.append(least - name.size(), 'p');
    return ExfatEntryCount(name) == count ? name : std::string();
}

// The placeholders that fill the runs of 3 entries and more (a name takes
// 3 at the least) that begin before `end`, named from `index` on; false when
// a run cannot be filled.
bool PlugsFor(const TFolderSlots& slots, std::uint32_t end, size_t index, std::vector<std::string>& plugs) {
    const long pid = platform::ProcessId();
    for (const auto& run : slots.Free) {
        if (run.Slot >= end) break;
        for (std::uint32_t left = run.Count; left >= 3;) {
            const std::uint32_t size = std::min<std::uint32_t>(left, 19);
            std::string name = PlugName(pid, index + plugs.size(), size);
            if (name.empty()) return false;
            plugs.push_back(std::move(name));
            left -= size;
        }
    }
    return true;
}

TTailPlan PlanTail(const TFolderSlots& slots, const std::vector<std::string>& ordered) {
    const auto& entries = slots.Entries;
    std::unordered_map<std::string, size_t> rank;
    rank.reserve(ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) rank.emplace(ordered[i], i);
    const auto rankOf = [&](const std::string& name) {
        const auto it = rank.find(name);
        return it == rank.end() ? SIZE_MAX : it->second;
    };
    std::vector<size_t> present;
    for (const auto& entry : entries)
        if (const size_t r = rankOf(entry.Name); r != SIZE_MAX) present.push_back(r);
    std::sort(present.begin(), present.end());
    TTailPlan plan;
    for (size_t next = 0; plan.InOrder < entries.size(); ++plan.InOrder) {
        const size_t r = rankOf(entries[plan.InOrder].Name);
        if (r == SIZE_MAX) continue;
        if (r != present[next]) break;
        ++next;
    }
    plan.Kept = plan.InOrder;
    if (plan.Kept == entries.size()) return plan;
    // The free runs among those that stay, filled; where one cannot be, what
    // lies behind it moves too.
    while (plan.Kept > 0) {
        const auto& last = entries[plan.Kept - 1];
        plan.Plugs.clear();
        if (PlugsFor(slots, last.Slot + last.Count, 0, plan.Plugs)) break;
        --plan.Kept;
    }
    if (plan.Kept == 0) plan.Plugs.clear();
    std::vector<const TFolderSlots::TEntry*> chosen;
    for (size_t i = plan.Kept; i < entries.size(); ++i) {
        if (rankOf(entries[i].Name) == SIZE_MAX)
            plan.Back.push_back(entries[i].Name);
        else
            chosen.push_back(&entries[i]);
    }
    std::sort(chosen.begin(), chosen.end(), [&](const auto* a, const auto* b) { return rankOf(a->Name) < rankOf(b->Name); });
    for (const auto* entry : chosen) plan.Back.push_back(entry->Name);
    return plan;
}

// Whether the entries of `ordered` lie in its order.
bool InOrder(const TFolderSlots& slots, const std::vector<std::string>& ordered) {
    return PlanTail(slots, ordered).InOrder == slots.Entries.size();
}

}  // namespace

TRepackResult RepackFolder(int folderFd, const std::vector<std::string>& ordered, const std::function<void()>& step,
                           const TSlotReader& readSlots) {
    TFolderSlots slots;
    if (readSlots && readSlots(slots)) {
        // The volume must show what the folder lists, and nothing of another run.
        std::vector<std::string> listed = Listed(folderFd);
        std::vector<std::string> lying;
        lying.reserve(slots.Entries.size());
        bool usable = true;
        for (const auto& entry : slots.Entries) {
            lying.push_back(entry.Name);
            if (IsStagingName(entry.Name) || OthersAtWork(entry.Name)) usable = false;
        }
        std::sort(listed.begin(), listed.end());
        std::sort(lying.begin(), lying.end());
        if (usable && listed == lying) {
            const TTailPlan plan = PlanTail(slots, ordered);
            if (plan.Kept == slots.Entries.size()) {
                TRepackResult result;
                result.Done = true;
                return result;
            }
            std::vector<std::string> plugs;
            for (const std::string& plug : plan.Plugs) {
                const int fd = platform::CreateNewAt(folderFd, plug);
                if (fd < 0) break;
                platform::TFd closer(fd);
                plugs.push_back(plug);
            }
            TRepackResult result;
            if (plugs.size() == plan.Plugs.size()) result = Repack(folderFd, ordered, step, &plan.Back);
            for (const std::string& plug : plugs) platform::UnlinkAt(folderFd, plug);
            if (!result.Stranded.empty()) return result;
            if (result.Done && readSlots(slots) && InOrder(slots, ordered)) return result;
            const int before = result.Moved;
            result = Repack(folderFd, ordered, step, nullptr);
            result.Moved += before;
            return result;
        }
    }
    return Repack(folderFd, ordered, step, nullptr);
}

void PlugFreeRuns(int folderFd, const TFolderSlots& slots, std::vector<std::string>& plugs) {
    std::vector<std::string> wanted;
    PlugsFor(slots, UINT32_MAX, plugs.size(), wanted);
    for (const std::string& name : wanted) {
        const int fd = platform::CreateNewAt(folderFd, name);
        if (fd < 0) return;
        platform::TFd closer(fd);
        plugs.push_back(name);
    }
}
