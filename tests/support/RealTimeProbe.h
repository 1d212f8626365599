#pragma once

#include <cstdint>
#include <vector>

/** Counts, per thread, what a real-time thread must never do: allocate from
    the heap, lock a mutex, or call into the kernel to write, wake another
    thread, sleep or yield. It lives in a shared library of its own that the
    test program links before the C library, so that its versions of those C
    library functions come first for the program and for every module the
    program loads (a VST3 bundle among them), whatever JUCE copy calls them.
    Under AddressSanitizer or ThreadSanitizer, which own the heap, allocations
    are counted through the sanitizer's allocation hooks instead. POSIX only. */
namespace RealTimeProbe
{
    struct Figures
    {
        std::int64_t allocations = 0;   // malloc, calloc, realloc and the aligned forms (operator new included)
        std::int64_t locks = 0;         // pthread_mutex_lock and pthread_mutex_trylock
        std::int64_t systemCalls = 0;   // write, send, read, poll, sleep, yield, condition signal and wait

        Figures& operator+= (const Figures& other) noexcept;
    };

    /** Counts the calling thread's calls while it lasts. Scopes do not nest. */
    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope() noexcept;

        /** What the thread did since the scope began. */
        Figures figures() const noexcept;

    private:
        Figures start;
    };

    /** The distinct mutexes that the calling thread has locked inside scopes,
        the first 256 of them; call it outside a scope, as it allocates. */
    std::vector<const void*> mutexesLockedOnThisThread();
}
