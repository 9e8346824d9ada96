#pragma once

// The text form in which parameter values travel to the sound engine: decimal numbers, rounded
// to the nearest integer by adding 0.5 before truncation. Locale-independent; never allocates.

namespace zelto
{

// A finite decimal number with optional surrounding spaces ("64", "-3", "98.5", "+1e2"). The one
// reader for numbers in text from outside: nothing else in it is accepted, and numbers too large for a
// double are refused rather than pinned or wrapped.
bool parseDecimal (const char* text, double& out);

// trunc (x + 0.5), with out-of-range numbers pinned well outside every parameter range.
int roundRawValue (double x);

} // namespace zelto
