// Which refused navigations the web view hands to the system's browser: the user's own, one a second.

#include "BrowserHandOff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using zelto::BrowserHandOff;
using namespace std::chrono_literals;

// Each case plays user and script navigations into one BrowserHandOff and checks every answer.
// Nothing sleeps: allow takes the time as an argument, so a step at 5000 ms runs at once.
TEST (BrowserHandOff, OnlyTheUsersNavigationsAndAtMostOneASecond)
{
    struct Step
    {
        bool gesture;
        // Offset from the common start, not from the step before.
        std::chrono::milliseconds at;
        bool opens;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // The limit is exact: after an opening at 0 ms, 999 ms is refused and 1000 ms opens. The gap
    // runs from the last opening, so a click refused at 900 ms does not delay the one at 1000 ms.
    const std::vector<Case> cases {
        { "a script's navigation never", { { false, 0ms, false }, { false, 5000ms, false } } },
        { "a click opens", { { true, 0ms, true } } },
        { "ten clicks in 300 ms open one",
          { { true, 0ms, true }, { true, 30ms, false }, { true, 60ms, false }, { true, 90ms, false }, { true, 120ms, false },
            { true, 150ms, false }, { true, 180ms, false }, { true, 210ms, false }, { true, 240ms, false }, { true, 270ms, false } } },
        { "a second apart both open", { { true, 0ms, true }, { true, 999ms, false }, { true, 1000ms, true }, { true, 2000ms, true } } },
        { "refused clicks do not push the gap on", { { true, 0ms, true }, { true, 900ms, false }, { true, 1000ms, true } } },
        { "scripts do not use up the user's turn", { { false, 0ms, false }, { true, 10ms, true }, { false, 1500ms, false }, { true, 1600ms, true } } },
    };
    const auto start = BrowserHandOff::Clock::now();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new object for each case: an opening remembered from the last case could refuse this
        // one's click at 0 ms.
        BrowserHandOff handOff;
        for (const auto& step : c.steps)
            EXPECT_EQ (handOff.allow (step.gesture, start + step.at), step.opens) << "at " << step.at.count() << " ms";
    }
}

// Addresses on this machine, in any spelling, and IPv4 numbers never go to a browser; names do.
TEST (BrowserHandOff, LocalAndNumericAddressesAreKept)
{
    // 127.1, 2130706433 (127 * 2^24 + 1), 0x7f.0.0.1 and 0177.0.0.1 all spell 127.0.0.1. In the
    // row with a backslash, browsers read it as a slash, so the host ends before the @. localhost
    // counts only as the last label, so localhost.fennick.audio is an ordinary name, as is
    // 1e100.net despite its digits.
    const struct
    {
        const char* url;
        bool kept;
    } cases[] = {
        { "http://127.0.0.1:4567/index.html?token=abc", true },
        { "http://localhost:4567/launch?code=1", true },
        { "http://LOCALHOST.:4567/", true },
        { "http://panel.localhost:4567/", true },
        { "http://user:pw@127.0.0.1:4567/", true },
        { "http://127.1:4567/", true },
        { "http://2130706433:4567/", true },
        { "http://0x7f.0.0.1:4567/", true },
        { "http://0177.0.0.1:4567/", true },
        { "http://0.0.0.0:4567/", true },
        { "http://[::1]:4567/", true },
        { "http://[::ffff:127.0.0.1]:4567/", true },
        { "http://[0:0:0:0:0:0:0:1]:4567/", true },
        { "http://127.0.0.1\\@fennick.audio/", true },
        { "https://93.184.216.34/", true }, // an IPv4 number, public or not
        { "https://[2001:db8::1]/", false },
        { "https://fennick.audio/zelto/1.5.0", false },
        { "https://fennick.audio:443/", false },
        { "https://user@fennick.audio/", false },
        { "https://cafe.example/", false },
        { "https://1e100.net/", false },
        { "https://localhost.fennick.audio/", false },
        { "mailto:someone@fennick.audio", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BrowserHandOff::isLocalOrNumericAddress (c.url), c.kept) << c.url;
}

} // namespace
