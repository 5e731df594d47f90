#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/platform/ThreadPool.h"

using platform::TThreadPool;

namespace {

// Notes where it ran; `spin` keeps it running until the pool is cancelled.
struct Task : TThreadPool::TTask {
    explicit Task(std::vector<int>* order = nullptr, int id = 0, bool spin = false)
        : Order(order), Id(id), Spin(spin) {}
    void Run(TThreadPool& pool) override {
        RanOn = std::this_thread::get_id();
        if (Order != nullptr) Order->push_back(Id);
        while (Spin && !pool.Cancelled()) std::this_thread::yield();
        Ran = true;
    }
    std::vector<int>* Order;
    int Id;
    bool Spin;
    std::thread::id RanOn;
    std::atomic<bool> Ran{false};
};

}  // namespace

// A pool of one thread is the plain sequential run: nothing runs until the
// owner waits for it, and then on the owner's thread, in the order waited for.
TEST(ThreadPool, OneThreadRunsEachTaskOnTheOwnerWhenItIsWaitedFor) {
    TThreadPool pool(1);
    std::vector<int> order;
    auto first = std::make_shared<Task>(&order, 1);
    auto second = std::make_shared<Task>(&order, 2);
    pool.Submit(first);
    pool.Submit(second, true);
    EXPECT_FALSE(pool.IsDone(*first));
    EXPECT_TRUE(pool.Await(second));
    EXPECT_TRUE(pool.Await(first));
    EXPECT_TRUE(pool.Await(first)) << "a task done is done";
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(first->RanOn, std::this_thread::get_id());
    EXPECT_TRUE(pool.IsDone(*first) && pool.IsDone(*second));
}

// A stop heard while a task runs ends the wait with false, cancels what is
// left, and the pool takes nothing more; its threads are joined on the way out.
TEST(ThreadPool, AStopHeardWhileWaitingCancelsThePool) {
    auto spinning = std::make_shared<Task>(nullptr, 0, true);
    auto queued = std::make_shared<Task>();
    {
        TThreadPool pool(3);
        pool.SetPoll([] { return true; });
        pool.Submit(spinning);
        EXPECT_FALSE(pool.Await(spinning));
        EXPECT_TRUE(pool.Cancelled());
        pool.Submit(queued);
        EXPECT_FALSE(pool.IsDone(*queued)) << "nothing is taken once cancelled";
    }
    EXPECT_TRUE(spinning->Ran) << "the running task heard the stop";
    EXPECT_FALSE(queued->Ran);
}
