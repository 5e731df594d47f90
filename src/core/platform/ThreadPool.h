#pragma once
// Threads that run tasks for one owner thread. Whatever the tasks build is
// built on the owner's thread alone, in its own order; the pool only runs
// them. A task runs on whichever thread takes it first: the owner, when it
// needs a task nobody has taken yet, runs it itself, so a pool of one
// thread is the plain sequential run.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class TThreadPool {
public:
    class TTask {
    public:
        virtual ~TTask() = default;
        // Runs once. Long tasks look at `pool.Cancelled()` between items.
        virtual void Run(TThreadPool& pool) = 0;

    private:
        friend class TThreadPool;
        enum class TState : std::uint8_t { Queued, Running, Done };
        TState State = TState::Queued;
    };

    // `threads` counts the owner's thread: 1 starts no thread of its own.
    explicit TThreadPool(int threads);
    // Cancels what is left and waits for every thread.
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    // Tasks handed in last are taken first, so a walk goes depth first and
    // keeps few folders open; `inTurn` queues the task behind the others
    // instead, for work that is taken back in the order it was handed in. A
    // thread is started when none is idle.
    void Submit(std::shared_ptr<TTask> task, bool inTurn = false);
    // Done, or run here if nobody has taken it yet, or waited for. While
    // waiting the poll is asked every few milliseconds; when it (or a task
    // run here) stops the work, the pool is cancelled and false returned.
    bool Await(const std::shared_ptr<TTask>& task);
    bool IsDone(const TTask& task);

    void Cancel();
    // Between a task's items. On the owner's thread (which runs tasks too)
    // this also asks `poll`, so a stop is heard within one item there.
    bool Cancelled() {
        if (CancelFlag.load(std::memory_order_relaxed)) return true;
        if (!Poll || std::this_thread::get_id() != Owner || !Poll()) return false;
        Cancel();
        return true;
    }
    // Set by the owner's thread; true stops the work.
    void SetPoll(std::function<bool()> poll) { Poll = std::move(poll); }

private:
    void Work();
    void RunClaimed(TTask& task);

    const int MaxThreads;
    const std::thread::id Owner = std::this_thread::get_id();
    std::function<bool()> Poll;
    std::mutex Mutex;
    std::condition_variable WorkReady;
    std::condition_variable TaskDone;
    std::deque<std::shared_ptr<TTask>> Stack;  // taken from the back
    std::vector<std::thread> Threads;
    int Idle = 0;
    bool Closing = false;
    std::atomic<bool> CancelFlag{false};
};

}  // namespace platform
