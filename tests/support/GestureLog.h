#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

/** What a host learns of the window's edits, parameter by parameter: "begin",
    "value" and "end" calls. Those on the message thread are kept in order;
    gesture calls from any other thread, which a host must never get, are
    counted. Calls are noted from a listener, on whichever thread makes them. */
class GestureLog
{
public:
    void note (int index, const char* call, bool isGesture)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            calls.emplace_back (index, call);
        else if (isGesture)
            ++gesturesOffTheMessageThread;
    }

    /** The message thread's calls for one parameter, runs of the same call counted once. */
    std::vector<std::string> callsFor (int index) const
    {
        std::vector<std::string> result;

        for (auto& [i, call] : calls)
            if (i == index && (result.empty() || result.back() != call))
                result.push_back (call);

        return result;
    }

    int gestureCallsOffTheMessageThread() const noexcept    { return gesturesOffTheMessageThread.load(); }

private:
    std::vector<std::pair<int, std::string>> calls;
    std::atomic<int> gesturesOffTheMessageThread { 0 };
};
