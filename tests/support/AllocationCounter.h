#pragma once

#include <cstdint>

/** Counts heap allocations made on the calling thread. Linking this file into a
    test binary replaces the global operator new, so a test can prove that a
    call allocated nothing. */
namespace AllocationCounter
{
    std::int64_t allocationsOnThisThread() noexcept;

    /** Allocations on this thread since the scope began. */
    class Scope
    {
    public:
        Scope() noexcept : start (allocationsOnThisThread()) {}
        std::int64_t count() const noexcept   { return allocationsOnThisThread() - start; }

    private:
        std::int64_t start;
    };
}
