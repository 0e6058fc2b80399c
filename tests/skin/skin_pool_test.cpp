// Worker pool and threading primitives; also built under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "arena_pool.h"
#include "ql31_thread.h"
#include "vql.h"

namespace {

using namespace pexlin_skin;

// Record of one work item. The test fills it before a run and reads it after the parallel call
// returns, so the plain fields rely on that call not returning while an item is still running.
// startedAs begins at -1, so an item that never started cannot pass for the one that started
// first.
struct Item {
    int32_t index;
    std::atomic<int32_t>* order;  // shared start counter
    int32_t startedAs;
    int32_t runs;
    std::thread::id thread;
};

// fetch_add returns the value from before the addition, so the first item to start records 0 and
// the counter ends at the number of items started. runs is added to rather than set, so an item
// executed twice shows 2.
int32_t RunItem(void* argument) {
    Item* item = static_cast<Item*>(argument);
    item->startedAs = item->order->fetch_add(1);
    item->runs += 1;
    item->thread = std::this_thread::get_id();
    return 0;
}

// Waits (at most 10 s) until every earlier item of the run has started, then records its start.
// Items handed out in item order always find their predecessors started; a pool that handed a
// later item out first would leave its workers waiting on items nobody holds, and the recorded
// order would differ from the item order.
int32_t RunInItemOrder(void* argument) {
    Item* item = static_cast<Item*>(argument);
    // The deadline turns a wrong hand-out order into a failed comparison instead of a hang. In a
    // correct run item 2 leaves the loop once items 0 and 1 have raised the counter to 2, and
    // RunItem then records 2, its own index.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (item->order->load() < item->index && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return RunItem(argument);
}

// Adds 2 where RunItem adds 1, so the final count tells which of the two functions an item was
// given.
int32_t DoubleRun(void* argument) {
    Item* item = static_cast<Item*>(argument);
    item->runs += 2;
    return 0;
}

class SkinPool : public ::testing::Test {
protected:
    pexlin_test::ArenaPool arena_{1 << 16};
    // A failed ASSERT leaves the test body before its UnInit call, but TearDown still runs, so
    // such a failure can also be reported here as memory not given back.
    void TearDown() override { EXPECT_TRUE(arena_.AllGivenBack()); }
};

TEST_F(SkinPool, RunsOfEverySizeCompleteEachItemOnce) {
    QL31_POOL* pool = nullptr;
    ASSERT_EQ(QL31Thread_Init(arena_.manager(), &pool), 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(QL31Thread_GetCounts(), 4);
    // The counts lie below, at and above the four reported by QL31Thread_GetCounts. A count of 0
    // must also return 0, although the empty argument vector may then hand over a null pointer.
    for (int32_t count : {0, 1, 3, 4, 5, 17, 64}) {
        std::atomic<int32_t> order{0};
        std::vector<Item> items(count);
        // args keeps addresses of elements of items, so items must not grow once these are taken.
        std::vector<void*> args(count);
        for (int32_t i = 0; i < count; ++i) {
            items[i] = {i, &order, -1, 0, {}};
            args[i] = &items[i];
        }
        ASSERT_EQ(QL31DoWork_Parallel(pool, RunInItemOrder, args.data(), count), 0) << count;
        EXPECT_EQ(order.load(), count);
        for (const Item& item : items) {
            EXPECT_EQ(item.runs, 1) << "item " << item.index << " of " << count;
            EXPECT_EQ(item.startedAs, item.index) << "items start in item order, run of " << count;
            // An item that never ran keeps a default thread id, which also differs from the
            // caller's. This check therefore means something only together with the runs check
            // above.
            EXPECT_NE(item.thread, std::this_thread::get_id());  // the caller runs no item
        }
    }
    QL31Thread_UnInit(pool);
}

TEST_F(SkinPool, PerItemFunctionsAndBackToBackRuns) {
    QL31_POOL* pool = nullptr;
    ASSERT_EQ(QL31Thread_Init(arena_.manager(), &pool), 0);
    std::atomic<int32_t> order{0};
    std::vector<Item> items(6);
    std::vector<void*> args(6);
    std::vector<QL31WorkFn> fns(6);
    for (int32_t i = 0; i < 6; ++i) {
        items[i] = {i, &order, -1, 0, {}};
        args[i] = &items[i];
        // Items 1, 3 and 5 get DoubleRun, items 0 and 2 get RunItem, and item 4 has no function at
        // all.
        fns[i] = (i % 2) != 0 ? DoubleRun : (i == 4 ? nullptr : RunItem);
    }
    // The items are not reset between the runs, so the counts add up: 50 x 2 = 100 for odd items,
    // 50 for items 0 and 2. Item 4 stays at 0, and its null function must not make the run fail.
    for (int run = 0; run < 50; ++run) ASSERT_EQ(QL31DoWorkEx_Parallel_Common(pool, fns.data(), args.data(), 6), 0);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(items[i].runs, i == 4 ? 0 : ((i % 2) != 0 ? 100 : 50)) << i;
    EXPECT_EQ(QL31DoWork_Parallel(pool, RunItem, nullptr, 2), VQL_ERR_NULL);
    EXPECT_EQ(QL31DoWork_Parallel(nullptr, RunItem, args.data(), 2), 0);  // no pool: nothing runs
    QL31Thread_UnInit(pool);
}

TEST_F(SkinPool, ItemsRunConcurrently) {
    QL31_POOL* pool = nullptr;
    ASSERT_EQ(QL31Thread_Init(arena_.manager(), &pool), 0);
    // Four items that each wait until all four have started: only four workers finish them.
    struct Barrier {
        std::atomic<int32_t> arrived{0};
    } barrier;
    // The lambda captures nothing, so it converts to the plain function pointer the pool takes;
    // the barrier reaches it through the argument.
    auto meet = [](void* argument) -> int32_t {
        Barrier* b = static_cast<Barrier*>(argument);
        b->arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (b->arrived.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return 0;
    };
    std::vector<void*> args(4, &barrier);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(QL31DoWork_Parallel(pool, meet, args.data(), 4), 0);
    // This limit is what exposes a lack of workers. With three, the first three items would give
    // up after 20 s and still return 0, and the fourth would then bring the counter to 4, so the
    // other checks would pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(barrier.arrived.load(), 4);
    QL31Thread_UnInit(pool);
}

TEST_F(SkinPool, RepeatedInitAndReleaseLeaveNothing) {
    for (int i = 0; i < 100; ++i) {
        QL31_POOL* pool = nullptr;
        ASSERT_EQ(QL31Thread_Init(arena_.manager(), &pool), 0);
        // Odd rounds release a pool that was never given work, even rounds one that has finished
        // an item.
        if (i % 2 == 0) {
            std::atomic<int32_t> order{0};
            Item item = {0, &order, -1, 0, {}};
            void* arg = &item;
            ASSERT_EQ(QL31DoWork_Parallel(pool, RunItem, &arg, 1), 0);
            ASSERT_EQ(item.runs, 1);
        }
        QL31Thread_UnInit(pool);
        ASSERT_TRUE(arena_.AllGivenBack()) << "round " << i;
    }
    QL31Thread_UnInit(nullptr);
}

TEST_F(SkinPool, InitWithoutMemoryGivesBackWhatItTook) {
    for (uint32_t size : {64u, 256u, 512u, 1024u}) {
        pexlin_test::ArenaPool small(size);
        // The pointer starts as a non-null address that is no pool. If a failing init left it
        // untouched, the release below would work on that address.
        QL31_POOL* pool = reinterpret_cast<QL31_POOL*>(&size);
        const int32_t res = QL31Thread_Init(small.manager(), &pool);
        // Either outcome is accepted for a size, so the test does not depend on how much memory a
        // pool needs. A failure must be the out-of-memory code.
        if (res == 0) {
            QL31Thread_UnInit(pool);
        } else {
            EXPECT_EQ(res, VQL_ERR_NOMEM) << size;
            QL31Thread_UnInit(pool);  // the record (or null) is handed out on every path
        }
        EXPECT_TRUE(small.AllGivenBack()) << size;
    }
}

TEST(SkinThreadPrimitives, EventsKeepAnEarlySignal) {
    QL31_EVENT* e = QL31MEventCreate(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(QL31MEventSignal(e), 0);
    EXPECT_EQ(QL31MEventWait(e, -1), 0);  // returns at once: the signal came first
    EXPECT_EQ(QL31MEventSignal(e), 0);
    // The signal has to be used up here, otherwise the waiter thread below would pass straight
    // through and woke would be true too early.
    EXPECT_EQ(QL31MEventWait(e, 0), 0);  // clears without waiting
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        QL31MEventWait(e, -1);
        woke = true;
    });
    // The pause gives the waiter time to reach its wait. If the thread is slow to start, woke is
    // still false, so a loaded machine cannot fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    QL31MEventSignal(e);
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(QL31MEventDestroy(nullptr, e), 0);
    EXPECT_EQ(QL31MEventDestroy(nullptr, nullptr), VQL_ERR_NULL);
    EXPECT_EQ(QL31MEventSignal(nullptr), VQL_ERR_NULL);
    EXPECT_EQ(QL31MEventWait(nullptr, -1), VQL_ERR_NULL);
}

TEST(SkinThreadPrimitives, LocksAndThreads) {
    QL31_LOCK* lock = nullptr;
    ASSERT_EQ(QL31MLockInit(nullptr, &lock), 0);
    EXPECT_EQ(QL31MLock(lock), 0);
    EXPECT_EQ(QL31MUnLock(lock), 0);
    EXPECT_EQ(QL31MLock(nullptr), -1);
    QL31MLockDestroy(lock);
    QL31MLockDestroy(nullptr);
    EXPECT_EQ(QL31MThreadCreate(nullptr, nullptr), nullptr);
    std::atomic<int32_t> ran{0};
    // The thread function captures nothing and gets the counter as its argument. ran must outlive
    // the thread, which holds because the exit call below joins it.
    QL31_THREAD* t = QL31MThreadCreate([](void* a) { static_cast<std::atomic<int32_t>*>(a)->store(7); }, &ran);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(QL31MThreadExit(t), 0);  // joins
    EXPECT_EQ(ran.load(), 7);
    EXPECT_EQ(QL31MThreadDestory(nullptr), 0);
    EXPECT_EQ(QL31MSleep(0), 0);
}

}  // namespace
