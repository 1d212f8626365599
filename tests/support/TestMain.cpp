#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// Every test binary runs with JUCE initialised as a host would have it: the
// parameter state and the editor expect a message manager on this thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
