/*
 * Copies small source files into temp files on pool threads and gives each result back when the
 * run reaches that file. Start makes the pool, HandOutUpTo groups files into stretches in list
 * order and queues them, and Take waits for the stretch that holds the wanted index. Through
 * pointers in each stretch the threads share the count of held bytes, the flag for refused unnamed
 * files and the list of devices without kernel copy. A copy that fails here is not reported:
 * Copied stays false. Take has to be called with rising indices.
 */
#include "core/copy/uCopyAhead.h"

#include <algorithm>
#include <cerrno>

#include "core/copy/uCopyPlan.h"
#include "core/copy/uCopyTarget.h"
#include "core/copy/uLayout.h"
#include "core/copy/uLeftovers.h"
#include "core/platform/Paths.h"

namespace {
// The kernel cannot copy between these two files: read and write instead.
bool NoKernelCopyFor(std::int64_t err) {
    return err == -EXDEV || err == -EOPNOTSUPP || err == -ENOSYS || err == -EINVAL;
}
}  // namespace

bool TNoKernelCopy::Has(std::uint64_t device) const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return std::find(Devices.begin(), Devices.end(), device) != Devices.end();
}

void TNoKernelCopy::Add(std::uint64_t device) {
    const std::lock_guard<std::mutex> lock(Mutex);
    // Two threads can both have had a no from Has for one device; searching again under the lock
    // keeps it listed once.
    if (std::find(Devices.begin(), Devices.end(), device) == Devices.end()) Devices.push_back(device);
}

void TNoKernelCopy::Clear() {
    const std::lock_guard<std::mutex> lock(Mutex);
    Devices.clear();
}

std::int64_t MoveSome(int in, int out, std::int64_t want, bool& kernel, bool first, std::vector<char>& buffer) {
    if (kernel) {
        const std::int64_t n = platform::CopyRange(in, out, static_cast<size_t>(want));
        // Zero after the first call is the end of the file. On the first call of a file with bytes
        // it counts as a refusal: nothing has moved, so the buffer starts at the same offsets.
        if (n > 0 || (n == 0 && !first)) return n;
        if (n < 0 && !NoKernelCopyFor(n)) return n;
        kernel = false;
    }
    const auto size = static_cast<size_t>(want);
    if (buffer.size() < size) buffer.resize(size);
    size_t got = 0;
    if (const int err = platform::ReadFull(in, buffer.data(), size, got)) return -err;
    if (got > 0)
        if (const int err = platform::WriteAll(out, buffer.data(), got)) return -err;
    return static_cast<std::int64_t>(got);
}

int CopyWhole(int in, int out, std::int64_t size, std::int64_t chunk, bool& kernel, std::vector<char>& buffer,
              const std::function<void(std::int64_t from, std::int64_t to)>& moved) {
    std::int64_t done = 0;
    for (;;) {
        const std::int64_t left = size - done;
        const bool last = left <= chunk;
        // With size 10 and chunk 4 the calls ask for 4, 4 and 3 bytes; the last gets 2 and the
        // copy is done, while getting 3 shows growth. An empty file asks for 1 byte with `first`
        // false, so its zero is the end and does not turn `kernel` off.
        const std::int64_t got = MoveSome(in, out, last ? left + 1 : chunk, kernel, done == 0 && size > 0, buffer);
        if (got < 0) return static_cast<int>(-got);
        if (got > left) {
            // Grown since it was measured: no silently short copy either.
            moved(done, size);
            // The extra byte is already in `out`, so the caller has to discard the copy.
            return kSourceChanged;
        }
        if (got == 0) return left == 0 ? 0 : kSourceChanged;  // the end, or shrunk
        moved(done, done + got);
        done += got;
        if (done == size && last) return 0;
    }
}

void TAheadStretch::Run(platform::TThreadPool& pool) {
    thread_local std::vector<char> buffer;
    for (TAheadFile& file : Files) {
        if (pool.Cancelled()) return;
        Copy(file, buffer);
    }
}

void TAheadStretch::Copy(TAheadFile& file, std::vector<char>& buffer) {
    file.StatErr = platform::StatPath(file.Source, file.St);
    // Only a regular file is ever opened; what else it is, its turn says.
    if (file.StatErr != 0 || !file.St.Regular || file.St.Size > Limit) return;
    platform::TFileStat there;
    if (!file.LookFirst.empty() && platform::StatAt(FolderFd, file.LookFirst, there) == 0) return;
    const std::int64_t size = file.St.Size;
    // The bytes are claimed before the check, so two threads cannot both take the last of the
    // budget. A refused file gives its claim back, and a smaller one after it may still fit.
    if (Held->fetch_add(size) + size > Budget) {
        Held->fetch_sub(size);
        return;
    }
    // Every failure past the claim leaves through here: Take counts off only files with Copied
    // set, so the bytes of the others would stay held.
    const auto giveBack = [&] {
        Held->fetch_sub(size);
        file.Temp.Discard();
    };
    const platform::TFd in(platform::OpenForRead(file.Source));
    if (in.get() < 0) return giveBack();
    // Not 0, so a named file is made when the unnamed one is not tried or fails. Only the four
    // errors below stop later tries; after another error just this file falls back.
    int made = -1;
    if (Unnamed && !UnnamedRefused->load(std::memory_order_relaxed)) {
        made = file.Temp.CreateUnnamedAt(FolderFd);
        if (made == EOPNOTSUPP || made == EISDIR || made == EINVAL || made == ENOSYS)
            UnnamedRefused->store(true, std::memory_order_relaxed);
    }
    if (made != 0 && file.Temp.CreateAt(PartsFd >= 0 ? PartsFd : FolderFd, kPartPrefix, kPartSuffix) != 0)
        return giveBack();
    bool kernel = !NoKernel->Has(file.St.Id.Device);
    const int end = CopyWhole(in.get(), file.Temp.Fd(), file.St.Size, Chunk, kernel, buffer,
                              [&file](std::int64_t from, std::int64_t to) { file.Moved.push_back(to - from); });
    if (!kernel) NoKernel->Add(file.St.Id.Device);
    if (end != 0 || file.Temp.Close() != 0) return giveBack();
    file.Copied = true;
    if (Told != nullptr && *Told) (*Told)(file.Index);
}

void TCopyAheadScheduler::Start(int threads, const TCopyTarget& target, int chunk, TNoKernelCopy& noKernel,
                                std::function<void(std::size_t index)> told) {
    // Running stretches point at Told, Held and UnnamedRefused, so the old threads must end before
    // these are set anew.
    Stop();
    UnnamedRefused = false;
    if (threads <= 0) return;
    Target = &target;
    Chunk = chunk;
    NoKernel = &noKernel;
    Told = std::move(told);
    Pool = std::make_unique<platform::TThreadPool>(threads + 1);
}

void TCopyAheadScheduler::Stop() {
    // The threads first: nothing is written once the copies made ahead go.
    Pool.reset();
    Ahead.clear();
    Next = 0;
    Names.clear();
    Held = 0;
}

std::shared_ptr<TAheadStretch> TCopyAheadScheduler::NewStretch() {
    auto stretch = std::make_shared<TAheadStretch>();
    stretch->FolderFd = Target->Fd();
    stretch->PartsFd = Target->PartsFd();
    // Copies staged in a folder of their own keep the entry order;
    // elsewhere they are made unnamed, off the folder's lock.
    stretch->Unnamed = !Target->Staged() && !UnnamedRefused;
    stretch->UnnamedRefused = &UnnamedRefused;
    // No file is larger than a chunk, so CopyWhole can finish it in one call.
    stretch->Limit = std::min({kMaxBytes, Target->Fs().MaxFileSize, static_cast<std::int64_t>(Chunk)});
    stretch->Chunk = Chunk;
    stretch->NoKernel = NoKernel;
    stretch->Held = &Held;
    stretch->Budget = kBytes;
    stretch->Told = &Told;
    stretch->Files.reserve(kStretch);
    return stretch;
}

void TCopyAheadScheduler::HandOutUpTo(const std::vector<TPlacedFile>& placed, std::size_t end,
                                      const TCopyPlanner& planner) {
    if (!Pool) return;
    end = std::min(end, placed.size());
    // Whole stretches only, but for the list's last files.
    if (Next + kStretch > end && end < placed.size()) return;
    std::shared_ptr<TAheadStretch> stretch;
    const auto handOver = [&] {
        if (!stretch) return;
        Ahead.push_back(stretch);
        Pool->Submit(std::move(stretch), true);
        stretch.reset();
    };
    const bool windowsNames = Target->Fs().WindowsNames;
    for (; Next < end; ++Next) {
        const TPlacedFile& file = placed[Next];
        // Next moves past a skipped file for good; Take then gives null for it.
        if (file.NoRoom || !planner.MayTake(*file.Source, file.Folder)) continue;
        // One source per name: a later one of the same name waits for its turn.
        std::string name = AdaptFileName(platform::FileNamePart(*file.Source), windowsNames);
        if (!file.Folder.empty()) name = file.Folder + '/' + name;
        if (!Names.insert(NameKey(name, windowsNames)).second) continue;
        if (!stretch) stretch = NewStretch();
        TAheadFile& ahead = stretch->Files.emplace_back();
        ahead.Index = Next;
        ahead.Source = *file.Source;
        if (!file.Folder.empty()) ahead.LookFirst = std::move(name);
        if (stretch->Files.size() == kStretch) handOver();
    }
    handOver();
}

TAheadFile* TCopyAheadScheduler::Take(std::size_t index) {
    if (Ahead.empty()) return nullptr;
    const bool windowsNames = Target->Fs().WindowsNames;
    // A stretch is made only when a file goes into it, so back() has one. The key erased below
    // must be built just as HandOutUpTo built it.
    while (!Ahead.empty() && Ahead.front()->Files.back().Index < index) {
        // Their turns are past: their names keep no later source waiting.
        for (const TAheadFile& f : Ahead.front()->Files)
            Names.erase(NameKey(
                f.LookFirst.empty() ? AdaptFileName(platform::FileNamePart(f.Source), windowsNames) : f.LookFirst,
                windowsNames));
        Ahead.pop_front();
    }
    if (Ahead.empty()) return nullptr;
    TAheadStretch& stretch = *Ahead.front();
    // For a stretch of files 3, 5 and 9, Take(4) finds 5 and gives null without waiting; the
    // stretch stays for 5 and 9.
    const auto file = std::find_if(stretch.Files.begin(), stretch.Files.end(),
                                   [index](const TAheadFile& f) { return f.Index >= index; });
    if (file == stretch.Files.end() || file->Index != index) return nullptr;
    // Run here when no thread has taken it yet.
    if (!stretch.Awaited) Pool->Await(Ahead.front());
    stretch.Awaited = true;
    // Used now or thrown away with its stretch: no longer held either way.
    if (file->Copied) Held -= file->St.Size;
    return &*file;
}
