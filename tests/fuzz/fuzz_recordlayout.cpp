// The target's record of a fill into folders, read from any bytes and looked
// up in a small target that holds folders, a link out of it and a link to a
// file outside: never a crash; a record read writes back to the same, with
// its profile and with '\' between folders; nothing outside the target is
// ever planned for removal or kept on record; and every folder the layouts
// place a song in stays below the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FuzzCheck.h"
#include "core/copy/uLayout.h"
#include "core/copy/uRefresh.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// Every file of the fixture: 3 bytes, modified at this time, so a record
// that names one as recorded (the seeds do) finds it as written.
constexpr std::int64_t kSec = 1000000000;
constexpr std::int64_t kNsec = 500000000;

struct TFixture {
    fs::path Root;
    fs::path Target;
    int Fd = -1;

    TFixture() {
        std::string pattern = (fs::temp_directory_path() / "tf-fuzz-record-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Root = pattern;
        Target = Root / "target";
        for (const char* folder : {"target/01/02", "target/Artist/Album", "outside/01"})
            fs::create_directories(Root / folder);
        for (const char* file : {"target/a.mp3", "target/01/a.mp3", "target/01/02/b.mp3", "target/Artist/Album/c.mp3",
                                 "outside/a.mp3", "outside/01/a.mp3"})
            Put(Root / file);
        fs::create_directory_symlink("../outside", Target / "up");           // a folder out of the target
        fs::create_symlink("../../outside/a.mp3", Target / "01" / "l.mp3");  // a file out of it
        Fd = open(Target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd < 0) std::abort();
    }
    ~TFixture() {
        close(Fd);
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    static void Put(const fs::path& path) {
        std::ofstream(path, std::ios::binary) << "abc";
        const timespec times[2] = {{kSec, kNsec}, {kSec, kNsec}};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
    }
    // The file `name` names, reached inside the target folder and nowhere else.
    bool Inside(const std::string& name) const {
        std::error_code ec;
        const fs::path real = fs::canonical(Target / name, ec);
        if (ec) return false;
        const fs::path base = fs::canonical(Target);
        const auto [end, at] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
        return end == base.end();
    }
};

const TFixture& Fixture() {
    static const TFixture fixture;
    return fixture;
}

bool BelowTarget(const std::string& folder) { return folder.empty() || IsRecordPath(folder); }

void CheckRoundTrips(const TRecord& read) {
    const TRecord again = ParseRecord(FormatRecord(read.Entries, read.Profile));
    FUZZ_CHECK(again.IsFound() && again.Entries == read.Entries && again.Profile == read.Profile);
    for (const TRecordEntry& e : read.Entries)
        if (e.Name.find('\\') != std::string::npos) return;  // such a record is never written with '\'
    const TRecord backslashed = ParseRecord(FormatRecord(read.Entries, read.Profile, true));
    FUZZ_CHECK(backslashed.IsFound() && backslashed.Entries == read.Entries && backslashed.Profile == read.Profile);
}

void CheckLookups(const TRecord& read) {
    const TFixture& f = Fixture();
    const TRemovalPlan plan = PlanRemovals(f.Fd, read, 4096);
    FUZZ_CHECK(plan.Files.size() == read.Entries.size());
    int removing = 0;
    std::unordered_set<std::string> planned;
    for (const TPlannedFile& file : plan.Files) {
        if (file.Verdict != TRemovalVerdict::Remove) continue;
        ++removing;
        FUZZ_CHECK(IsRecordPath(file.Entry.Name) && file.Entry.Name != kRecordFileName);
        FUZZ_CHECK(f.Inside(file.Entry.Name));
        FUZZ_CHECK(planned.insert(file.Entry.Name).second);
    }
    FUZZ_CHECK(removing == plan.RemoveCount);

    const TTargetRecord target(f.Fd, f.Target.string());
    const std::vector<TRecordEntry> kept = target.Kept(read);
    std::unordered_set<std::string> seen;
    for (const TRecordEntry& e : kept) {
        FUZZ_CHECK(planned.count(e.Name) == 1);
        FUZZ_CHECK(seen.insert(e.Name).second);
    }

    // The songs on record come back as sources, with two new ones, placed
    // by each layout that uses folders.
    std::vector<std::string> sources;
    for (const TRecordEntry& e : read.Entries) sources.push_back("/nowhere/" + platform::FileNamePart(e.Name));
    sources.push_back("/nowhere/new one.mp3");
    sources.push_back("/nowhere/new two.mp3");
    for (const bool windowsNames : {false, true}) {
        const TOnTarget there = OnTargetOf(f.Fd, kept, windowsNames);
        for (const TFolderScheme scheme : {TFolderScheme::Numbered, TFolderScheme::ArtistAlbum}) {
            TLayout layout;
            layout.Folders = scheme;
            layout.SongsPerFolder = 2;
            layout.FoldersPerLevel = 2;
            layout.MaxDepth = 3;
            for (const TPlacedFile& placed : PlaceFiles(sources, layout, windowsNames, &there))
                FUZZ_CHECK(BelowTarget(placed.Folder));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;  // past a few hundred entries the lookups only slow the search
    const TRecord read = ParseRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.State != TRecordState::Found) return 0;  // fuzz_record checks the damaged ones
    CheckRoundTrips(read);
    CheckLookups(read);
    return 0;
}
