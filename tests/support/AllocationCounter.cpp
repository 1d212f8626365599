/*
 * Replaces the plain, array, aligned and nothrow forms of global operator new, and the matching
 * delete forms, with versions that count each allocation on the calling thread and can throw
 * std::bad_alloc at one chosen count. Each allocating form goes through count(), which bumps the
 * thread-local counter and compares it with failingAllocation. FailureScope sets that target
 * relative to the current count and clears it when it ends. Plain blocks come from malloc and go
 * back through free; aligned blocks come from the platform's aligned allocator and go back through
 * alignedFree, so each delete form has to match the new form that made the block.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined (_WIN32)
 #include <malloc.h>
#endif

namespace
{
    // Thread-local, so allocations on other threads neither add to this count nor reach this
    // thread's failure point.
    thread_local std::int64_t allocationCount = 0;
    thread_local std::int64_t failingAllocation = -1;   // the count that fails; -1: none

    void count()
    {
        // The test follows the increment, so the failing allocation is the one whose new count
        // equals failingAllocation; counts start above zero, so -1 never matches.
        if (++allocationCount == failingAllocation)
            throw std::bad_alloc();
    }

    void* countedAllocation (std::size_t size)
    {
        // Counting comes first, so an injected failure throws before any memory is taken.
        count();

        // A zero-byte request still asks malloc for one byte, so a successful new never returns
        // null, even for size 0.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
    {
        count();
        const auto align = static_cast<std::size_t> (alignment);
        // std::aligned_alloc wants a size that is a multiple of the alignment: size 10 at
        // alignment 16 gives (10 + 15) / 16 * 16 = 16.
        const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

       #if defined (_WIN32)
        // Windows' C library has no aligned_alloc; its aligned blocks need their own free.
        if (void* p = _aligned_malloc (rounded, align))
       #else
        if (void* p = std::aligned_alloc (align, rounded))
       #endif
            return p;

        throw std::bad_alloc();
    }

    void alignedFree (void* p) noexcept
    {
       #if defined (_WIN32)
        _aligned_free (p);
       #else
        std::free (p);
       #endif
    }
}

std::int64_t AllocationCounter::allocationsOnThisThread() noexcept    { return allocationCount; }

// failAt is the count the failing allocation will reach: with 5 allocations so far and
// allocationsThatSucceed 2, allocations 6 and 7 succeed and allocation 8 throws.
AllocationCounter::FailureScope::FailureScope (std::int64_t allocationsThatSucceed) noexcept
    : failAt (allocationCount + allocationsThatSucceed + 1)
{
    failingAllocation = failAt;
}

// Resets to -1 rather than restoring an outer scope's target, which is why scopes cannot nest.
AllocationCounter::FailureScope::~FailureScope() noexcept      { failingAllocation = -1; }
// Stays true after the failure, because the counter only grows.
bool AllocationCounter::FailureScope::failed() const noexcept  { return allocationCount >= failAt; }

void* operator new (std::size_t size)                                    { return countedAllocation (size); }
void* operator new[] (std::size_t size)                                  { return countedAllocation (size); }
void* operator new (std::size_t size, std::align_val_t a)                { return countedAlignedAllocation (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)              { return countedAlignedAllocation (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Turns both an injected failure and a real malloc failure into nullptr.
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}

// The plain forms free with std::free because the plain new forms take their memory from malloc.
void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept              { alignedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { alignedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }
