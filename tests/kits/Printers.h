#pragma once

// Readable failure messages for JUCE strings and string lists.

#include <juce_core/juce_core.h>

#include <ostream>

namespace juce
{
inline void PrintTo (const String& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << "{ " << ("\"" + a.joinIntoString ("\", \"") + "\"").toStdString() << " }";
}
} // namespace juce
