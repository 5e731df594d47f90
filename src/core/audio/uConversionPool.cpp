#include "core/audio/uConversionPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/audio/uConversionCache.h"
#include "core/platform/FileSystem.h"

std::int64_t TConverted::Read(char* buffer, std::size_t size) {
    if (File.get() >= 0) return platform::ReadSome(File.get(), buffer, size);
    const std::size_t n = std::min(size, Bytes.size() - std::min(Offset, Bytes.size()));
    std::memcpy(buffer, Bytes.data() + Offset, n);
    Offset += n;
    return static_cast<std::int64_t>(n);
}

TConversionPool::TConversionPool(const TConversion& conversion, TConversionCache* cache, int threads, int ahead)
    : Conversion(conversion), Converter(conversion), Cache(cache) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Ahead = static_cast<std::size_t>(ahead > 0 ? ahead : 2 * threads);
    for (int i = 0; i < threads; ++i) Workers.emplace_back([this] { Work(); });
}

TConversionPool::~TConversionPool() {
    Abort();
    for (auto& worker : Workers) worker.join();
}

std::size_t TConversionPool::Add(const std::string& source) {
    std::lock_guard guard(Lock);
    Items.emplace_back().Source = source;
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

void TConversionPool::Work() {
    std::unique_lock guard(Lock);
    for (;;) {
        WorkReady.wait(guard, [this] {
            return Stopping || (NextToStart < Handed + Items.size() && NextToStart < Handed + Ahead) ||
                   (InputClosed && NextToStart >= Handed + Items.size());
        });
        if (Stopping || NextToStart >= Handed + Items.size()) return;
        const std::size_t index = NextToStart++;
        const std::string source = Items[index - Handed].Source;
        guard.unlock();
        TConverted result = ConvertOne(index, source);
        guard.lock();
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

TConverted TConversionPool::ConvertOne(std::size_t index, const std::string& source) {
    TConverted out;
    out.Index = index;
    out.Source = source;
    const std::string key = Cache != nullptr ? TConversionCache::KeyOf(source, Conversion) : std::string();
    if (!key.empty()) {
        if (TCachedFile found = Cache->Find(key, source); found.Ok()) {
            out.Status = TConvertStatus::Done;
            out.FromCache = true;
            out.Size = found.Size;
            out.File = std::move(found.File);
            return out;
        }
    }
    std::string bytes;
    const TConvertResult result = Converter.Convert(source, bytes, [this] { return Stopping.load(); });
    out.Status = result.Status;
    out.Error = result.Error;
    out.Warning = result.Warning;
    if (!result.Ok()) return out;
    out.Size = static_cast<std::int64_t>(bytes.size());
    if (!key.empty()) {
        if (TCachedFile stored = Cache->Store(key, bytes); stored.Ok()) {
            out.File = std::move(stored.File);
            return out;
        }
    }
    out.Bytes = std::move(bytes);  // the cache could not keep it: the writer gets it from memory
    return out;
}
