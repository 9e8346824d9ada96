#pragma once

// A reader for 32-bit float WAV files, written here from the file format alone so that it shares
// no code with the writer it checks (JUCE's). Plain and extensible format chunks; RIFF only.

#include <string>
#include <vector>

namespace zelto::test
{

struct FloatWav
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; // interleaved
};

// False for a missing file and for anything but 32-bit IEEE float samples.
bool readFloatWav (const std::string& path, FloatWav& out);

} // namespace zelto::test
