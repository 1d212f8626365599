/*
 * Gives stress tests a repeatable seed, a way to pump JUCE's message queue on the calling thread,
 * and a Watchdog. The Watchdog's background thread reads a set of atomic counters every 100 ms and
 * aborts the process when one has not changed for longer than its period. Its destructor raises a
 * stop flag under the mutex, wakes the thread and joins it, so the thread never outlives the
 * counters it reads.
 */
#include "ThreadSupport.h"

#include <cstdio>
#include <cstdlib>

// JUCE's Linux message loop, which its headers do not declare: runs the next
// message queued on this thread, if there is one.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace ThreadSupport
{
    std::uint32_t seed()
    {
        // Parsed as base-10 text. Text that is not a number gives seed 0.
        if (const char* text = std::getenv ("WENDLOW_STRESS_SEED"))
            return (std::uint32_t) std::strtoul (text, nullptr, 10);

        return (std::uint32_t) std::random_device{}();
    }

    void runPendingMessages (int limit)
    {
        // Stops at `limit` or at the first empty queue, whichever comes first.
        for (int i = 0; i < limit && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }

    void runMessagesFor (std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;

        // Sleeps 1 ms when nothing is queued, so the loop idles instead of spinning for the whole
        // duration.
        while (Clock::now() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    //==============================================================================
    Watchdog::Watchdog (std::vector<Watched> watchedCounters, std::chrono::seconds period)
        : watched (std::move (watchedCounters)), limit (period), thread ([this] { run(); })
    {
    }

    Watchdog::~Watchdog()
    {
        {
            // The flag is set under the mutex so that run cannot test it, miss the change, and
            // then sleep through the notify.
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        wake.notify_all();
        thread.join();
    }

    void Watchdog::run()
    {
        std::vector<std::int64_t> last;
        std::vector<Clock::time_point> lastMove;

        for (auto& w : watched)
        {
            last.push_back (w.counter->load());
            lastMove.push_back (Clock::now());
        }

        std::unique_lock<std::mutex> lock (mutex);

        // The predicate returns true only once stopping is set, so each 100 ms timeout falls into
        // the body and checks every counter.
        while (! wake.wait_for (lock, std::chrono::milliseconds (100), [this] { return stopping; }))
        {
            for (size_t i = 0; i < watched.size(); ++i)
            {
                const auto now = Clock::now();
                const auto value = watched[i].counter->load();

                if (value != last[i])
                {
                    last[i] = value;
                    lastMove[i] = now;
                }
                else if (now - lastMove[i] > limit)
                {
                    std::fprintf (stderr, "Watchdog: the %s thread made no progress for %d s (stuck at %lld): deadlock\n",
                                  watched[i].name, (int) limit.count(), (long long) value);
                    std::fflush (stderr);
                    // Aborts rather than returning, so a hung thread cannot keep the test process
                    // alive.
                    std::abort();
                }
            }
        }
    }
}
