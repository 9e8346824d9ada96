/*
 * Distorts a signal one sample at a time with one of seven curves. make() works out the gain and
 * constants for a shape and drive; apply() branches on the same type and uses them. A constant
 * read in a branch of apply() therefore has to be set in the matching case of make(). Crush is the
 * one shape that touches the caller's state.
 */
#include "Shaper.h"

#include <cmath>

namespace zelto
{

namespace
{
float clampUnit (float x)
{
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Offsets that cancel the biased curves' output at x = 0.
constexpr float kBfzOffset = 0.18032786f;  // 0.22 / 1.22
constexpr float kPdistOffset = 0.119424f;  // 0.12 - 0.12³ / 3
} // namespace

ShaperCurve ShaperCurve::make (int type, float d)
{
    ShaperCurve c {};
    c.type = type >= kClip && type <= kCrush ? type : kDiode;
    c.drive = d;
    c.gain = d + 1.0f;
    const float g = c.gain;
    switch (c.type)
    {
        case kClip: c.norm = std::pow (g, 0.6f); break;
        case kSat: c.norm = std::pow (g, 0.42f); break;
        case kBfz: c.norm = std::pow (g, 0.65f); break;
        case kPdist: c.norm = std::pow (g, 0.45f); break;
        case kFold: c.norm = std::sqrt (g); break;
        case kCrush:
            c.steps = 9.0f / g + 1.5f;
            c.hold = g < 1.0f ? 1.0f : 1.0f + 1.7f * (g - 1.0f);
            break;
        default: c.norm = std::tanh (0.5f * d); break;
    }
    return c;
}

float ShaperCurve::apply (ShaperState& state, float x) const
{
    // Comes before the switch because at d = 0 the diode's norm is 0 and would be a divisor.
    if (bypassed())
        return x;
    const float g = gain;
    switch (type)
    {
        case kClip: return clampUnit (x * g) / norm;

        case kSat:
        {
            // an even x² term gives the asymmetric colour
            const float c = x * g + 0.08f * g * x * x;
            return (0.35f * x + 0.8775f * c / (1.0f + std::fabs (c))) / norm;
        }

        case kBfz:
        {
            // a biased fuzz blended in as the drive rises
            float w = (g - 0.85f) / 1.15f;
            // The fuzz share is about 0.13 at g = 1 and reaches 1 at g = 2.
            w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
            const float f = 2.5f * g * x + 0.22f;
            return ((1.0f - w) * x + w * 1.05f * (f / (1.0f + std::fabs (f)) - kBfzOffset)) / norm;
        }

        case kPdist:
        {
            // biased cubic soft clip
            const float c = clampUnit (x * g + 0.12f);
            return 1.0141988f * (c - c * c * c / 3.0f - kPdistOffset) / norm;
        }

        case kFold:
        {
            // reflects at most three times on each side
            float v = x * g;
            // Each pass brings a large v 4 nearer to zero: 11, full scale at d = 10, goes to 7, 3,
            // then -1. Much louder input can leave the loop outside ±1.
            for (int i = 0; i < 3; ++i)
            {
                if (v > 1.0f)
                    v = 2.0f - v;
                if (v < -1.0f)
                    v = -2.0f - v;
            }
            return v / norm;
        }

        case kCrush:
        {
            // coarse quantiser with a fractional sample-and-hold
            const float v = std::floor (x * steps + 0.5f) / steps;
            state.phase += 1.0f;
            if (state.phase >= hold)
            {
                // Keeps the fraction: at g = 2 hold is 2.7, so new values come after 3, 3, 3 and 2
                // samples rather than a steady 3.
                state.phase -= hold;
                state.held = v;
                return v;
            }
            return state.held;
        }

        default: return std::tanh (x * drive) * 0.5f / norm;
    }
}

} // namespace zelto
