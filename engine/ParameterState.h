#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The parameter part of a saved state: the XML text that the parameter state
    object writes, read back by a reader that knows exactly that text.

    JUCE's XML parser and its value reader accept far more than a parameter
    state (entities, nested elements, "base64:" values) and some of it crashes
    them; none of what a host hands us reaches them. The reader accepts the
    declaration, one root of the state's type and its PARAM children, and builds
    the parameter state itself.

    A text that is not a parameter state is refused whole: the parameters stay
    as they are. Within a readable text, whatever is not a parameter's value is
    dropped while the rest applies: elements other than PARAM, PARAMs with an
    unknown id, PARAMs with a missing or repeated id or value, values that are
    not a plain finite decimal number, and any other attribute. A parameter that
    the text does not hold returns to its default, as JUCE's parameter state
    does for a parameter missing from a state.
*/
namespace ParameterState
{
    /** The state that a text describes: a tree of the parameter state's type
        with one PARAM child, id and value, for each of the engine's parameters,
        in the order the parameter state keeps them. An invalid tree when the
        text is refused. The text ends at its first zero byte or after numBytes.
    */
    juce::ValueTree read (const juce::AudioProcessorValueTreeState& parameters,
                          const char* text, size_t numBytes);

    /** Reads the text and, unless it is refused, makes it the parameter state.
        Never throws: without memory for the new state, the parameters stay. */
    void restore (juce::AudioProcessorValueTreeState& parameters,
                  const char* text, size_t numBytes) noexcept;
}
