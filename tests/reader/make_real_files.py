#!/usr/bin/env python3
"""Writes wave files as other programs write them (sox, ffmpeg, libsndfile,
Python's wave module) and as hostile or unusual writers make them (crafted
here byte by byte), in every layout the player reads, each with libsndfile's
normalised float reading of it beside it as a reference; and files the player
refuses.

usage: make_real_files.py OUT_DIR [--no-refs] [--seconds S]

OUT_DIR/manifest.txt lists the files that play; OUT_DIR/NAME.ref holds
libsndfile's frames: three little-endian 32-bit words (channels, sample rate,
frames), then the interleaved 32-bit float samples. OUT_DIR/refused.txt lists
files that are refused (compressed)."""

import argparse
import ctypes
import ctypes.util
import math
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
    noise = ["synth", f"{seconds}", "whitenoise", "gain", "-1"]
    # name, rate, channels, bits, encoding, type ("wav" writes the extensible
    # format above 16 bits or two channels, "wavpcm" never), effects
    cases = [
        ("sox_mono_8000", 8000, 1, 16, "signed-integer", "wavpcm",
         ["synth", f"{seconds}", "sine", "440"]),
        ("sox_stereo_22050", 22050, 2, 16, "signed-integer", "wavpcm",
         ["synth", f"{seconds}", "sine", "300", "sine", "500"]),
        ("sox_stereo_44100_clipped", 44100, 2, 16, "signed-integer", "wavpcm",
         ["synth", f"{seconds}", "whitenoise", "gain", "+12"]),
        ("sox_mono_96000", 96000, 1, 16, "signed-integer", "wavpcm",
         ["synth", f"{seconds}", "pinknoise"]),
        ("sox_u8_mono_11025", 11025, 1, 8, "unsigned-integer", "wavpcm", noise),
        ("sox_s24_stereo_48000_extensible", 48000, 2, 24, "signed-integer", "wav", noise),
        ("sox_s24_stereo_44100", 44100, 2, 24, "signed-integer", "wavpcm", noise),
        ("sox_s32_mono_44100", 44100, 1, 32, "signed-integer", "wavpcm", noise),
        ("sox_f32_stereo_44100", 44100, 2, 32, "floating-point", "wavpcm",
         ["synth", f"{seconds}", "sine", "100", "sine", "1000", "gain", "+6"]),
        ("sox_f32_stereo_96000", 96000, 2, 32, "floating-point", "wav", noise),
        ("sox_f64_mono_22050", 22050, 1, 64, "floating-point", "wavpcm", noise),
        ("sox_s16_6ch_48000_extensible", 48000, 6, 16, "signed-integer", "wav", noise),
    ]
    for name, rate, channels, bits, encoding, kind, effects in cases:
        path = os.path.join(out, name + ".wav")
        run(["sox", "-V1", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits),
             "-e", encoding, "-t", kind, path] + effects)
        yield name


def sox_refused(out, seconds):
    for name, encoding, bits in [("sox_ima_adpcm", "ima-adpcm", 4), ("sox_ms_adpcm", "ms-adpcm", 4),
                                 ("sox_gsm", "gsm-full-rate", 0)]:
        path = os.path.join(out, name + ".wav")
        run(["sox", "-V1", "-R", "-n", "-r", "8000", "-c", "1"] + (["-b", str(bits)] if bits else [])
            + ["-e", encoding, "-t", "wav", path, "synth", f"{seconds}", "sine", "440"])
        yield name


def ffmpeg_files(out, seconds):
    cases = [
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
        # Above 48 kHz, or with more than two channels, ffmpeg writes the
        # extensible format.
        ("ffmpeg_stereo_96000_extensible", 96000, 2,
         f"anoisesrc=color=pink:amplitude=0.5:sample_rate=96000:duration={seconds}", []),
        ("ffmpeg_s16_6ch_48000_extensible", 48000, 6,
         f"anoisesrc=color=white:amplitude=0.5:sample_rate=48000:duration={seconds}", []),
        ("ffmpeg_u8_mono_8000", 8000, 1,
         f"anoisesrc=color=white:amplitude=1:sample_rate=8000:duration={seconds}",
         ["-c:a", "pcm_u8"]),
        ("ffmpeg_s24_stereo_48000", 48000, 2,
         f"anoisesrc=color=white:amplitude=0.9:sample_rate=48000:duration={seconds}",
         ["-c:a", "pcm_s24le"]),
        ("ffmpeg_s32_stereo_44100", 44100, 2,
         f"anoisesrc=color=white:amplitude=1:sample_rate=44100:duration={seconds}",
         ["-c:a", "pcm_s32le"]),
        ("ffmpeg_f32_stereo_44100", 44100, 2,
         f"anoisesrc=color=white:amplitude=1:sample_rate=44100:duration={seconds}",
         ["-c:a", "pcm_f32le"]),
        ("ffmpeg_f64_stereo_44100", 44100, 2,
         f"anoisesrc=color=brown:amplitude=1:sample_rate=44100:duration={seconds}",
         ["-c:a", "pcm_f64le"]),
    ]
    for name, rate, channels, source, extra in cases:
        path = os.path.join(out, name + ".wav")
        codec = [] if "-c:a" in extra else ["-c:a", "pcm_s16le"]
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", str(channels),
             "-ar", str(rate)] + codec + extra + [path])
        yield name


def python_samples(frames, channels, seed, width=2):
    """Little-endian samples of `width` bytes, the extremes in the first two
    frames (8-bit samples are unsigned)."""
    rng = random.Random(seed)
    low, high = -(1 << (8 * width - 1)), (1 << (8 * width - 1)) - 1
    values = [low, high] * channels
    values += [rng.randint(low, high) for _ in range((frames - 2) * channels)]
    if width == 1:
        return bytes(v + 128 for v in values)
    return b"".join(v.to_bytes(width, "little", signed=True) for v in values)


def python_files(out, seconds):
    for name, rate, channels, width in [
            ("python_mono_8000", 8000, 1, 2), ("python_stereo_44100", 44100, 2, 2),
            ("python_stereo_96000", 96000, 2, 2), ("python_mono_48000", 48000, 1, 2),
            ("python_u8_stereo_22050", 22050, 2, 1), ("python_s24_stereo_44100", 44100, 2, 3),
            ("python_s24_mono_96000", 96000, 1, 3), ("python_s32_stereo_48000", 48000, 2, 4),
            ("python_s24_3ch_44100", 44100, 3, 3)]:
        path = os.path.join(out, name + ".wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(width)
            w.setframerate(rate)
            w.writeframes(python_samples(max(int(rate * seconds), 4), channels, rate + channels,
                                         width))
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


def riff(chunks):
    """A RIFF/WAVE image of (identifier, body) chunks, each padded to even."""
    body = b"".join(c + struct.pack("<I", len(b)) + b + (b"\0" if len(b) % 2 else b"")
                    for c, b in chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def fmt_body(tag, channels, rate, bits, extension=None):
    block_align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    return body if extension is None else body + extension


def extensible(channels, rate, bits, sub_format, valid_bits, mask):
    guid_tail = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    extension = struct.pack("<HHII", 22, valid_bits, mask, sub_format) + guid_tail
    return fmt_body(0xFFFE, channels, rate, bits, extension)


def crafted_files(out, seconds):
    """Layouts and values that programs rarely write: floats that are not
    finite or lie beyond full scale, containers wider than their valid bits,
    a channel mask that names no front pair, 32 channels of 64-bit floats."""
    rng = random.Random(4)
    frames = max(int(8000 * seconds), 4)

    def floats(count, specials):
        values = [rng.uniform(-1.5, 1.5) for _ in range(count)]
        for i, v in enumerate(specials):
            values[(i * 7 + 3) % count] = v
        return values

    specials = [math.nan, math.inf, -math.inf, 4.0, -8.5, 1.0, -1.0, -math.nan, 0.0, -0.0]
    # IEEE float stereo with NaN, both infinities and values beyond +-1.0,
    # and a "fact" chunk as float writers add.
    values = floats(2 * frames, specials)
    yield "crafted_f32_stereo_nan_inf", riff([
        (b"fmt ", fmt_body(3, 2, 8000, 32, struct.pack("<H", 0))),
        (b"fact", struct.pack("<I", frames)),
        (b"data", struct.pack(f"<{len(values)}f", *values))])
    # 64-bit: also values beyond the float range and values between floats.
    values = floats(frames, specials + [1e300, -1e300, 1e-300, 0.1, 1.0 / 3.0])
    yield "crafted_f64_mono_nan_inf", riff([
        (b"fmt ", fmt_body(3, 1, 8000, 64)), (b"data", struct.pack(f"<{len(values)}d", *values))])
    # 24 valid bits in a 32-bit container, the low byte zero as writers leave it.
    samples = [rng.randint(-(1 << 23), (1 << 23) - 1) << 8 for _ in range(2 * frames)]
    samples[:4] = [-(1 << 31), (1 << 23) - 1 << 8, 0, -256]
    yield "crafted_extensible_s32_valid24_stereo", riff([
        (b"fmt ", extensible(2, 8000, 32, 1, 24, 0x3)),
        (b"data", struct.pack(f"<{len(samples)}i", *samples))])
    # 20 valid bits in a 24-bit container.
    samples = [rng.randint(-(1 << 19), (1 << 19) - 1) << 4 for _ in range(frames)]
    yield "crafted_extensible_s24_valid20_mono", riff([
        (b"fmt ", extensible(1, 8000, 24, 1, 20, 0x4)),
        (b"data", b"".join(v.to_bytes(3, "little", signed=True) for v in samples))])
    # Six channels of float whose mask names the back pair first: the first
    # two channels still play, each channel its own level.
    values = [(c + 1) / 8.0 * rng.uniform(-1.0, 1.0) for _ in range(frames) for c in range(6)]
    yield "crafted_extensible_f32_6ch_mask", riff([
        (b"fmt ", extensible(6, 8000, 32, 3, 32, 0x30 | 0x3 | 0xC)),
        (b"data", struct.pack(f"<{len(values)}f", *values))])
    # The widest frame: 32 channels of 64-bit float, 256 bytes.
    values = [rng.uniform(-1.0, 1.0) for _ in range(32 * frames)]
    yield "crafted_f64_32ch", riff([
        (b"fmt ", fmt_body(3, 32, 8000, 64)), (b"data", struct.pack(f"<{len(values)}d", *values))])
    # 32-bit integer extremes, which round to float.
    samples = [rng.randint(-(1 << 31), (1 << 31) - 1) for _ in range(2 * frames)]
    samples[:6] = [-(1 << 31), (1 << 31) - 1, 1, -1, (1 << 24) + 1, -(1 << 30) - 3]
    yield "crafted_s32_stereo_extremes", riff([
        (b"fmt ", fmt_body(1, 2, 8000, 32)), (b"data", struct.pack(f"<{len(samples)}i", *samples))])


def write_crafted(out, seconds):
    for name, image in crafted_files(out, seconds):
        with open(os.path.join(out, name + ".wav"), "wb") as f:
            f.write(image)
        yield name


SFM_READ = 0x10
SFM_WRITE = 0x20
SF_FORMAT_WAV = 0x010000
SF_FORMAT_WAVEX = 0x130000
SF_FORMAT_PCM_16 = 0x0002
SF_FORMAT_PCM_24 = 0x0003
SF_FORMAT_PCM_32 = 0x0004
SF_FORMAT_PCM_U8 = 0x0005
SF_FORMAT_FLOAT = 0x0006
SF_FORMAT_DOUBLE = 0x0007
SF_FORMAT_IMA_ADPCM = 0x0012
SF_FORMAT_MS_ADPCM = 0x0013


def libsndfile_write(lib, path, rate, channels, format_code, frames, seed):
    info = SfInfo(0, rate, channels, format_code, 0, 0)
    handle = lib.sf_open(path.encode(), SFM_WRITE, ctypes.byref(info))
    if not handle:
        fail(f"libsndfile cannot write {path}: {lib.sf_strerror(None).decode()}")
    rng = random.Random(seed)
    values = [rng.uniform(-0.99, 0.99) for _ in range(frames * channels)]
    values[:2] = [-0.99, 0.99]
    buffer = (ctypes.c_double * len(values))(*values)
    written = lib.sf_writef_double(handle, buffer, frames)
    lib.sf_close(handle)
    if written != frames:
        fail(f"libsndfile wrote {written} of {frames} frames to {path}")


LIBSNDFILE_CASES = [
    ("libsndfile_u8_stereo_44100", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_U8),
    ("libsndfile_s16_mono_44100", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
    ("libsndfile_s24_mono_48000", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
    ("libsndfile_s24_stereo_44100", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24),
    ("libsndfile_s32_stereo_44100", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_32),
    ("libsndfile_f32_stereo_44100", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
    ("libsndfile_f32_mono_48000", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT),
    ("libsndfile_f64_stereo_44100", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_DOUBLE),
    ("libsndfile_wavex_s16_stereo_44100", 44100, 2, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16),
    ("libsndfile_wavex_s24_6ch_48000", 48000, 6, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24),
    ("libsndfile_wavex_f32_stereo_96000", 96000, 2, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT),
    ("libsndfile_wavex_f64_mono_44100", 44100, 1, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE),
]

LIBSNDFILE_REFUSED = [
    ("libsndfile_ima_adpcm", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM),
    ("libsndfile_ms_adpcm", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM),
]


def libsndfile_files(lib, out, seconds, cases):
    for name, rate, channels, format_code in cases:
        libsndfile_write(lib, os.path.join(out, name + ".wav"), rate, channels, format_code,
                         max(int(rate * seconds), 4), rate * channels + format_code)
        yield name


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def libsndfile():
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    lib.sf_readf_float.restype = ctypes.c_int64
    lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64]
    lib.sf_writef_double.restype = ctypes.c_int64
    lib.sf_writef_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                     ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    lib.sf_strerror.restype = ctypes.c_char_p
    lib.sf_strerror.argtypes = [ctypes.c_void_p]
    return lib



def write_reference(lib, path):
    info = SfInfo()
    handle = lib.sf_open(path.encode(), SFM_READ, ctypes.byref(info))
    if not handle:
        fail(f"libsndfile cannot open {path}: {lib.sf_strerror(None).decode()}")
    try:
        buffer = (ctypes.c_float * (info.frames * info.channels))()
        got = lib.sf_readf_float(handle, buffer, info.frames)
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
    lib = libsndfile()
    names = []
    for make in (sox_files, ffmpeg_files, python_files, write_crafted):
        names += list(make(args.out_dir, args.seconds))
    names += list(libsndfile_files(lib, args.out_dir, args.seconds, LIBSNDFILE_CASES))
    refused = list(sox_refused(args.out_dir, args.seconds))
    refused += list(libsndfile_files(lib, args.out_dir, args.seconds, LIBSNDFILE_REFUSED))
    if not args.no_refs:
        for name in names:
            write_reference(lib, os.path.join(args.out_dir, name + ".wav"))
    with open(os.path.join(args.out_dir, "manifest.txt"), "w") as f:
        f.write("".join(name + ".wav\n" for name in names))
    with open(os.path.join(args.out_dir, "refused.txt"), "w") as f:
        f.write("".join(name + ".wav\n" for name in refused))


if __name__ == "__main__":
    main()
