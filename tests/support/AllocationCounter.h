#pragma once

#include <cstdint>

/** Counts heap allocations made on the calling thread. Linking this file into a
    test binary replaces the global operator new, so a test can prove that a
    call allocated nothing, or make one of its allocations fail. */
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

    /** While it lasts, the allocation on this thread that comes after
        `allocationsThatSucceed` others throws std::bad_alloc (or gives null,
        for the nothrow forms), as when memory runs out. Scopes do not nest. */
    class FailureScope
    {
    public:
        explicit FailureScope (std::int64_t allocationsThatSucceed) noexcept;
        ~FailureScope() noexcept;

        /** Whether the failing allocation has been reached. */
        bool failed() const noexcept;

    private:
        std::int64_t failAt;
    };
}
