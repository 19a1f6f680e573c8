#!/usr/bin/env python3
"""Checks a recording of the MIDI player's two outputs, made while it played
a looped note sequence, against that sequence.

usage: jalv_midi_check.py RECORDING.wav LOOP_FRAMES [START NOTE FRAMES]...

The arguments after the recording are the sequencer's: a loop of LOOP_FRAMES
frames holding notes that do not overlap, in order of START. The player's file
is a ramp: frame n holds n + 1 on the left and -(n + 1) on the right, so a
sample's value tells which frame position it came from. The recording is a
32-bit PCM wave of the left and right outputs.

What holds whatever the frame the loop started at:
- the recording starts silent, and both outputs are exactly 0 outside notes;
- each note sounds for its length less one frame: the player's window serves
  the value one frame behind its position, so a note's first sample is frame
  -1 of the file, silence;
- sample j of a note (0 at the note-on) holds j * speed: the note restarts
  the file at frame 0 and moves a constant step a sample; note 60 steps
  exactly one frame, and any other note 2^((note - 60) / 12) times that
  (to the pitch table's interpolation, well inside 0.1 %); above one frame
  a sample, the first sample after each of the window's refills lags the
  line by less than a step, by an amount the window's runs fix;
- the right output is the left negated, sample for sample;
- the silence between two notes is the sequencer's gap plus that one frame.

Prints what it measured; exits 1 with one line naming the first fault."""

import sys
import wave

import numpy as np

RAMP_SCALE = 65536.0  # a 16-bit step in a 32-bit PCM sample
SPEED_TOLERANCE = 1e-3  # relative, for notes other than 60
LINE_TOLERANCE = 0.01  # in 16-bit steps: far below a frame's step of 1
WINDOW_FRAMES = 1023  # frames the player reads at a time


def fail(message):
    print(f"jalv_midi_check.py: {message}")
    sys.exit(1)


def read_recording(path):
    try:
        with wave.open(path, "rb") as recording:
            if recording.getnchannels() != 2 or recording.getsampwidth() != 4:
                fail(f"{path}: {recording.getnchannels()} channels of "
                     f"{recording.getsampwidth() * 8} bits, not 2 of 32")
            frames = recording.readframes(recording.getnframes())
    except (OSError, EOFError, wave.Error) as error:
        fail(f"{path}: {error}")
    return np.frombuffer(frames, "<i4").reshape(-1, 2).astype(np.int64)


def expected_notes(loop_frames, triples):
    """Per note of the loop: (note, sounding frames, silent frames after)."""
    notes = []
    for i, (start, note, frames) in enumerate(triples):
        following = triples[(i + 1) % len(triples)][0]
        if i + 1 == len(triples):
            following += loop_frames
        gap = following - (start + frames)
        if frames < 2 or gap < 0:
            fail(f"note {note} at {start}: the sequence must hold notes of 2 frames or more "
                 "that do not overlap")
        notes.append((note, frames - 1, gap + 1))
    return notes


def sounding_runs(left):
    """(first, end) of each run of non-zero samples, end exclusive."""
    sounding = np.concatenate(([0], (left != 0).astype(np.int8), [0]))
    edges = np.flatnonzero(np.diff(sounding))
    return list(zip(edges[::2], edges[1::2]))


def speed_of(values, first):
    """The step a sample of the note whose sound starts at FIRST. Sample j
    (1 for the first that sounds) must hold j * step: the file from frame 0
    at one speed, as the player's window serves it (see window_lag)."""
    steps = np.arange(1, len(values) + 1)
    later = len(values) // 2
    # A refill's sample lies below the line, every other on it.
    speed = float(np.max(values[later:] / steps[later:]))
    expected = steps * speed
    window_lag(expected)
    stray = np.abs(values - expected)
    worst = int(np.argmax(stray))
    if stray[worst] > LINE_TOLERANCE:
        fail(f"the note at frame {first - 1} of the recording does not play the file from "
             f"frame 0 at one speed: its sample {worst + 1} holds {values[worst]:.4f}, "
             f"not {expected[worst]:.4f} (a step of {speed:.6f} frames)")
    return speed


def window_lag(values):
    """Mends the line VALUES (the positions of a note's samples, which are
    the ramp's values there) where the player's window serves a lagging
    value. The window reads the file in runs of WINDOW_FRAMES and makes a
    refill's first sample from the frame at the refill and the last frame
    of the run before. Above one frame a sample that frame lies more than
    one frame back, and the sample falls below the line by up to a step."""
    window_first, window_end = 0, WINDOW_FRAMES  # refilled at the note-on
    for i, position in enumerate(values):
        if position < window_end:
            continue
        carried = window_end - 1
        window_first = int(position)
        window_end = window_first + WINDOW_FRAMES
        if carried != window_first - 1:
            # Frame n holds n + 1.
            values[i] = carried + 1 + (window_first - carried) * (position - window_first)


def main():
    if len(sys.argv) < 6 or (len(sys.argv) - 3) % 3 != 0:
        fail("usage: jalv_midi_check.py RECORDING.wav LOOP_FRAMES [START NOTE FRAMES]...")
    try:
        numbers = [int(word) for word in sys.argv[2:]]
    except ValueError as error:
        fail(f"the sequence: {error}")
    triples = [tuple(numbers[i:i + 3]) for i in range(1, len(numbers), 3)]
    notes = expected_notes(numbers[0], triples)
    samples = read_recording(sys.argv[1])

    if np.any(samples[:, 1] != -samples[:, 0]):
        at = int(np.flatnonzero(samples[:, 1] != -samples[:, 0])[0])
        fail(f"frame {at} of the recording: right {samples[at, 1]} is not left "
             f"{samples[at, 0]} negated")
    left = samples[:, 0] / RAMP_SCALE
    runs = sounding_runs(left)
    if not runs:
        fail(f"the recording of {len(left)} frames is silent throughout")
    if runs[0][0] == 0:
        fail("the recording does not start silent: it was sounding before the first note")

    # Which note of the loop the first run is: the nearest speed to note 60's
    # step of one frame.
    first_speed = speed_of(left[runs[0][0]:runs[0][1]], runs[0][0])
    at = min(range(len(notes)),
             key=lambda i: abs(first_speed - 2.0 ** ((notes[i][0] - 60) / 12.0)))
    measured = {}
    for index, (first, end) in enumerate(runs):
        note, frames, gap = notes[at]
        last = index + 1 == len(runs)
        cut = last and end == len(left)  # the recording stopped inside the note
        if end - first != frames and not (cut and end - first < frames):
            fail(f"note {note} at frame {first - 1} of the recording sounds "
                 f"{end - first} frames, not {frames}")
        speed = speed_of(left[first:end], first)
        want = 2.0 ** ((note - 60) / 12.0)
        if (note == 60 and abs(speed - 1.0) > 1e-6) or abs(speed / want - 1.0) > SPEED_TOLERANCE:
            fail(f"note {note} at frame {first - 1} of the recording steps {speed:.6f} "
                 f"frames a sample, not {want:.6f}")
        if not cut:
            measured.setdefault(note, []).append(speed)
        if not last and runs[index + 1][0] - end != gap:
            fail(f"after note {note} at frame {first - 1} of the recording: "
                 f"{runs[index + 1][0] - end} silent frames, not {gap}")
        at = (at + 1) % len(notes)

    for note, _, _ in notes:
        if len(measured.get(note, [])) < 2:
            fail(f"note {note} played whole {len(measured.get(note, []))} times; "
                 "the recording is too short to judge it")
    summary = ", ".join(f"note {note} x{len(speeds)} at {np.mean(speeds):.6f} frames a sample"
                        for note, speeds in sorted(measured.items()))
    print(f"jalv midi: {len(left)} frames, silent for {runs[0][0]} before the first note; "
          f"{summary}")


if __name__ == "__main__":
    main()
