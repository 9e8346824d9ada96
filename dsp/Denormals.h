#pragma once

// Flush-to-zero and denormals-are-zero for the current thread while in scope; everything that runs
// the engine (processor, renderer, tests, benchmarks) renders with denormals flushed.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zelto
{

class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved_ = _mm_getcsr();
        _mm_setcsr (saved_ | 0x8040u); // FTZ | DAZ
#elif defined(__aarch64__)
        __asm__ __volatile__ ("mrs %0, fpcr" : "=r"(saved_));
        const unsigned long long flushed = saved_ | (1ull << 24);
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (saved_);
#elif defined(__aarch64__)
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(saved_));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__aarch64__)
    unsigned long long saved_ = 0;
#else
    unsigned int saved_ = 0;
#endif
};

} // namespace zelto
