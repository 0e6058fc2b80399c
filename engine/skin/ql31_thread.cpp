// Worker pool: four workers take items from one shared counter under the pool's lock; the caller
// waits on a condition until every worker is idle again.
#include "ql31_thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <new>

#include "ql31_memory.h"
#include "vql.h"

namespace pexlin_skin {

struct QL31_LOCK {
    MMemMgr mgr;
    pthread_mutex_t mutex;
};

struct QL31_EVENT {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Set by a signal and cleared by the wait that takes it. It is a flag, not a count: two
    // signals before one wait release it once.
    int32_t signalled;
};

// ThreadMain reads fn and argument from this record, so it has to live until the thread is joined.
struct QL31_THREAD {
    pthread_t thread;
    QL31ThreadFn fn;
    void* argument;
};

namespace {

constexpr int32_t kWorkers = 4;

// Slot states.
enum : int32_t { kNew = 8, kRunning = 1, kIdle = 2, kPosted = 4, kEnded = 16 };

}  // namespace

struct QL31_POOL_SLOT {
    // Goes kNew, kRunning, kIdle while starting, then kPosted and back to kIdle for each run.
    // Written as kNew again it means quit, which the worker answers with kEnded.
    int32_t state;  // guarded by the pool's lock
    QL31_EVENT* event;
    int32_t index;
    QL31_THREAD* thread;
    QL31_POOL* pool;
};

struct QL31_POOL {
    QL31_POOL_SLOT* slots;
    int32_t slotCount;
    MMemMgr mgr;
    QL31_LOCK* lock;
    pthread_cond_t changed;  // a slot's state changed; waited on with the lock held
    bool changedReady;
    // The current run, written under the lock before its slots are posted.
    const QL31WorkFn* functions;
    // Step through functions per item: 0 gives all items functions[0], 1 gives item i
    // functions[i].
    int32_t stride;
    void* const* arguments;
    int32_t itemCount;
    // Lowest item not yet handed out. It is read and advanced under the lock, so no item goes to
    // two workers.
    int32_t nextItem;
};

int32_t QL31Thread_GetCounts() { return kWorkers; }

// Lock primitives.
int32_t QL31MLockInit(MMemMgr mgr, QL31_LOCK** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    void* mem = QL31JMemAlloc(mgr, static_cast<int32_t>(sizeof(QL31_LOCK)));
    if (mem == nullptr) return VQL_ERR_NOMEM;
    QL31_LOCK* lock = new (mem) QL31_LOCK;
    lock->mgr = mgr;
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        QL31JMemFree(mgr, mem);
        return kQL31PoolError;
    }
    *out = lock;
    return VQL_OK;
}

int32_t QL31MLock(QL31_LOCK* lock) {
    if (lock == nullptr) return kQL31PoolError;
    return pthread_mutex_lock(&lock->mutex) == 0 ? VQL_OK : kQL31PoolError;
}

int32_t QL31MUnLock(QL31_LOCK* lock) {
    if (lock == nullptr) return kQL31PoolError;
    return pthread_mutex_unlock(&lock->mutex) == 0 ? VQL_OK : kQL31PoolError;
}

void QL31MLockDestroy(QL31_LOCK* lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(&lock->mutex);
    QL31JMemFree(lock->mgr, lock);
}

// Events: a flag under a mutex, so that a signal sent before the wait is not lost.
QL31_EVENT* QL31MEventCreate(MMemMgr mgr) {
    // The condition holds 64-bit words: an 8-aligned block (pool blocks are 4-aligned on ARMv7).
    void* mem = MMemAllocAligned8(mgr, sizeof(QL31_EVENT));
    if (mem == nullptr) return nullptr;
    QL31_EVENT* event = new (mem) QL31_EVENT;
    event->signalled = 0;
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
        MMemFreeAligned8(mgr, mem);
        return nullptr;
    }
    if (pthread_cond_init(&event->cond, nullptr) != 0) {
        pthread_mutex_destroy(&event->mutex);
        MMemFreeAligned8(mgr, mem);
        return nullptr;
    }
    return event;
}

int32_t QL31MEventDestroy(MMemMgr mgr, QL31_EVENT* event) {
    if (event == nullptr) return VQL_ERR_NULL;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    MMemFreeAligned8(mgr, event);
    return VQL_OK;
}

int32_t QL31MEventSignal(QL31_EVENT* event) {
    if (event == nullptr) return VQL_ERR_NULL;
    if (pthread_mutex_lock(&event->mutex) != 0) return kQL31PoolError;
    event->signalled = 1;
    const int rc = pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return rc == 0 ? VQL_OK : kQL31PoolError;
}

int32_t QL31MEventWait(QL31_EVENT* event, int32_t timeout) {
    if (event == nullptr) return VQL_ERR_NULL;
    if (pthread_mutex_lock(&event->mutex) != 0) return kQL31PoolError;
    int32_t res = VQL_OK;
    if (timeout == -1) {
        // The flag is tested again after each wake-up because a condition wait can return without
        // a signal.
        while (event->signalled == 0) {
            if (pthread_cond_wait(&event->cond, &event->mutex) != 0) {
                res = kQL31PoolError;
                break;
            }
        }
    }
    event->signalled = 0;
    if (pthread_mutex_unlock(&event->mutex) != 0) res = kQL31PoolError;
    return res;
}

// Threads.
namespace {

void* ThreadMain(void* argument) {
    QL31_THREAD* t = static_cast<QL31_THREAD*>(argument);
    t->fn(t->argument);
    return nullptr;
}

}  // namespace

QL31_THREAD* QL31MThreadCreate(QL31ThreadFn fn, void* argument) {
    if (fn == nullptr) return nullptr;
    void* mem = MMemAlloc(nullptr, sizeof(QL31_THREAD));
    if (mem == nullptr) return nullptr;
    QL31_THREAD* t = new (mem) QL31_THREAD;
    // Both fields are set before pthread_create, as the new thread may read them at once.
    t->fn = fn;
    t->argument = argument;
    if (pthread_create(&t->thread, nullptr, ThreadMain, t) != 0) {
        MMemFree(nullptr, mem);
        return nullptr;
    }
    return t;
}

int32_t QL31MThreadExit(QL31_THREAD* thread) {
    if (thread == nullptr) return VQL_OK;
    pthread_join(thread->thread, nullptr);
    MMemFree(nullptr, thread);
    return VQL_OK;
}

int32_t QL31MThreadDestory(QL31_THREAD* thread) { return QL31MThreadExit(thread); }

int32_t QL31MSleep(int32_t seconds) {
    if (seconds <= 0) {
        sched_yield();
        return VQL_OK;
    }
    sleep(static_cast<unsigned>(seconds));
    return VQL_OK;
}

// The pool.
namespace {

void SetState(QL31_POOL_SLOT* slot, int32_t state) {  // lock held
    slot->state = state;
    // Broadcast, because several threads can wait on this one condition for different states, and
    // waking just one might pick the wrong one.
    pthread_cond_broadcast(&slot->pool->changed);
}

// Waits, lock held, until every slot's state has one of the bits.
void WaitAll(QL31_POOL* pool, int32_t bits) {
    for (;;) {
        bool all = true;
        for (int32_t j = 0; j < pool->slotCount; ++j) all = all && (pool->slots[j].state & bits) != 0;
        if (all) return;
        pthread_cond_wait(&pool->changed, &pool->lock->mutex);
    }
}

void WorkerRun(void* argument) {
    QL31_POOL_SLOT* slot = static_cast<QL31_POOL_SLOT*>(argument);
    QL31_POOL* pool = slot->pool;
    QL31MLock(pool->lock);
    SetState(slot, kRunning);
    for (;;) {
        // The lock must be free during the wait or no caller could post work. A signal sent
        // between the two calls is kept in the event's flag.
        QL31MUnLock(pool->lock);
        QL31MEventWait(slot->event, -1);
        QL31MLock(pool->lock);
        if (slot->state == kNew) {  // told to quit
            SetState(slot, kEnded);
            QL31MUnLock(pool->lock);
            return;
        }
        if (slot->state != kPosted) continue;
        // Workers take items as they become free: with 6 items, four workers can take 0 to 3, and
        // the next two claims get 4 and 5. A worker that wakes after nextItem has reached
        // itemCount goes straight to idle.
        while (pool->nextItem < pool->itemCount) {
            const int32_t i = pool->nextItem++;
            const QL31WorkFn fn = pool->functions[i * pool->stride];
            void* arg = pool->arguments[i];
            // The function and argument are already in locals, so the call needs no lock and items
            // can run in parallel.
            QL31MUnLock(pool->lock);
            if (fn != nullptr) fn(arg);
            QL31MLock(pool->lock);
        }
        // Reached when no item is left to hand out and this worker's own last item has returned,
        // so all slots idle means the whole run is complete.
        SetState(slot, kIdle);
    }
}

// Tells every started worker to quit and joins it; frees events, slots and the lock.
void StopWorkers(QL31_POOL* pool) {
    if (pool->slots != nullptr) {
        QL31MLock(pool->lock);
        for (int32_t j = 0; j < pool->slotCount; ++j) {
            QL31_POOL_SLOT* slot = &pool->slots[j];
            if (slot->thread == nullptr) continue;
            while ((slot->state & (kIdle | kRunning)) == 0) pthread_cond_wait(&pool->changed, &pool->lock->mutex);
            // The wait above comes first: a kNew written before the worker reports kRunning would
            // be overwritten, the worker would go on waiting for its event, and the join below
            // would not return. The wait also lets a posted run finish.
            slot->state = kNew;
            QL31MEventSignal(slot->event);
        }
        // Workers need the lock to see kNew and end, so it is released before they are joined.
        QL31MUnLock(pool->lock);
        for (int32_t j = 0; j < pool->slotCount; ++j) {
            QL31_POOL_SLOT* slot = &pool->slots[j];
            // Joined before its event is destroyed, since the worker may still be using it. A null
            // thread is accepted.
            QL31MThreadExit(slot->thread);
            slot->thread = nullptr;
            if (slot->event != nullptr) QL31MEventDestroy(pool->mgr, slot->event);
            slot->event = nullptr;
        }
        QL31JMemFree(pool->mgr, pool->slots);
        pool->slots = nullptr;
    }
    pool->slotCount = 0;
    if (pool->changedReady) pthread_cond_destroy(&pool->changed);
    pool->changedReady = false;
    QL31MLockDestroy(pool->lock);
    // A null lock makes QL31Thread_UnInit skip a second stop and Execute return kQL31PoolError.
    pool->lock = nullptr;
}

int32_t ThreadsInit(QL31_POOL* pool, MMemMgr mgr) {
    if (pool == nullptr) return kQL31PoolError;
    pool->mgr = mgr;
    int32_t res = QL31MLockInit(mgr, &pool->lock);
    if (res != VQL_OK) return res;
    if (pthread_cond_init(&pool->changed, nullptr) != 0) {
        StopWorkers(pool);
        return kQL31PoolError;
    }
    pool->changedReady = true;
    const int32_t bytes = static_cast<int32_t>(sizeof(QL31_POOL_SLOT)) * kWorkers;
    pool->slots = static_cast<QL31_POOL_SLOT*>(QL31JMemAlloc(mgr, bytes));
    if (pool->slots == nullptr) {
        StopWorkers(pool);
        return VQL_ERR_NOMEM;
    }
    // slotCount covers all slots before they are filled, so when a start fails midway StopWorkers
    // also meets the later ones and needs their thread and event to be null.
    QL31JMemSet(pool->slots, 0, bytes);
    pool->slotCount = kWorkers;
    for (int32_t j = 0; j < kWorkers; ++j) {
        QL31_POOL_SLOT* slot = &pool->slots[j];
        slot->state = kNew;
        slot->index = j;
        slot->pool = pool;
        slot->event = QL31MEventCreate(mgr);
        if (slot->event == nullptr) {
            StopWorkers(pool);
            return VQL_ERR_NOMEM;
        }
        // State, pool and event must be in place by now, because WorkerRun uses them as soon as it
        // starts.
        slot->thread = QL31MThreadCreate(WorkerRun, slot);
        if (slot->thread == nullptr) {
            StopWorkers(pool);
            return kQL31PoolError;
        }
    }
    QL31MLock(pool->lock);
    WaitAll(pool, kRunning);
    // No broadcast is needed: the workers wait on their events, and no caller has the pool yet.
    for (int32_t j = 0; j < kWorkers; ++j) pool->slots[j].state = kIdle;
    QL31MUnLock(pool->lock);
    return VQL_OK;
}

int32_t Execute(QL31_POOL* pool, const QL31WorkFn* functions, int32_t stride, void* const* arguments,
                int32_t count) {
    if (pool == nullptr) return VQL_OK;
    if (pool->slots == nullptr || pool->lock == nullptr) return kQL31PoolError;
    // A count of 0 passes even with null tables: the workers wake, find no item and go idle.
    if (count < 0 || (count > 0 && (functions == nullptr || arguments == nullptr))) return VQL_ERR_NULL;
    int32_t res = VQL_OK;
    QL31MLock(pool->lock);
    // A second caller waits here for the run in progress. A work function must not start a run on
    // its own pool: its slot stays kPosted until it returns, so this wait would not end.
    WaitAll(pool, kIdle);
    pool->functions = functions;
    pool->stride = stride;
    pool->arguments = arguments;
    pool->itemCount = count;
    pool->nextItem = 0;
    for (int32_t j = 0; j < pool->slotCount; ++j) {
        pool->slots[j].state = kPosted;
        const int32_t r = QL31MEventSignal(pool->slots[j].event);
        if (r != VQL_OK) res = r;
    }
    WaitAll(pool, kIdle);
    // These arrays belong to the caller and may be gone after the return, so the pool does not
    // keep them.
    pool->functions = nullptr;
    pool->arguments = nullptr;
    pool->itemCount = 0;
    QL31MUnLock(pool->lock);
    return res;
}

}  // namespace

int32_t QL31Thread_Init(MMemMgr mgr, QL31_POOL** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    // The pool's condition holds 64-bit words: an 8-aligned block.
    void* mem = MMemAllocAligned8(mgr, static_cast<uint32_t>(sizeof(QL31_POOL)));
    if (mem == nullptr) return VQL_ERR_NOMEM;
    QL31JMemSet(mem, 0, static_cast<int32_t>(sizeof(QL31_POOL)));
    QL31_POOL* pool = new (mem) QL31_POOL;
    pool->slots = nullptr;
    pool->slotCount = 0;
    pool->lock = nullptr;
    pool->changedReady = false;
    pool->functions = nullptr;
    pool->arguments = nullptr;
    pool->itemCount = pool->nextItem = pool->stride = 0;
    const int32_t res = ThreadsInit(pool, mgr);
    *out = pool;
    return res;
}

void QL31Thread_UnInit(QL31_POOL* pool) {
    if (pool == nullptr) return;
    // The lock is null when the start failed; StopWorkers has then already run or had nothing to
    // undo.
    if (pool->lock != nullptr) StopWorkers(pool);
    MMemFreeAligned8(pool->mgr, pool);
}

int32_t QL31DoWork_Parallel(QL31_POOL* pool, QL31WorkFn fn, void* const* arguments, int32_t count) {
    // The one-entry table can live on the stack because Execute, once it has posted work, returns
    // only after the workers are idle. With stride 0, item 5 looks up entry 5 * 0 = 0.
    const QL31WorkFn table[1] = {fn};
    return Execute(pool, table, 0, arguments, count);
}

int32_t QL31DoWorkEx_Parallel_Common(QL31_POOL* pool, const QL31WorkFn* functions, void* const* arguments,
                                     int32_t count) {
    return Execute(pool, functions, 1, arguments, count);
}

}  // namespace pexlin_skin
