#include "core/copy/uCopyAhead.h"

#include <algorithm>
#include <cerrno>

#include "core/copy/uLeftovers.h"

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
    if (std::find(Devices.begin(), Devices.end(), device) == Devices.end()) Devices.push_back(device);
}

void TNoKernelCopy::Clear() {
    const std::lock_guard<std::mutex> lock(Mutex);
    Devices.clear();
}

std::int64_t MoveSome(int in, int out, std::int64_t want, bool& kernel, bool first, std::vector<char>& buffer) {
    if (kernel) {
        const std::int64_t n = platform::CopyRange(in, out, static_cast<size_t>(want));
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
        const std::int64_t got = MoveSome(in, out, last ? left + 1 : chunk, kernel, done == 0 && size > 0, buffer);
        if (got < 0) return static_cast<int>(-got);
        if (got > left) {
            // Grown since it was measured: no silently short copy either.
            moved(done, size);
            return kSourceChanged;
        }
        if (got == 0) return left == 0 ? 0 : kSourceChanged;  // the end, or shrunk
        moved(done, done + got);
        done += got;
        if (done == size && last) return 0;
    }
}

void TAheadStretch::Run(TLoadPool& pool) {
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
    if (Held->fetch_add(size) + size > Budget) {
        Held->fetch_sub(size);
        return;
    }
    const auto giveBack = [&] {
        Held->fetch_sub(size);
        file.Temp.Discard();
    };
    const platform::TFd in(platform::OpenForRead(file.Source));
    if (in.get() < 0) return giveBack();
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
}
