"""make_sounds.py OUT_DIR: the three feedback sounds the suite plays.

ding.wav (a swipe was captured), chord.wav (failure), chimes.wav (success):
short 16-bit mono tones with soft attack and decay, generated, not recorded.
"""
import math
import os
import struct
import sys
import wave

RATE = 22050


def tone(freqs, start, length, volume, out):
    """Adds a bell-like tone (fundamental and a soft octave) to out."""
    first = int(start * RATE)
    n = int(length * RATE)
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / 0.005) * math.exp(-t * 6.0 / length)
        v = sum(math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t) for f in freqs)
        out[first + i] += volume * env * v / len(freqs)


def render(parts, total):
    samples = [0.0] * int(total * RATE)
    for freqs, start, length, volume in parts:
        tone(freqs, start, length, volume, samples)
    return samples


def save(path, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = 0.8 * 32767 / peak
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s * scale)) for s in samples))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(os.path.join(out, "ding.wav"), render([([1318.5], 0.0, 0.18, 1.0)], 0.2))
    save(os.path.join(out, "chord.wav"), render([([196.0, 233.1, 277.2], 0.0, 0.45, 1.0)], 0.5))
    save(os.path.join(out, "chimes.wav"),
         render([([784.0], 0.0, 0.35, 1.0), ([987.8], 0.12, 0.35, 1.0), ([1174.7], 0.24, 0.45, 1.0)], 0.7))


if __name__ == "__main__":
    main()
