#pragma once

// The checks both host tests make of what a host got out of the plug-in, against the reference
// take of the same case.

#include "HostCases.h"

#include <gtest/gtest.h>

namespace zelto::hosts
{

// Main output, separate outputs off: the notes start at the reference's first frame, every
// sample matches, and any voice bus carries nothing.
inline void expectMainOutput (const HostCase& c, const std::vector<std::vector<float>>& out, const Take& want)
{
    ASSERT_GE (out.size(), 2u);
    if (! c.expected.empty())
    {
        // the comparison below means something only if the notes do sound
        ASSERT_GT (peak (want.left), 1.0e-3f);
        ASSERT_GE (firstSound (want.left), c.expected.front().frame);
        EXPECT_EQ (firstSound (out[0]), firstSound (want.left)) << "first note at " << c.expected.front().frame;
    }
    EXPECT_EQ (compareChannel ("main left", out[0], want.left), "");
    EXPECT_EQ (compareChannel ("main right", out[1], want.right), "");
    for (size_t ch = 2; ch < out.size(); ++ch)
        EXPECT_EQ (peak (out[ch]), 0.0f) << "voice bus " << voiceId (int (ch / 2) - 1) << " channel " << ch % 2;
}

// Every voice bus on and separate outputs on (want rendered with all fourteen voices separate):
// each voice on its own pair, out of the main mix.
inline void expectSeparateOutputs (const HostCase& c, const std::vector<std::vector<float>>& out, const Take& want)
{
    ASSERT_EQ (want.voices.size(), size_t (kVoiceCount));
    for (const auto& a : c.expected)
        ASSERT_GT (peak (want.voices[size_t (a.voice)]), 1.0e-3f) << voiceId (a.voice) << " must sound on its own";
    ASSERT_LT (peak (want.left), peak (want.voices[0])) << "the voices must have left the main mix";
    for (const auto& text : compareSeparateOutputs (out, want))
        ADD_FAILURE() << text;
}

} // namespace zelto::hosts
