"""What the DAW tests measure in exported WAV files: onsets against a grid, level and decay, identity,
and how much two takes sound alike. Python's standard library only.

Onsets: every Zelto voice the tests listen to (bass drum, rim shot, snare) starts with a step, so the
sample-to-sample jump of the mono sum peaks where a hit begins: exactly at the hit's first sample at
44100 Hz, where the engine writes straight into the host's buffers, and within a sample of the step's
middle at other rates, where the band-limited rate converter rounds the step off and rings around it.
"""

import array
import math
import struct


class Wav:
    def __init__(self, rate, channels):
        self.rate = rate
        self.channels = channels  # one array('f') per channel

    @property
    def frames(self):
        return len(self.channels[0]) if self.channels else 0

    def mono(self):
        if len(self.channels) == 1:
            return self.channels[0]
        return array.array("f", map(sum, zip(*self.channels)))


def read_wav(path):
    """A 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT, or the extensible form of it)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != 3 or bits != 32:
        raise ValueError(f"{path}: format {tag}, {bits} bits; expected 32-bit float")
    values = array.array("f")
    values.frombytes(samples[:len(samples) - len(samples) % (4 * channels)])
    return Wav(rate, [values[c::channels] for c in range(channels)])


def data_bytes(path):
    """The raw sample bytes of a WAV file (its data chunk), for bit-for-bit comparison."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if chunk == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def onsets(wav, relative=0.1, gap_seconds=0.02):
    """Frames where hits begin: local maxima of |x[n] - x[n-1]| (mono sum, x[-1] = 0) that reach
    `relative` of the largest jump in the take, at least `gap_seconds` apart (the larger wins)."""
    x = wav.mono()
    if not x:
        return []
    jumps = [abs(x[0])] + [abs(b - a) for a, b in zip(x, x[1:])]
    top = max(jumps)
    if top <= 0.0:
        return []
    threshold = relative * top
    gap = int(gap_seconds * wav.rate)
    found = []
    for n, j in enumerate(jumps):
        if j < threshold:
            continue
        if found and n - found[-1] < gap:
            if j > jumps[found[-1]]:
                found[-1] = n
            continue
        found.append(n)
    return found


def grid_offsets(frames, period):
    """Each frame's distance from the nearest multiple of `period` (which may be fractional)."""
    return [f - round(f / period) * period for f in frames]


def peak(wav):
    return max((max(abs(v) for v in c) for c in wav.channels if c), default=0.0)


def energy(wav, start, stop):
    start, stop = max(0, int(start)), min(wav.frames, int(stop))
    return sum(v * v for c in wav.channels for v in c[start:stop])


def difference(a, b):
    """(frames compared, first differing frame or None, largest difference, RMS of the difference
    relative to the RMS of `a`)."""
    n = min(a.frames, b.frames)
    first, largest, diff2, ref2 = None, 0.0, 0.0, 0.0
    for ca, cb in zip(a.channels, b.channels):
        for i in range(n):
            d = abs(ca[i] - cb[i])
            if d > 0.0:
                if first is None or i < first:
                    first = i
                largest = max(largest, d)
                diff2 += d * d
            ref2 += ca[i] * ca[i]
    return n, first, largest, math.sqrt(diff2 / ref2) if ref2 > 0.0 else math.inf


def loudness_profile(wav, frames=None, frame_seconds=0.02):
    """Per channel and per frame of the first `frames` samples (all by default): the level (dB) of
    the signal and of its first difference (which weighs the upper spectrum), for telling apart sounds
    that differ in level, decay, pan or tone."""
    size = max(1, int(frame_seconds * wav.rate))
    length = min(wav.frames, frames if frames is not None else wav.frames)
    profile = []
    for c in wav.channels:
        for start in range(0, length - size + 1, size):
            seg = c[start:start + size]
            e = sum(v * v for v in seg) / size
            d = sum((b - a) ** 2 for a, b in zip(seg, seg[1:])) / size
            profile.append(10.0 * math.log10(e + 1e-10))
            profile.append(10.0 * math.log10(d + 1e-10))
    return profile


def profile_distance(p, q):
    """Mean absolute difference in dB over the common length of two loudness profiles."""
    n = min(len(p), len(q))
    if n == 0:
        return math.inf
    return sum(abs(a - b) for a, b in zip(p[:n], q[:n])) / n
