/*
 * Checks a target folder against a profile's limits and against the target's own record, and hands
 * each finding as a line of text to the caller's callback. The folder tree is walked first, which
 * also stores every folder's listing; the record is checked after that, because its order check
 * reads those listings. Both passes raise one count of findings, and that count decides the
 * result. A target that cannot be opened or listed ends the check before either pass.
 */
#include "core/run/uCheck.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/audio/uProbe.h"
#include "core/copy/uTargetFs.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

std::string Reason(int err) { return std::generic_category().message(err); }

// Holds the state of one check. The profile and the callback are kept by reference, so both must
// outlive the object.
class TChecker {
public:
    TChecker(const std::string& target, const TProfile& profile, const std::function<void(const std::string&)>& say,
             const TTargetFs& fs)
        : Root(platform::WithTrailingSeparator(target)), Profile(profile), Say(say), Fs(fs) {}

    int Findings = 0;

    void Find(const std::string& line) {
        ++Findings;
        Say(line);
    }

    // The folder `rel` ('/' between folders; empty: the target), `depth`
    // levels below the target; its listing in directory order goes to
    // `listings`.
    void Walk(int fd, const std::string& rel, int depth) {
        // A folder that cannot be listed costs one finding and is left without a stored listing;
        // its limits are not checked, and the walk goes on with its siblings.
        platform::TFolderListing listing;
        if (const int err = platform::ListFolder(fd, listing)) {
            Find(platform::FormatText(txt::CheckCannotRead, {Shown(rel), Reason(err)}));
            return;
        }
        const TLayout& layout = Profile.Layout;
        int files = 0;
        int folders = 0;
        // The reference stays good while the recursion below adds further folders: an
        // unordered_map may rehash, but its elements do not move.
        std::vector<std::string>& order = Listings[rel];
        for (const auto& entry : listing.Entries) {
            const std::string name = listing.Name(entry);
            if (name == "." || name == "..") continue;
            // Stored before the filter on hidden names, so the order check sees the whole listing.
            order.push_back(name);
            // Hidden: a run's own dot-files, a system's folders; no player shows them.
            if (name.starts_with('.')) continue;
            const std::string path = rel.empty() ? name : rel + '/' + name;
            // A name passes only if adapting it for the target would leave it unchanged.
            if (AdaptFileName(name, true) != name) Find(platform::FormatText(txt::CheckNameRefused, {Shown(path)}));
            platform::TFileStat st;
            // An entry that cannot be examined counts towards neither limit.
            if (platform::StatAt(fd, name, st) != 0) continue;
            if (st.Directory) {
                ++folders;
                // Stays open during the recursion, so the walk holds one descriptor per level. A
                // failure comes back as a negative errno, hence the sign change below.
                const platform::TFd sub(platform::OpenFolderAt(fd, name.c_str()));
                if (sub.get() < 0)
                    Find(platform::FormatText(txt::CheckCannotRead, {Shown(path), Reason(-sub.get())}));
                else
                    Walk(sub.get(), path, depth + 1);
            } else if (st.Regular && !(rel.empty() && name == kRecordFileName)) {
                // The record in the target's top folder is not counted; a file of the same name
                // deeper down is.
                ++files;
                // Files are probed only for a profile that converts, as this opens a path for each
                // one.
                if (Profile.Converts && !Plays(Profile, ProbeFile(Root + path)))
                    Find(platform::FormatText(txt::CheckNotPlayed, {Profile.Name, Shown(path)}));
            }
        }
        // A limit of 0 switches its check off, and reaching a limit exactly is allowed. The target
        // itself has depth 0, so with a MaxDepth of 1 the folder "A" passes and "A/B" is reported.
        if (layout.SongsPerFolder > 0 && files > layout.SongsPerFolder)
            Find(platform::FormatText(txt::CheckTooManyFiles,
                                      {Shown(rel), std::to_string(files), std::to_string(layout.SongsPerFolder)}));
        if (layout.FoldersPerLevel > 0 && folders > layout.FoldersPerLevel)
            Find(platform::FormatText(txt::CheckTooManyFolders,
                                      {Shown(rel), std::to_string(folders), std::to_string(layout.FoldersPerLevel)}));
        if (layout.MaxDepth > 0 && depth > layout.MaxDepth)
            Find(platform::FormatText(txt::CheckTooDeep,
                                      {Shown(rel), std::to_string(depth), std::to_string(layout.MaxDepth)}));
    }

    // Needs Walk to have run first, since CheckOrder compares against the listings it stored.
    void CheckRecord(int fd) {
        const TRecord record = TTargetRecord(fd, Root).Read();
        if (record.State == TRecordState::Damaged)
            Find(platform::FormatText(txt::CheckRecordDamaged, {Root + kRecordFileName, record.Problem}));
        if (record.State == TRecordState::Unreadable)
            Find(platform::FormatText(txt::CheckRecordUnreadable, {Root + kRecordFileName, record.Problem}));
        if (!record.IsFound()) return;
        std::vector<std::string> present;
        for (const TRecordEntry& entry : record.Entries) {
            const TEntryState state = CheckEntry(fd, entry);
            if (state == TEntryState::Gone)
                Find(platform::FormatText(txt::CheckRecordedMissing, {Root + entry.Name}));
            else if (state == TEntryState::Changed || state == TEntryState::NotAFile)
                Find(platform::FormatText(txt::CheckRecordedChanged, {Root + entry.Name}));
            // A changed entry still has its name in the folder and so keeps its place in the
            // order; names that are gone have no place to compare.
            if (state != TEntryState::Gone && state != TEntryState::NotInFolder) present.push_back(entry.Name);
        }
        if (Fs.EntryOrder) CheckOrder(present);
    }

private:
    std::string Shown(const std::string& rel) const { return rel.empty() ? Root : Root + rel; }

    // In each folder, the record's files and the folders that lead to them
    // lie in the order the record first reaches them.
    void CheckOrder(const std::vector<std::string>& names) {
        // Keeps the folders in the order first reached, so findings come out in record order,
        // which the hash maps would not give.
        std::vector<std::string> folders;
        std::unordered_map<std::string, std::vector<std::string>> wanted;
        std::unordered_map<std::string, std::unordered_set<std::string>> seen;
        for (const std::string& name : names) {
            // Splits a name into one step per level: "A/B/x.mp3" gives "A" in the top folder, "B"
            // in "A", and "x.mp3" in "A/B".
            for (size_t start = 0;;) {
                const size_t slash = name.find('/', start);
                const std::string folder = start == 0 ? std::string() : name.substr(0, start - 1);
                const std::string part =
                    name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                // Has to come before the next line, which creates the folder's key in `wanted`.
                if (wanted.count(folder) == 0) folders.push_back(folder);
                // Only the first sight of a part sets its place, so a folder leading to many
                // recorded files is listed once.
                if (seen[folder].insert(part).second) wanted[folder].push_back(part);
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
        }
        for (const std::string& folder : folders) {
            const std::vector<std::string>& want = wanted[folder];
            const std::unordered_set<std::string>& keep = seen[folder];
            std::vector<std::string> listed;
            // Names the record does not lead to are dropped, so other files lying in between do
            // not disturb the order.
            for (const std::string& name : Listings[folder])
                if (keep.count(name) != 0) listed.push_back(name);
            // Only the first difference in a folder is reported: wanted a, b, c against listed a,
            // c, b names c as found where b was due. If either list ends first, the part they
            // share agrees and nothing is said.
            const auto [w, l] = std::mismatch(want.begin(), want.end(), listed.begin(), listed.end());
            if (w == want.end() || l == listed.end()) continue;
            Find(platform::FormatText(txt::CheckOrderDiffers, {Shown(folder), *l, *w}));
        }
    }

    std::string Root;
    const TProfile& Profile;
    const std::function<void(const std::string&)>& Say;
    TTargetFs Fs;
    // Filled by Walk and keyed by the path below the target, with the empty key for the target
    // itself.
    std::unordered_map<std::string, std::vector<std::string>> Listings;
};

}  // namespace

int CheckTarget(const std::string& target, const TProfile& profile, const std::function<void(const std::string&)>& say,
                const std::string& fileSystemType) {
    const std::string root = platform::WithTrailingSeparator(target);
    const platform::TFd folder = platform::OpenFolder(root);
    // Here the reason is in errno, unlike OpenFolderAt's negative result, and it is read before
    // another call can change it.
    if (folder.get() < 0) {
        say(platform::FormatText(txt::CheckCannotRead, {root, Reason(errno)}));
        return kCheckUnreadable;
    }
    platform::TFolderListing listing;
    // Tried ahead of the walk, which would count the same failure as a finding and so return
    // kCheckFound instead of kCheckUnreadable.
    if (const int err = platform::ListFolder(folder.get(), listing)) {
        say(platform::FormatText(txt::CheckCannotRead, {root, Reason(err)}));
        return kCheckUnreadable;
    }
    // A type given by the caller takes precedence; the platform is asked only when it is empty.
    const TTargetFs fs = ClassifyFileSystem(fileSystemType.empty() ? platform::FileSystemType(root) : fileSystemType);
    TChecker checker(target, profile, say, fs);
    checker.Walk(folder.get(), "", 0);
    checker.CheckRecord(folder.get());
    // Said directly and not through Find, so the total does not count itself.
    say(platform::FormatText(txt::CheckTotal, {root, profile.Name, std::to_string(checker.Findings)}));
    return checker.Findings > 0 ? kCheckFound : kCheckAllWell;
}

int CheckTarget(const std::string& target, const std::string& profileName,
                const std::function<void(const std::string&)>& say) {
    TProfile profile;
    std::string error;
    // An empty name selects the default profile. A profile that fails to load gives the same
    // result as an unreadable target, with the loader's error as the only line.
    if (!LoadProfile(profileName.empty() ? std::string(kDefaultProfile) : profileName, profile, error)) {
        say(error);
        return kCheckUnreadable;
    }
    return CheckTarget(target, profile, say);
}
