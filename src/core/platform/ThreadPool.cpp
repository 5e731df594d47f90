#include "core/platform/ThreadPool.h"

#include <chrono>

namespace {
// How often a waiting owner looks up: often enough for a stop to be
// heard at once and a count to move smoothly.
constexpr std::chrono::milliseconds kWaitSlice{10};
}  // namespace

namespace platform {

TThreadPool::TThreadPool(int threads) : MaxThreads(threads < 1 ? 1 : threads) {}

TThreadPool::~TThreadPool() {
    Cancel();
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Closing = true;
    }
    WorkReady.notify_all();
    for (auto& thread : Threads) thread.join();
}

void TThreadPool::Cancel() {
    CancelFlag.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(Mutex);
    Stack.clear();
}

void TThreadPool::Submit(std::shared_ptr<TTask> task, bool inTurn) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Closing || CancelFlag.load(std::memory_order_relaxed)) return;
        if (inTurn)
            Stack.push_front(std::move(task));
        else
            Stack.push_back(std::move(task));
        // The owner's thread counts as one of MaxThreads.
        start = Idle == 0 && static_cast<int>(Threads.size()) + 1 < MaxThreads;
        if (start) Threads.emplace_back([this] { Work(); });
    }
    if (!start) WorkReady.notify_one();
}

void TThreadPool::RunClaimed(TTask& task) {
    task.Run(*this);
    {
        std::lock_guard<std::mutex> lock(Mutex);
        task.State = TTask::TState::Done;
    }
    TaskDone.notify_all();
}

void TThreadPool::Work() {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
        while (Stack.empty() && !Closing) {
            ++Idle;
            WorkReady.wait(lock);
            --Idle;
        }
        if (Closing) return;
        std::shared_ptr<TTask> task = std::move(Stack.back());
        Stack.pop_back();
        // The owner may have run it already.
        if (task->State != TTask::TState::Queued) continue;
        task->State = TTask::TState::Running;
        lock.unlock();
        RunClaimed(*task);
        lock.lock();
    }
}

bool TThreadPool::IsDone(const TTask& task) {
    std::lock_guard<std::mutex> lock(Mutex);
    return task.State == TTask::TState::Done;
}

bool TThreadPool::Await(const std::shared_ptr<TTask>& task) {
    std::unique_lock<std::mutex> lock(Mutex);
    if (task->State == TTask::TState::Queued) {
        // Still in the stack: the worker that pops it later passes it by.
        task->State = TTask::TState::Running;
        lock.unlock();
        RunClaimed(*task);
        return !CancelFlag.load(std::memory_order_relaxed);
    }
    while (task->State != TTask::TState::Done) {
        TaskDone.wait_for(lock, kWaitSlice);
        if (task->State == TTask::TState::Done) break;
        lock.unlock();
        const bool stop = Poll && Poll();
        lock.lock();
        if (stop) {
            lock.unlock();
            Cancel();
            return false;
        }
    }
    return true;
}

}  // namespace platform
