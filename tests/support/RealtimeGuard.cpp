/*
 * Stands in front of the C library's allocation and locking functions, counts the calls and passes
 * them on to the real ones found with dlsym. Counting happens only while a RealtimeGuard has armed
 * the calling thread. The operators new and delete go through the malloc and free defined here, or
 * count for themselves when aligned, so one C++ allocation counts once.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local zelto::test::RealtimeCounts counted;

using MallocFn = void* (*) (size_t);
using CallocFn = void* (*) (size_t, size_t);
using ReallocFn = void* (*) (void*, size_t);
using FreeFn = void (*) (void*);
using LockFn = int (*) (pthread_mutex_t*);
using RwLockFn = int (*) (pthread_rwlock_t*);

MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
FreeFn realFree = nullptr;
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;
RwLockFn realRdLock = nullptr;
RwLockFn realWrLock = nullptr;

// dlsym may allocate while the real functions are being looked up: serve it from here.
alignas (16) char bootstrap[8192];
size_t bootstrapUsed = 0;
// Set while dlsym runs, so that an allocation made by the lookup itself does not start another
// lookup.
bool resolving = false;

bool fromBootstrap (void* p)
{
    return p >= static_cast<void*> (bootstrap) && p < static_cast<void*> (bootstrap + sizeof (bootstrap));
}

// Rounds up to 16 bytes to keep each block aligned: 20 bytes take 32. The memory is zeroed because
// calloc is served from here too. Blocks are never reused, and null is returned once the buffer is
// full.
void* bootstrapAlloc (size_t n)
{
    const size_t rounded = (n + 15) & ~size_t (15);
    if (bootstrapUsed + rounded > sizeof (bootstrap))
        return nullptr;
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    std::memset (p, 0, rounded);
    return p;
}

template <class Fn>
Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

void resolve()
{
    if (realMalloc != nullptr || resolving)
        return;
    resolving = true;
    realCalloc = next<CallocFn> ("calloc");
    realRealloc = next<ReallocFn> ("realloc");
    realFree = next<FreeFn> ("free");
    realLock = next<LockFn> ("pthread_mutex_lock");
    realTryLock = next<LockFn> ("pthread_mutex_trylock");
    realRdLock = next<RwLockFn> ("pthread_rwlock_rdlock");
    realWrLock = next<RwLockFn> ("pthread_rwlock_wrlock");
    // Looked up last, since a non-null realMalloc is what marks the lookup as complete.
    realMalloc = next<MallocFn> ("malloc");
    resolving = false;
}

void countAllocation()
{
    if (armed)
        ++counted.allocations;
}

void countFree (void* p)
{
    if (armed && p != nullptr)
        ++counted.frees;
}

void countLock()
{
    if (armed)
        ++counted.locks;
}

// Does the lookup during static initialisation, so it does not normally fall inside a guarded
// stretch; a call that comes earlier resolves for itself.
struct ResolveAtStart
{
    ResolveAtStart() { resolve(); }
} resolveAtStart;
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    resolve();
    if (realMalloc == nullptr)
        return bootstrapAlloc (n);
    countAllocation();
    return realMalloc (n);
}

void* calloc (size_t count, size_t size)
{
    resolve();
    // realCalloc is filled in before the other lookups are done, so resolving is tested too and
    // the buffer keeps serving until the end.
    if (realCalloc == nullptr || resolving)
        return bootstrapAlloc (count * size);
    countAllocation();
    return realCalloc (count, size);
}

void* realloc (void* p, size_t n)
{
    resolve();
    countAllocation();
    // The real realloc does not know a bootstrap block, so its contents move to a real one; the
    // old block is simply left behind.
    if (fromBootstrap (p))
    {
        void* q = realMalloc (n);
        if (q != nullptr)
            std::memcpy (q, p, n);
        return q;
    }
    return realRealloc (p, n);
}

void free (void* p)
{
    // Bootstrap memory must never reach the real free, which did not allocate it.
    if (p == nullptr || fromBootstrap (p))
        return;
    resolve();
    countFree (p);
    realFree (p);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    resolve();
    countLock();
    return realLock (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    resolve();
    // An attempt counts whether or not it gets the lock.
    countLock();
    return realTryLock (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    resolve();
    countLock();
    return realRdLock (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    resolve();
    countLock();
    return realWrLock (l);
}
}

void* operator new (size_t n)
{
    // malloc may return null for zero bytes, which would look like a failure here, while new must
    // return a valid pointer.
    if (void* p = malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n)
{
    return operator new (n);
}

void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    return malloc (n == 0 ? 1 : n);
}

void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    return malloc (n == 0 ? 1 : n);
}

void* operator new (size_t n, std::align_val_t a)
{
    countAllocation();
    const bool wasArmed = armed;
    armed = false; // counted once
    void* p = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, so smaller ones are raised to
    // it. Its memory can be released with free, as the aligned deletes do.
    const int rc = posix_memalign (&p, std::max (size_t (a), sizeof (void*)), n == 0 ? 1 : n);
    armed = wasArmed;
    if (rc != 0)
        throw std::bad_alloc();
    return p;
}

void* operator new[] (size_t n, std::align_val_t a)
{
    return operator new (n, a);
}

void operator delete (void* p) noexcept
{
    free (p);
}

void operator delete[] (void* p) noexcept
{
    free (p);
}

void operator delete (void* p, size_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, size_t) noexcept
{
    free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    free (p);
}

void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}

void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}

namespace zelto::test
{

// Starts from zero on the thread's single set of counters. Guards must not be nested: an inner one
// would clear the outer one's counts and disarm it on leaving.
RealtimeGuard::RealtimeGuard()
{
    counted = {};
    armed = true;
}

RealtimeGuard::~RealtimeGuard()
{
    armed = false;
}

RealtimeCounts RealtimeGuard::counts() const
{
    // Returns a copy and leaves the guard armed, so it can be read in the middle of a stretch.
    return counted;
}

} // namespace zelto::test
