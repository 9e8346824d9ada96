#pragma once

// Counts heap allocations, frees and mutex locks made on the current thread while armed.
// Linking RealtimeGuard.cpp into a test executable replaces malloc/calloc/realloc/free, every
// operator new/delete and pthread_mutex_lock/trylock and pthread_rwlock locks for the whole program;
// only calls on an armed thread are counted.

#include <ostream>

namespace zelto::test
{

struct RealtimeCounts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;

    bool operator== (const RealtimeCounts& o) const
    {
        return allocations == o.allocations && frees == o.frees && locks == o.locks;
    }
};

inline std::ostream& operator<< (std::ostream& os, const RealtimeCounts& c)
{
    return os << c.allocations << " allocations, " << c.frees << " frees, " << c.locks << " locks";
}

class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    RealtimeCounts counts() const;
};

// What work() does on this thread while a guard is armed.
template <typename Work>
RealtimeCounts countWhile (Work&& work)
{
    RealtimeGuard guard;
    work();
    return guard.counts();
}

} // namespace zelto::test
