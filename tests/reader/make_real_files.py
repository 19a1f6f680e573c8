#!/usr/bin/env python3
"""Writes wave files as other programs write them (sox, ffmpeg, Python's wave
module), each with libsndfile's reading of it beside it as a reference.

usage: make_real_files.py OUT_DIR [--no-refs] [--seconds S]

OUT_DIR/manifest.txt lists the files; OUT_DIR/NAME.ref holds libsndfile's
frames: three little-endian 32-bit words (channels, sample rate, frames), then
the interleaved 16-bit samples."""

import argparse
import ctypes
import ctypes.util
import os
import random
import shutil
import struct
import subprocess
import sys
import wave


def fail(message):
    print(f"make_real_files.py: {message}", file=sys.stderr)
    sys.exit(1)


def run(command):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail(f"{command[0]} failed ({' '.join(command)}): {result.stderr.strip()}")


def sox_files(out, seconds):
    cases = [
        ("sox_mono_8000", 8000, 1, ["synth", f"{seconds}", "sine", "440"]),
        ("sox_stereo_22050", 22050, 2, ["synth", f"{seconds}", "sine", "300", "sine", "500"]),
        ("sox_stereo_44100_clipped", 44100, 2,
         ["synth", f"{seconds}", "whitenoise", "gain", "+12"]),
        ("sox_mono_96000", 96000, 1, ["synth", f"{seconds}", "pinknoise"]),
    ]
    for name, rate, channels, effects in cases:
        path = os.path.join(out, name + ".wav")
        run(["sox", "-V1", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16",
             "-e", "signed-integer", "-t", "wavpcm", path] + effects)
        yield name


def ffmpeg_files(out, seconds):
    cases = [
        # ffmpeg writes the extensible format above 48 kHz, which the reader
        # refuses, so its files stay at or below that.
        # LIST/INFO with title, artist and the encoder's name.
        ("ffmpeg_stereo_48000_info", 48000, 2,
         f"sine=frequency=1000:sample_rate=48000:duration={seconds}",
         ["-metadata", "title=A title", "-metadata", "artist=Odd"]),
        # A broadcast extension chunk ("bext") before the data.
        ("ffmpeg_mono_11025_bext", 11025, 1,
         f"anoisesrc=color=white:amplitude=1:sample_rate=11025:duration={seconds}",
         ["-write_bext", "1", "-metadata", "description=noise"]),
        ("ffmpeg_stereo_44100_noise", 44100, 2,
         f"anoisesrc=color=brown:amplitude=0.8:sample_rate=44100:duration={seconds}", []),
        ("ffmpeg_mono_32000_bare", 32000, 1,
         f"sine=frequency=220:sample_rate=32000:duration={seconds}",
         ["-fflags", "+bitexact", "-map_metadata", "-1"]),
    ]
    for name, rate, channels, source, extra in cases:
        path = os.path.join(out, name + ".wav")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", str(channels),
             "-ar", str(rate), "-c:a", "pcm_s16le"] + extra + [path])
        yield name


def python_samples(frames, channels, seed):
    rng = random.Random(seed)
    samples = [-32768, 32767] * channels  # the extremes in the first two frames
    samples += [rng.randint(-32768, 32767) for _ in range((frames - 2) * channels)]
    return struct.pack(f"<{len(samples)}h", *samples)


def python_files(out, seconds):
    for name, rate, channels in [("python_mono_8000", 8000, 1), ("python_stereo_44100", 44100, 2),
                                 ("python_stereo_96000", 96000, 2), ("python_mono_48000", 48000, 1)]:
        path = os.path.join(out, name + ".wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(python_samples(max(int(rate * seconds), 4), channels, rate + channels))
        yield name

    # A wave-module file with metadata chunks spliced around its data: an
    # odd-sized LIST/INFO (with its pad byte), a cue list, and an ID3 tag after
    # the data as tagging programs append it.
    name = "python_stereo_16000_chunks"
    plain = os.path.join(out, name + ".tmp")
    with wave.open(plain, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(python_samples(max(int(16000 * seconds), 4), 2, 7))
    with open(plain, "rb") as f:
        image = f.read()
    os.remove(plain)
    data_at = image.index(b"data")

    def chunk(identifier, body):
        return identifier + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

    text = b"made by a test\0"  # 15 bytes: the LIST body is odd, and padded
    info = b"INFO" + b"ICMT" + struct.pack("<I", len(text)) + text
    extra_before = chunk(b"LIST", info) + chunk(b"cue ", struct.pack("<I", 0))
    extra_after = chunk(b"id3 ", b"ID3\x03\x00\x00\x00\x00\x00\x07tagged!")
    body = image[12:data_at] + extra_before + image[data_at:] + extra_after
    with open(os.path.join(out, name + ".wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)
    yield name


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def libsndfile():
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib


SFM_READ = 0x10
SF_FORMAT_WAV = 0x010000
SF_FORMAT_PCM_16 = 0x0002


def write_reference(lib, path):
    info = SfInfo()
    handle = lib.sf_open(path.encode(), SFM_READ, ctypes.byref(info))
    if not handle:
        lib.sf_strerror.restype = ctypes.c_char_p
        fail(f"libsndfile cannot open {path}: {lib.sf_strerror(None).decode()}")
    try:
        if info.format != SF_FORMAT_WAV | SF_FORMAT_PCM_16 or info.channels not in (1, 2):
            fail(f"{path} is not 16-bit PCM WAV in 1 or 2 channels (format 0x{info.format:x})")
        buffer = (ctypes.c_short * (info.frames * info.channels))()
        got = lib.sf_readf_short(handle, buffer, info.frames)
        if got != info.frames:
            fail(f"libsndfile read {got} of {info.frames} frames from {path}")
    finally:
        lib.sf_close(handle)
    with open(path[:-4] + ".ref", "wb") as f:
        f.write(struct.pack("<3I", info.channels, info.samplerate, info.frames))
        f.write(bytes(buffer))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--no-refs", action="store_true")
    parser.add_argument("--seconds", type=float, default=0.25)
    args = parser.parse_args()
    for tool in ("sox", "ffmpeg"):
        if shutil.which(tool) is None:
            fail(f"{tool} not found (scripts/setup.sh installs it)")
    os.makedirs(args.out_dir, exist_ok=True)
    names = []
    for make in (sox_files, ffmpeg_files, python_files):
        names += list(make(args.out_dir, args.seconds))
    if not args.no_refs:
        lib = libsndfile()
        for name in names:
            write_reference(lib, os.path.join(args.out_dir, name + ".wav"))
    with open(os.path.join(args.out_dir, "manifest.txt"), "w") as f:
        f.write("".join(name + ".wav\n" for name in names))


if __name__ == "__main__":
    main()
