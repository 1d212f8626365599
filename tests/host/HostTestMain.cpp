#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// A host's main thread is its message thread: JUCE's VST3 hosting code creates
// instances and talks to the edit controller there.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
