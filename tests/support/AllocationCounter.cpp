#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined (_WIN32)
 #include <malloc.h>
#endif

namespace
{
    thread_local std::int64_t allocationCount = 0;

    void* countedAllocation (std::size_t size)
    {
        ++allocationCount;

        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
    {
        ++allocationCount;
        const auto align = static_cast<std::size_t> (alignment);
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

void* operator new (std::size_t size)                                    { return countedAllocation (size); }
void* operator new[] (std::size_t size)                                  { return countedAllocation (size); }
void* operator new (std::size_t size, std::align_val_t a)                { return countedAlignedAllocation (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)              { return countedAlignedAllocation (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept              { alignedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { alignedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }
