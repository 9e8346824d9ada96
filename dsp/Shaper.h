#pragma once

// The seven distortion shapes, shared by the channel strips and the master distortion.
// Single precision throughout. A drive below 0.001 leaves the signal and the state untouched.

namespace zelto
{

enum ShapeType
{
    kDiode = 0, // also any index outside 1 .. 6
    kClip = 1,
    kSat = 2,
    kBfz = 3,
    kPdist = 4,
    kFold = 5,
    kCrush = 6
};

// Sample-and-hold memory of "Crush".
struct ShaperState
{
    float held;
    float phase;
};

// A shape at one drive, with its per-drive constants worked out once. Parameters change only between
// render calls, so the engine prepares one curve per render call and applies it per sample.
struct ShaperCurve
{
    static constexpr float kMinDrive = 0.001f;

    int type;
    float drive; // d, 0 .. 10
    float gain;  // g = d + 1
    float norm;  // the shape's output normaliser (a power of g, or the diode's tanh)
    float steps; // "Crush" quantiser steps per unit
    float hold;  // "Crush" hold length in samples

    static ShaperCurve make (int type, float drive);

    bool bypassed() const { return drive < kMinDrive; }
    float apply (ShaperState& state, float x) const;
};

// Shaper (type, state, x, d).
inline float shape (int type, ShaperState& state, float x, float drive)
{
    return ShaperCurve::make (type, drive).apply (state, x);
}

} // namespace zelto
