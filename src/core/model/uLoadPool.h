#pragma once
// The threads a load stats its files on. The list is built on the loading
// thread alone, in the order the load gives; the pool only runs tasks. A
// task runs on whichever thread takes it first: the loading thread, when it
// needs a task nobody has taken yet, runs it itself, so a pool of one
// thread is the plain sequential load.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TLoadPool {
public:
    class TTask {
    public:
        virtual ~TTask() = default;
        // Runs once. Long tasks look at `pool.Cancelled()` between items.
        virtual void Run(TLoadPool& pool) = 0;

    private:
        friend class TLoadPool;
        enum class TState : std::uint8_t { Queued, Running, Done };
        TState State = TState::Queued;
    };

    // `threads` counts the loading thread: 1 starts no thread of its own.
    explicit TLoadPool(int threads);
    // Cancels what is left and waits for every thread.
    ~TLoadPool();
    TLoadPool(const TLoadPool&) = delete;
    TLoadPool& operator=(const TLoadPool&) = delete;

    // Tasks handed in last are taken first, so a walk goes depth first and
    // keeps few folders open. A thread is started when none is idle.
    void Submit(std::shared_ptr<TTask> task);
    // Done, or run here if nobody has taken it yet, or waited for. While
    // waiting, `onWait` is called every few milliseconds; when it returns
    // true the wait ends, the pool is cancelled and false is returned.
    bool Await(const std::shared_ptr<TTask>& task, const std::function<bool()>& onWait);
    bool IsDone(const TTask& task);

    void Cancel();
    bool Cancelled() const { return CancelFlag.load(std::memory_order_relaxed); }

private:
    void Work();
    void RunClaimed(TTask& task);

    const int MaxThreads;
    std::mutex Mutex;
    std::condition_variable WorkReady;
    std::condition_variable TaskDone;
    std::vector<std::shared_ptr<TTask>> Stack;
    std::vector<std::thread> Threads;
    int Idle = 0;
    bool Closing = false;
    std::atomic<bool> CancelFlag{false};
};
