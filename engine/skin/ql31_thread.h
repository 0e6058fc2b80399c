// Worker pool of a skin-retouch context (four workers) and the lock, event and thread primitives
// it is built on.
#ifndef PEXLIN_SKIN_QL31_THREAD_H
#define PEXLIN_SKIN_QL31_THREAD_H

#include <stdint.h>

#include "mmem.h"

namespace pexlin_skin {

// A work function takes one argument; its result is not read.
using QL31WorkFn = int32_t (*)(void* argument);
using QL31ThreadFn = void (*)(void* argument);

struct QL31_LOCK;
struct QL31_EVENT;
struct QL31_THREAD;
struct QL31_POOL;

constexpr int32_t kQL31PoolError = -1;  // a thread, event or lock could not be made

int32_t QL31Thread_GetCounts();  // 4

// *out gets the pool even when starting its workers fails (-1 or -201): release it with UnInit.
// Only an allocation failure of the record itself leaves *out null (-201).
int32_t QL31Thread_Init(MMemMgr mgr, QL31_POOL** out);
// Stops and joins the workers and frees the pool; null does nothing.
void QL31Thread_UnInit(QL31_POOL* pool);
// Runs items 0..count-1 on the workers (item i calls fn(arguments[i])) and returns when all are done.
int32_t QL31DoWork_Parallel(QL31_POOL* pool, QL31WorkFn fn, void* const* arguments, int32_t count);
// As above with item i calling functions[i].
int32_t QL31DoWorkEx_Parallel_Common(QL31_POOL* pool, const QL31WorkFn* functions, void* const* arguments,
                                     int32_t count);

int32_t QL31MLockInit(MMemMgr mgr, QL31_LOCK** out);  // 0, -201
int32_t QL31MLock(QL31_LOCK* lock);                    // 0, -1 for null
int32_t QL31MUnLock(QL31_LOCK* lock);
void QL31MLockDestroy(QL31_LOCK* lock);

QL31_EVENT* QL31MEventCreate(MMemMgr mgr);
int32_t QL31MEventDestroy(MMemMgr mgr, QL31_EVENT* event);  // 0, -2 for null
int32_t QL31MEventSignal(QL31_EVENT* event);                // 0, -1, -2 for null
// Timeout -1 waits until signalled; any other timeout only clears a pending signal. 0, -1, -2.
int32_t QL31MEventWait(QL31_EVENT* event, int32_t timeout);

// Null for a null function or when the thread cannot be started.
QL31_THREAD* QL31MThreadCreate(QL31ThreadFn fn, void* argument);
int32_t QL31MThreadExit(QL31_THREAD* thread);  // joins and frees the handle; 0
int32_t QL31MThreadDestory(QL31_THREAD* thread);
int32_t QL31MSleep(int32_t seconds);  // 0 yields

}  // namespace pexlin_skin

#endif
