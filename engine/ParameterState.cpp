#include "ParameterState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace
{
    /** No parameter state has more elements than this (a root and one per
        parameter). Capping the count caps the nesting, and with it the stack
        of open elements the reader keeps. */
    constexpr int maxElements = 256;

    /** The most digits a numeric character reference may have: any code
        point, with room for a few leading zeros. */
    constexpr int maxReferenceDigits = 10;

    /** A run of bytes inside the text. */
    struct Span
    {
        const char* start = nullptr;
        size_t length = 0;

        bool operator== (const Span& other) const noexcept
        {
            return length == other.length && std::memcmp (start, other.start, length) == 0;
        }

        bool equals (const char* s) const noexcept
        {
            return std::strlen (s) == length && std::memcmp (start, s, length) == 0;
        }

        bool equalsIgnoreCase (const juce::String& s) const
        {
            return juce::String::fromUTF8 (start, (int) length).equalsIgnoreCase (s);
        }
    };

    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    /** What JUCE's parser takes as a name character, with every byte of a
        multi-byte character counted in (the text is known to be valid UTF-8). */
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit (c)
            || c == '_' || c == '-' || c == ':' || c == '.' || (unsigned char) c >= 0x80;
    }

    /** A value as the parameter state writes one: an optional minus, digits,
        optional decimals and an optional exponent ("0.18", "-6.0", "1.5e-7").
        Anything else (a sign of plus, a bare point, "nan", "inf", "base64:",
        spaces, entities) is not a value. */
    bool isPlainDecimal (Span s) noexcept
    {
        const char* p = s.start;
        const char* const end = s.start + s.length;

        const auto digits = [&]
        {
            const char* first = p;

            while (p != end && isDigit (*p))
                ++p;

            return p != first;
        };

        if (p != end && *p == '-')
            ++p;

        if (! digits())
            return false;

        if (p != end && *p == '.')
        {
            ++p;

            if (! digits())
                return false;
        }

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;

            if (p != end && (*p == '-' || *p == '+'))
                ++p;

            if (! digits())
                return false;
        }

        return p == end;
    }

    /** The value a PARAM's text gives the parameter, as the single-precision
        number the parameter state then reads from it. A number beyond
        double's range counts as no number; one beyond float's range becomes
        the largest float of its sign, which the parameter clamps to its range
        like any other value outside it. */
    std::optional<float> readValue (Span s) noexcept
    {
        if (! isPlainDecimal (s))
            return {};

        double value = 0.0;
        const auto [end, error] = std::from_chars (s.start, s.start + s.length, value);

        if (error != std::errc() || end != s.start + s.length || ! std::isfinite (value))
            return {};

        constexpr auto largest = (double) std::numeric_limits<float>::max();
        return (float) juce::jlimit (-largest, largest, value);
    }

    /** A cursor over the text that reads the few constructs a parameter state
        can hold. Every read checks the end first: nothing reads past it. */
    class TextReader
    {
    public:
        TextReader (const char* text, size_t numBytes) noexcept
            : p (text), end (text + numBytes) {}

        bool atEnd() const noexcept      { return p == end; }

        bool startsWith (const char* s) const noexcept
        {
            const auto n = std::strlen (s);
            return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
        }

        bool skip (const char* s) noexcept
        {
            if (! startsWith (s))
                return false;

            p += std::strlen (s);
            return true;
        }

        void skipSpace() noexcept
        {
            while (p != end && isSpace (*p))
                ++p;
        }

        /** Past the next occurrence of the terminator; false if it never comes. */
        bool skipPast (const char* terminator) noexcept
        {
            for (; p != end; ++p)
                if (skip (terminator))
                    return true;

            return false;
        }

        /** Whitespace, comments and processing instructions (the declaration
            among them): what may stand before the root. */
        bool skipProlog() noexcept
        {
            for (;;)
            {
                skipSpace();

                if (skip ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (skip ("<?"))
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        bool readName (Span& name) noexcept
        {
            name.start = p;

            while (p != end && isNameChar (*p))
                ++p;

            name.length = (size_t) (p - name.start);
            return name.length > 0;
        }

        /** A character reference after its '&': one of XML's five named ones
            or a numeric one, ended by a semicolon. */
        bool skipReference() noexcept
        {
            for (auto* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
                if (skip (named))
                    return true;

            if (! skip ("#"))
                return false;

            const bool hex = skip ("x") || skip ("X");
            int numDigits = 0;

            for (; p != end && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) >= 0
                                    : isDigit (*p)); ++p)
                if (++numDigits > maxReferenceDigits)
                    return false;

            return numDigits > 0 && skip (";");
        }

        /** Character data up to the next '<' or the end; its references must
            be complete ones. */
        bool skipText() noexcept
        {
            while (p != end && *p != '<')
            {
                if (*p++ == '&' && ! skipReference())
                    return false;
            }

            return true;
        }

        /** name = "value" or name = 'value', the value checked as character
            data (no '<', complete references) and returned as written. */
        bool readAttribute (Span& name, Span& value) noexcept
        {
            if (! readName (name))
                return false;

            skipSpace();

            if (! skip ("="))
                return false;

            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const char quote = *p++;
            value.start = p;

            while (p != end && *p != quote)
            {
                if (*p == '<')
                    return false;

                if (*p++ == '&' && ! skipReference())
                    return false;
            }

            if (p == end)
                return false;

            value.length = (size_t) (p++ - value.start);
            return true;
        }

        enum class TagEnd { open, empty, malformed };

        /** The rest of a start tag after its name: attributes, each preceded
            by whitespace, then '>' or '/>'. */
        template <typename AttributeCallback>
        TagEnd readRestOfStartTag (AttributeCallback&& onAttribute) noexcept
        {
            for (;;)
            {
                const bool spaced = p != end && isSpace (*p);
                skipSpace();

                if (skip ("/>"))
                    return TagEnd::empty;

                if (skip (">"))
                    return TagEnd::open;

                Span name, value;

                if (! spaced || ! readAttribute (name, value))
                    return TagEnd::malformed;

                onAttribute (name, value);
            }
        }

        /** The rest of an end tag after its "</": the name, optional
            whitespace and '>'. */
        bool readEndTag (Span& name) noexcept
        {
            if (! readName (name))
                return false;

            skipSpace();
            return skip (">");
        }

    private:
        const char* p;
        const char* const end;
    };

    /** The value a parameter settles at when a state gives it `value`. The
        parameter state takes a stored value to the normalised form and back,
        which snaps it to the range's grid, and it writes the result back to
        the state only when the parameter changed: a stored value that snaps
        to what the parameter already held would stay in the state as it was
        written. Storing the settled value keeps the state and the parameter
        in step, so what is saved does not depend on what came before. */
    float settledValue (const juce::RangedAudioParameter& parameter, float value) noexcept
    {
        for (int i = 0; i < 8; ++i)
        {
            const auto next = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));

            if (next == value)
                break;

            value = next;
        }

        return value;
    }

    /** The engine's parameters, sorted by id: the order in which JUCE's
        parameter state makes its children (its table of parameters is sorted
        so), so that a restored state is written as a fresh one is. */
    struct KnownParameter
    {
        juce::String id;
        const juce::RangedAudioParameter* parameter;
        float defaultValue;
    };

    std::vector<KnownParameter> knownParameters (const juce::AudioProcessorValueTreeState& parameters)
    {
        std::vector<KnownParameter> known;

        for (auto* p : parameters.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                known.push_back ({ ranged->paramID, ranged,
                                   settledValue (*ranged, ranged->convertFrom0to1 (ranged->getDefaultValue())) });

        std::sort (known.begin(), known.end(),
                   [] (const KnownParameter& a, const KnownParameter& b) { return a.id.compare (b.id) < 0; });
        return known;
    }

    /** The parameter a PARAM element sets, if it sets one: exactly one id,
        known, and exactly one value that is a number. */
    struct ParamElement
    {
        int idCount = 0, valueCount = 0;
        Span id, value;

        void take (Span name, Span attributeValue) noexcept
        {
            if (name.equals ("id"))
            {
                ++idCount;
                id = attributeValue;
            }
            else if (name.equals ("value"))
            {
                ++valueCount;
                value = attributeValue;
            }
        }
    };

    juce::ValueTree buildState (const juce::AudioProcessorValueTreeState& parameters, Span rootName,
                                const std::vector<KnownParameter>& known,
                                const std::vector<std::optional<float>>& values)
    {
        static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

        // The root's tag as written, which matches the state's type but for case.
        const auto type = parameters.state.getType();
        const auto rootTag = juce::String::fromUTF8 (rootName.start, (int) rootName.length);
        juce::ValueTree state (rootTag == type.toString() ? type : juce::Identifier (rootTag));

        for (size_t i = 0; i < known.size(); ++i)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, known[i].id, nullptr);
            child.setProperty (valueProperty, (double) values[i].value_or (known[i].defaultValue), nullptr);
            state.appendChild (child, nullptr);
        }

        return state;
    }
}

//==============================================================================
juce::ValueTree ParameterState::read (const juce::AudioProcessorValueTreeState& parameters,
                                      const char* text, size_t numBytes)
{
    if (text == nullptr)
        return {};

    if (auto* zero = static_cast<const char*> (std::memchr (text, 0, numBytes)))
        numBytes = (size_t) (zero - text);

    // Text that is not UTF-8 was not written by a parameter state.
    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (text, (int) numBytes))
        return {};

    TextReader reader (text, numBytes);
    Span rootName;

    // The root's tag is compared without regard to case, as JUCE's hasTagName does.
    if (! reader.skipProlog() || ! reader.skip ("<") || ! reader.readName (rootName)
        || ! rootName.equalsIgnoreCase (parameters.state.getType().toString()))
        return {};

    // The root's own attributes, if any, are dropped.
    auto rootEnd = reader.readRestOfStartTag ([] (Span, Span) {});

    if (rootEnd == TextReader::TagEnd::malformed)
        return {};

    const auto known = knownParameters (parameters);
    std::vector<std::optional<float>> values (known.size());

    // The elements open inside the root, for matching their end tags.
    std::array<Span, maxElements> open;
    int depth = 0, elements = 1;

    while (rootEnd == TextReader::TagEnd::open)
    {
        if (! reader.skipText() || reader.atEnd())
            return {};

        Span name;

        if (reader.skip ("</"))
        {
            if (! reader.readEndTag (name))
                return {};

            if (depth == 0)
            {
                if (! (name == rootName))
                    return {};

                break;
            }

            if (! (name == open[(size_t) --depth]))
                return {};

            continue;
        }

        if (reader.skip ("<!--"))
        {
            if (! reader.skipPast ("-->"))
                return {};

            continue;
        }

        // Processing instructions, CDATA and declarations have no place in a
        // parameter state.
        if (! reader.skip ("<") || ! reader.readName (name) || ++elements > maxElements)
            return {};

        ParamElement param;
        const auto end = reader.readRestOfStartTag ([&] (Span attribute, Span value) { param.take (attribute, value); });

        if (end == TextReader::TagEnd::malformed)
            return {};

        if (depth == 0 && name.equals ("PARAM") && param.idCount == 1 && param.valueCount == 1)
        {
            for (size_t i = 0; i < known.size(); ++i)
            {
                if (param.id.equals (known[i].id.toRawUTF8()))
                {
                    // A later PARAM for the same parameter wins, as in JUCE's parameter state.
                    if (auto value = readValue (param.value))
                        values[i] = settledValue (*known[i].parameter, *value);

                    break;
                }
            }
        }

        if (end == TextReader::TagEnd::open)
            open[(size_t) depth++] = name;
    }

    // Whatever follows the root is not looked at, as JUCE's parser does not.
    return buildState (parameters, rootName, known, values);
}

void ParameterState::restore (juce::AudioProcessorValueTreeState& parameters,
                              const char* text, size_t numBytes) noexcept
{
    // Everything the reader builds is made before the parameter state changes:
    // when memory runs out, the parameters are left as they are.
    try
    {
        auto state = read (parameters, text, numBytes);

        if (state.isValid())
            parameters.replaceState (state);
    }
    catch (...)
    {
    }
}
