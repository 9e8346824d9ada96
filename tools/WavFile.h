#pragma once

// Minimal 32-bit float WAV files (WAVE_FORMAT_IEEE_FLOAT), interleaved samples.

#include <string>
#include <vector>

namespace zelto
{

// Writes through a temporary file next to the target and moves it into place, so a failed write
// never leaves a half-written file. False with a message on failure.
bool writeFloatWav (const std::string& path, const std::vector<float>& interleaved, int channels, int sampleRate, std::string& error);

struct FloatWav
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; // interleaved
};

// Reads back what writeFloatWav writes; false for any other kind of file.
bool readFloatWav (const std::string& path, FloatWav& out);

} // namespace zelto
