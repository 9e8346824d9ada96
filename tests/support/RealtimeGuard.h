#pragma once

// Counts heap allocations, frees and mutex locks made on the current thread while armed.
// Linking RealtimeGuard.cpp into a test executable replaces malloc/calloc/realloc/free, every
// operator new/delete and pthread_mutex_lock/trylock and pthread_rwlock locks for the whole program;
// only calls on an armed thread are counted.

namespace zelto::test
{

struct RealtimeCounts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    RealtimeCounts counts() const;
};

} // namespace zelto::test
