#!/usr/bin/env python3
"""Synthesizes the demo's source: two seconds of stereo, 16-bit PCM, 44.1 kHz.

One bar at 120 BPM: kick on beats 1 and 3, a snare on 2 and 4, hi-hats on the
eighths (right), a rising A-minor arpeggio on the sixteenths (left) and a soft
pad. The rise makes a reverse pass easy to hear, the hats and the pad make a
filter sweep audible. Usage: make_source.py OUT.wav
"""
import sys
import wave

import numpy as np

RATE = 44100
SECONDS = 2.0
BEAT = 0.5  # seconds at 120 BPM
rng = np.random.default_rng(2024)
frames = int(RATE * SECONDS)
t = np.arange(frames) / RATE
left = np.zeros(frames)
right = np.zeros(frames)


def place(signal, start, gain_l, gain_r):
    first = int(start * RATE)
    last = min(frames, first + len(signal))
    left[first:last] += gain_l * signal[: last - first]
    right[first:last] += gain_r * signal[: last - first]


def hz(note):  # MIDI note number to frequency
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def kick():
    s = np.arange(int(0.35 * RATE)) / RATE
    sweep = 45.0 + 90.0 * np.exp(-s / 0.04)
    phase = 2 * np.pi * np.cumsum(sweep) / RATE
    return np.sin(phase) * np.exp(-s / 0.12)


def snare():
    s = np.arange(int(0.25 * RATE)) / RATE
    noise = rng.uniform(-1, 1, len(s)) * np.exp(-s / 0.06)
    tone = np.sin(2 * np.pi * 185.0 * s) * np.exp(-s / 0.05)
    return 0.6 * noise + 0.4 * tone


def hat():
    s = np.arange(int(0.06 * RATE)) / RATE
    noise = rng.uniform(-1, 1, len(s))
    noise = np.diff(noise, prepend=0.0)  # tilt it up
    return 0.5 * noise * np.exp(-s / 0.015)


def pluck(note, length=0.3):
    s = np.arange(int(length * RATE)) / RATE
    f = hz(note)
    # A band-limited saw: its first dozen harmonics.
    tone = sum(np.sin(2 * np.pi * k * f * s) / k for k in range(1, 13) if k * f < RATE / 2)
    return 0.45 * tone * np.exp(-s / 0.09) * np.minimum(1.0, s / 0.002)


for beat in range(4):
    place(kick() if beat % 2 == 0 else snare(), beat * BEAT, 0.9, 0.9 if beat % 2 == 0 else 1.0)
for eighth in range(8):
    place(hat(), eighth * BEAT / 2, 0.25, 0.8)
arpeggio = [57, 60, 64, 69, 60, 64, 69, 72, 64, 69, 72, 76, 69, 72, 76, 81]  # rising A minor
for step, note in enumerate(arpeggio):
    place(pluck(note), step * BEAT / 4, 0.8, 0.3)
pad = sum(np.sin(2 * np.pi * hz(n) * t) for n in (45, 52, 57, 60, 64))
pad *= np.minimum(1.0, t / 0.3) * np.minimum(1.0, (SECONDS - t) / 0.3) * 0.06
left += pad
right += pad

peak = max(np.abs(left).max(), np.abs(right).max())
stereo = np.stack([left, right], axis=1) * (0.8 / peak)
pcm = np.round(stereo * 32767.0).astype("<i2")

with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(pcm.tobytes())
