/*
 * Replaces the C library's allocation, mutex-lock and selected system-call entry points with
 * versions that bump per-thread counters and then call the real function. The real function is
 * reached through glibc's __libc_ names for allocation, and through a cached dlsym or dlvsym
 * lookup with RTLD_NEXT for everything else. The counters move only while the calling thread has
 * set its watching flag, which a Scope sets on construction and clears on destruction. A Scope's
 * figures are the current totals minus the totals it copied at its start. Under a sanitizer,
 * allocations are counted through its malloc hook rather than by replacing malloc.
 */
#include "RealTimeProbe.h"

#include <atomic>
#include <cstddef>

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // This flag picks the branch below, either counting allocations through the sanitizer's hooks or
 // defining malloc and its relatives directly.
 #define WENDLOW_SANITIZER_OWNS_THE_HEAP 1
#endif

namespace
{
    // Initial-exec: the counters are reached without a call that could
    // allocate, from inside malloc itself.
    #define WENDLOW_PROBE_STATE __attribute__ ((tls_model ("initial-exec"))) thread_local

    // Caps the list of distinct mutexes. Past this many, a lock is still added to `locks` but its
    // address is no longer recorded.
    constexpr int maxMutexes = 256;

    // Thread-local state, zero-initialised, so each thread starts unwatched with every count at 0,
    // and one thread's calls never reach another thread's figures.
    WENDLOW_PROBE_STATE bool watching;
    // Running totals that are never reset. Scopes measure differences from them rather than
    // clearing them.
    WENDLOW_PROBE_STATE std::int64_t allocations, locks, systemCalls;
    WENDLOW_PROBE_STATE const void* mutexes[maxMutexes];
    WENDLOW_PROBE_STATE int numMutexes;

    // Called from inside malloc itself, so it touches nothing but thread-local integers.
    void noteAllocation() noexcept
    {
        if (watching)
            ++allocations;
    }

    // Counts every lock while watching, but records each mutex address once, using a linear search
    // over at most maxMutexes entries that needs no allocation.
    void noteLock (const void* mutex) noexcept
    {
        if (! watching)
            return;

        ++locks;

        for (int i = 0; i < numMutexes; ++i)
            if (mutexes[i] == mutex)
                return;

        // Addresses past the cap are silently dropped.
        if (numMutexes < maxMutexes)
            mutexes[numMutexes++] = mutex;
    }

    void noteSystemCall() noexcept
    {
        if (watching)
            ++systemCalls;
    }

    /** The definition of a C library function that this library's own
        `ownFunction` stands in front of, looked up once. `version` names the
        symbol version where the C library keeps an older ABI under the same name. */
    template <auto ownFunction>
    auto next (const char* name, const char* version = nullptr) noexcept
    {
        // One cache per instantiation, because each `ownFunction` makes a distinct template. If
        // two threads race on the first lookup, both store the same address.
        static std::atomic<void*> found { nullptr };
        auto* symbol = found.load (std::memory_order_relaxed);

        if (symbol == nullptr)
        {
            // RTLD_NEXT finds the next definition after this library in lookup order, which is the
            // C library's own rather than this wrapper. dlvsym binds to one named symbol version.
            symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
            found.store (symbol, std::memory_order_relaxed);
        }

        // Casting to the wrapper's own pointer type makes the forwarded call take and check
        // exactly the wrapper's arguments.
        return reinterpret_cast<decltype (ownFunction)> (symbol);
    }
}

RealTimeProbe::Figures& RealTimeProbe::Figures::operator+= (const Figures& other) noexcept
{
    allocations += other.allocations;
    locks += other.locks;
    systemCalls += other.systemCalls;
    return *this;
}

// The totals are copied before `watching` is switched on, so the constructor's own work is never
// counted. For example, starting at 10 allocations and later reading 13 gives 3.
RealTimeProbe::Scope::Scope() noexcept
    : start { allocations, locks, systemCalls }
{
    watching = true;
}

// Clears the flag outright, which is why scopes cannot nest: an inner scope's destructor would
// switch counting off for the outer one.
RealTimeProbe::Scope::~Scope() noexcept
{
    watching = false;
}

RealTimeProbe::Figures RealTimeProbe::Scope::figures() const noexcept
{
    return { allocations - start.allocations, locks - start.locks, systemCalls - start.systemCalls };
}

// The record is never cleared by Scope, so it gathers mutexes across every scope this thread has
// run. Building the vector allocates.
std::vector<const void*> RealTimeProbe::mutexesLockedOnThisThread()
{
    return std::vector<const void*> (mutexes, mutexes + numMutexes);
}

//==============================================================================
extern "C"
{
#if WENDLOW_SANITIZER_OWNS_THE_HEAP
    // The sanitizers' own interface (sanitizer/allocator_interface.h, which
    // GCC does not install).
    int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                   void (*) (const volatile void*));

    // Frees are not counted, matching the plain build, where free does not call noteAllocation.
    static void countSanitizerAllocation (const volatile void*, size_t)    { noteAllocation(); }
    static void ignoreSanitizerFree (const volatile void*)                  {}

    // Runs when the library loads, before main, so allocations in any later scope are seen.
    __attribute__ ((constructor)) static void installAllocationHooks()
    {
        __sanitizer_install_malloc_and_free_hooks (countSanitizerAllocation, ignoreSanitizerFree);
    }
#else
    // glibc's own allocator, under the names it keeps for replacements like this one.
    void* __libc_malloc (size_t) noexcept;
    void* __libc_calloc (size_t, size_t) noexcept;
    void* __libc_realloc (void*, size_t) noexcept;
    void* __libc_memalign (size_t, size_t) noexcept;
    void __libc_free (void*) noexcept;

    // realloc is counted as one allocation even when it shrinks a block or is given a null
    // pointer.
    void* malloc (size_t size) noexcept                 { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size) noexcept       { noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size) noexcept       { noteAllocation(); return __libc_realloc (p, size); }
    void* memalign (size_t align, size_t size) noexcept { noteAllocation(); return __libc_memalign (align, size); }
    // aligned_alloc is served by memalign with the same alignment and size.
    void* aligned_alloc (size_t align, size_t size) noexcept { noteAllocation(); return __libc_memalign (align, size); }
    void free (void* p) noexcept                        { __libc_free (p); }

    // The call is counted even when it then fails on a bad alignment.
    int posix_memalign (void** result, size_t align, size_t size) noexcept
    {
        noteAllocation();

        // The alignment must be a power of two and a multiple of the pointer size. For example, 24
        // on a 64-bit system passes 24 % 8 == 0 but fails the power-of-two test (24 & 23 == 16),
        // so it returns EINVAL.
        if (align % sizeof (void*) != 0 || (align & (align - 1)) != 0)
            return 22;  // EINVAL

        // On failure `*result` is left untouched, and the errno-style code is returned rather than
        // set.
        if (auto* p = __libc_memalign (align, size))
        {
            *result = p;
            return 0;
        }

        return 12;  // ENOMEM
    }
#endif

    //==============================================================================
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        // Counted before the real call, so a lock that goes on to block or fail still counts once.
        noteLock (m);
        return next<pthread_mutex_lock> ("pthread_mutex_lock") (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        // A trylock counts as a lock whether or not it gets the mutex.
        noteLock (m);
        return next<pthread_mutex_trylock> ("pthread_mutex_trylock") (m);
    }

    //==============================================================================
    ssize_t write (int fd, const void* data, size_t size)
    {
        // Every write counts, whatever the descriptor, so writing to a file, pipe or terminal
        // inside a scope all register.
        noteSystemCall();
        return next<write> ("write") (fd, data, size);
    }

    ssize_t writev (int fd, const struct iovec* parts, int count)
    {
        noteSystemCall();
        return next<writev> ("writev") (fd, parts, count);
    }

    ssize_t send (int fd, const void* data, size_t size, int flags)
    {
        noteSystemCall();
        return next<send> ("send") (fd, data, size, flags);
    }

    ssize_t sendto (int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t toSize)
    {
        noteSystemCall();
        return next<sendto> ("sendto") (fd, data, size, flags, to, toSize);
    }

    ssize_t sendmsg (int fd, const struct msghdr* message, int flags)
    {
        noteSystemCall();
        return next<sendmsg> ("sendmsg") (fd, message, flags);
    }

    ssize_t read (int fd, void* data, size_t size)
    {
        noteSystemCall();
        return next<read> ("read") (fd, data, size);
    }

    int poll (struct pollfd* fds, nfds_t count, int timeout)
    {
        // poll counts even with a zero timeout that returns at once.
        noteSystemCall();
        return next<poll> ("poll") (fds, count, timeout);
    }

    int sched_yield() noexcept
    {
        noteSystemCall();
        // A yield that returns immediately still counts as a kernel call.
        return next<sched_yield> ("sched_yield") ();
    }

    int nanosleep (const struct timespec* duration, struct timespec* remaining)
    {
        noteSystemCall();
        return next<nanosleep> ("nanosleep") (duration, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* time, struct timespec* remaining)
    {
        noteSystemCall();
        return next<clock_nanosleep> ("clock_nanosleep") (clock, flags, time, remaining);
    }

    // glibc keeps an older ABI of the condition variable calls under the same
    // names; the current one is version 2.3.2.
    int pthread_cond_signal (pthread_cond_t* c) noexcept
    {
        // Asking for the named version makes the lookup return the current ABI rather than leaving
        // the choice of version to an unversioned dlsym.
        noteSystemCall();
        return next<pthread_cond_signal> ("pthread_cond_signal", "GLIBC_2.3.2") (c);
    }

    int pthread_cond_broadcast (pthread_cond_t* c) noexcept
    {
        noteSystemCall();
        return next<pthread_cond_broadcast> ("pthread_cond_broadcast", "GLIBC_2.3.2") (c);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        noteSystemCall();
        // Only the wait itself is counted here. The mutex it reacquires goes through the C library
        // and not through pthread_mutex_lock above.
        return next<pthread_cond_wait> ("pthread_cond_wait", "GLIBC_2.3.2") (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until)
    {
        noteSystemCall();
        return next<pthread_cond_timedwait> ("pthread_cond_timedwait", "GLIBC_2.3.2") (c, m, until);
    }
}
