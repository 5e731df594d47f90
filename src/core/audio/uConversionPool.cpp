#include "core/audio/uConversionPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/audio/uConversionCache.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Text.h"

std::int64_t TConverted::Read(char* buffer, std::size_t size) {
    if (File.get() < 0) return -EBADF;
    return platform::ReadSome(File.get(), buffer, size);
}

TConversionPool::TConversionPool(const TConversion& conversion, TConversionCache* cache, int threads, int ahead,
                                 std::string scratch)
    : Conversion(conversion), Cache(cache), Scratch(std::move(scratch)) {
    if (Scratch.empty()) {
        std::error_code ec;
        Scratch = std::filesystem::temp_directory_path(ec).string();
        if (ec) Scratch = "/tmp";
    }
    if (threads <= 0) threads = platform::ProcessorCount();  // the cores this process may run on
    Ahead = static_cast<std::size_t>(ahead > 0 ? ahead : 2 * threads);
    Slots.resize(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        Workers.emplace_back([this, slot = static_cast<std::size_t>(i)] { Work(slot); });
}

TConversionPool::~TConversionPool() {
    Abort();
    for (auto& worker : Workers) worker.join();
}

std::size_t TConversionPool::Add(const std::string& source, double gainDb) {
    std::lock_guard guard(Lock);
    TItem& item = Items.emplace_back();
    item.Source = source;
    item.GainDb = gainDb;
    ++State.Total;
    WorkReady.notify_one();
    return Handed + Items.size() - 1;
}

void TConversionPool::Add(const std::vector<std::string>& sources) {
    std::lock_guard guard(Lock);
    for (const auto& source : sources) Items.emplace_back().Source = source;
    State.Total += static_cast<int>(sources.size());
    WorkReady.notify_all();
}

void TConversionPool::CloseInput() {
    std::lock_guard guard(Lock);
    InputClosed = true;
    WorkReady.notify_all();
    ResultReady.notify_all();
}

void TConversionPool::Abort() {
    std::lock_guard guard(Lock);
    Stopping = true;
    WorkReady.notify_all();
    ResultReady.notify_all();
}

TConvertProgress TConversionPool::Progress() const {
    std::lock_guard guard(Lock);
    return State;
}

TConvertProgress TConversionPool::WaitForProgress(const std::function<bool(const TConvertProgress&)>& until) {
    std::unique_lock guard(Lock);
    ResultReady.wait(guard, [&] { return Stopping || until(State); });
    return State;
}

std::vector<TConvertingSong> TConversionPool::Converting() const {
    std::vector<TConvertingSong> now;
    {
        std::lock_guard guard(Lock);
        for (const TConvertingSong& song : Slots)
            if (!song.Source.empty()) now.push_back(song);
    }
    std::sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    return now;
}

TConversionPool::TWait TConversionPool::Next(TConverted& out, std::chrono::milliseconds wait) {
    std::unique_lock guard(Lock);
    const auto ready = [this] {
        return Stopping || (!Items.empty() && Items.front().Done) || (InputClosed && Items.empty());
    };
    if (wait == kForever)
        ResultReady.wait(guard, ready);
    else if (!ResultReady.wait_for(guard, wait, ready))
        return TWait::Pending;
    if (Stopping || Items.empty()) return TWait::Finished;
    out = std::move(Items.front().Result);
    Items.pop_front();
    ++Handed;
    WorkReady.notify_all();  // room ahead for one more
    return TWait::Ready;
}

void TConversionPool::Work(std::size_t slot) {
    std::unique_lock guard(Lock);
    for (;;) {
        WorkReady.wait(guard, [this] {
            return Stopping || (NextToStart < Handed + Items.size() && NextToStart < Handed + Ahead) ||
                   (InputClosed && NextToStart >= Handed + Items.size());
        });
        if (Stopping || NextToStart >= Handed + Items.size()) return;
        const std::size_t index = NextToStart++;
        const std::string source = Items[index - Handed].Source;
        const double gainDb = Items[index - Handed].GainDb;
        Slots[slot] = {index, source, 0, 0};
        ++State.Started;
        ResultReady.notify_all();
        guard.unlock();
        TConverted result;
        try {
            result = ConvertOne(index, source, gainDb, slot);
        } catch (const std::bad_alloc&) {
            // One file fails; the others and the run go on.
            result.File.reset();
            result.Status = TConvertStatus::Failed;
            result.Index = index;
            result.Source = source;
            result.Error = txt::ConvertOutOfMemory;
        }
        guard.lock();
        Slots[slot] = {};
        // Handed cannot pass an unfinished file: the item is still there.
        TItem& done = Items[index - Handed];
        if (result.Ok()) {
            ++(result.FromCache ? State.FromCache : State.Converted);
            State.BytesOut += result.Size;
        } else if (result.Status == TConvertStatus::Failed) {
            ++State.Failed;
        }
        ++State.Finished;
        done.Result = std::move(result);
        done.Done = true;
        ResultReady.notify_all();
    }
}

TConverted TConversionPool::ConvertOne(std::size_t index, const std::string& source, double gainDb,
                                       std::size_t slot) {
    TConverted out;
    out.Index = index;
    out.Source = source;
    TConversion conversion = Conversion;
    conversion.GainDb = gainDb;
    const std::string key = Cache != nullptr ? TConversionCache::KeyOf(source, conversion) : std::string();
    if (!key.empty()) {
        if (TCachedFile found = Cache->Find(key, source); found.Ok()) {
            out.Status = TConvertStatus::Done;
            out.FromCache = true;
            out.Size = found.Size;
            out.File = std::move(found.File);
            return out;
        }
    }
    // Streamed to a file on disk, never held whole: in the cache's folder
    // when there is one, so handing it to the cache stays on one file system.
    const std::string folder = Cache != nullptr && !Cache->Folder().empty() && platform::IsDirectory(Cache->Folder())
                                   ? Cache->Folder()
                                   : Scratch;
    const int fd = platform::AnonymousFile(folder);
    if (fd < 0) {
        out.Error = platform::FormatText(txt::ConvertCannotWrite, {std::strerror(-fd)});
        return out;
    }
    platform::TFd file(fd);
    const TConverter converter(conversion);
    const TConvertResult result = converter.Convert(
        source, fd, [this] { return Stopping.load(); },
        [this, slot](std::int64_t decoded, std::int64_t total) {
            std::lock_guard guard(Lock);
            Slots[slot].DecodedUs = decoded;
            Slots[slot].TotalUs = total;
        });
    out.Status = result.Status;
    out.Error = result.Error;
    out.Warning = result.Warning;
    if (!result.Ok()) return out;
    out.Size = result.Size;
    if (!key.empty()) {
        if (TCachedFile stored = Cache->Store(key, fd, result.Size); stored.Ok()) {
            out.File = std::move(stored.File);
            return out;
        }
    }
    // The cache could not keep it: the writer reads the file without a name,
    // from its start (TagLib moved the position it shares).
    if (const int err = platform::SeekTo(fd, 0); err != 0) {
        out.Status = TConvertStatus::Failed;
        out.Error = platform::FormatText(txt::ConvertCannotWrite, {std::strerror(err)});
        return out;
    }
    out.File = std::move(file);
    return out;
}
