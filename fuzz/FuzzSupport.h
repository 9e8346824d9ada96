#pragma once

// What the fuzz targets share: JUCE set up once before the first input, a JUCE assertion made a crash
// (so a run stops at the first one, with its input kept), and JUCE shut down in the order it expects
// when the run ends.
//
// Order at exit: the target's objects, then JUCE (its objects deleted at shutdown, the message
// manager), and only then the static objects of JUCE's own, which check that every singleton has
// gone. The shutdown is registered with atexit after the target has made its objects and read one
// input, so that it runs before the static objects made until then are destroyed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace zelto::fuzz
{

class AbortOnAssertion final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure"))
        {
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
            std::abort();
        }
        // anything else (a refused state's note) is dropped: writing a line per input slows the run
    }
};

namespace detail
{
// Plain pointers: function-local statics of these types leave nothing to destroy at exit.
inline juce::ScopedJuceInitialiser_GUI*& initialiser()
{
    static juce::ScopedJuceInitialiser_GUI* p = nullptr;
    return p;
}

inline std::function<void()>*& deleteObjects()
{
    static std::function<void()>* f = nullptr;
    return f;
}

inline void shutDown()
{
    if (auto* objects = deleteObjects())
    {
        (*objects)();
        delete objects;
        deleteObjects() = nullptr;
    }
    delete initialiser();
    initialiser() = nullptr;
    // the logger stays: an assertion while JUCE's static objects go still ends the run as a failure
}
} // namespace detail

// Call first, from LLVMFuzzerInitialize.
inline void startJuce()
{
    static auto* logger = new AbortOnAssertion(); // never deleted: it outlives every static object
    juce::Logger::setCurrentLogger (logger);
    detail::initialiser() = new juce::ScopedJuceInitialiser_GUI();
}

// Call once the target has made its objects and read a first input: deleteObjects runs at exit,
// then JUCE shuts down.
inline void shutDownAtExit (std::function<void()> deleteObjects)
{
    detail::deleteObjects() = new std::function<void()> (std::move (deleteObjects));
    std::atexit (detail::shutDown);
}

} // namespace zelto::fuzz
