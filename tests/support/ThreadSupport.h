#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

/** What the tests that run many threads at once share: seeds that a failing
    run can be repeated with, random choices, the message loop of a host, and a
    watchdog that turns a deadlock into a failed run instead of a hung one.
    Nothing here needs the engine, so the host programs use it too. */
namespace ThreadSupport
{
    using Clock = std::chrono::steady_clock;
    using Rng = std::mt19937;

    /** WENDLOW_STRESS_SEED when it is set, so a failing run can be repeated; else a fresh seed. */
    std::uint32_t seed();

    inline int uniform (Rng& rng, int low, int high)          { return std::uniform_int_distribution<int> (low, high) (rng); }
    inline float uniform (Rng& rng, float low, float high)    { return std::uniform_real_distribution<float> (low, high) (rng); }
    inline bool chance (Rng& rng, double p)                   { return std::bernoulli_distribution (p) (rng); }

    /** Runs the messages already queued for this thread (timer ticks, clicks,
        repaints, async updates), at most `limit` of them, as a host's message
        thread does between its own work. */
    void runPendingMessages (int limit = std::numeric_limits<int>::max());

    /** Runs this thread's message loop for a while, idling when nothing is queued. */
    void runMessagesFor (std::chrono::milliseconds duration);

    /** Ends the process if a thread stops making progress: a deadlock must fail
        the run, not hang it. Each watched counter must move at least once per period. */
    class Watchdog
    {
    public:
        struct Watched
        {
            const char* name;
            const std::atomic<std::int64_t>* counter;
        };

        Watchdog (std::vector<Watched> watchedCounters, std::chrono::seconds period);
        ~Watchdog();

    private:
        void run();

        std::vector<Watched> watched;
        std::chrono::seconds limit;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        std::thread thread;
    };
}
