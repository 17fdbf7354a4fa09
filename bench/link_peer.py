#!/usr/bin/python3
"""The link of `tapline_link_bench`'s link_run_touchstone, written in numpy/scipy.

The same job, done the way a careful numpy user would: the shipped backplane's
4-port read and turned into its differential impulse response, 1,000,000 bits
of PRBS-31 at 25.78 Gb/s and 32 samples per UI sent through it by FFT
overlap-save (all segments in one batched scipy.fft call), the receiver's
symbol-spaced FFE + DFE equivalent (3 forward taps, 5 feedback taps one UI
apart, the .ami defaults) run by scipy.signal.lfilter down the UI-folded
columns, and both eyes measured as tapline measures them (mean threshold,
widest phase, inner edges over a one-UI window round the centre).

  /usr/bin/python3 bench/link_peer.py [--bits N] [--workers W] [--repeat R]

--workers is scipy.fft's `workers` (1: one core; -1: every core). The script
prints each repeat's wall time and the eyes it measured.
"""

import argparse
import os
import time

import numpy as np
import scipy.fft
import scipy.signal

HERE = os.path.dirname(os.path.abspath(__file__))
CHANNEL = os.path.join(HERE, "..", "channels", "DPO_4in_Meg7_THRU.s4p")
BIT_TIME = 38.787878e-12
SAMPLES_PER_UI = 32
NRZ_LEVEL = 0.5
FWD = [-0.17, 1.4, 0.33]
BWD = [-0.73, -0.29, -0.07, -0.07, -0.05]
IGNORE_BITS = 100


def read_s4p(path):
    """Frequencies (Hz) and S[f, out, in] of a 4-port Touchstone v1 file (Hz, MA)."""
    numbers = []
    with open(path) as text:
        for line in text:
            line = line.split("!")[0].strip()
            if line and not line.startswith("#"):
                numbers.extend(float(word) for word in line.split())
    rows = np.array(numbers).reshape(-1, 1 + 2 * 16)
    magnitude, degrees = rows[:, 1::2], rows[:, 2::2]
    s = (magnitude * np.exp(1j * np.deg2rad(degrees))).reshape(-1, 4, 4)
    return rows[:, 0], s


def differential_impulse(path, dt):
    """Sdd21 (ports 1,3 -> 2,4) to the impulse response in 1/s, trimmed below 1e-4 of its peak."""
    hz, s = read_s4p(path)
    sdd21 = 0.5 * (s[:, 1, 0] - s[:, 1, 2] - s[:, 3, 0] + s[:, 3, 2])
    n = 2
    while n < (1.0 / dt) / np.min(np.diff(hz)):
        n *= 2
    grid = np.arange(n // 2 + 1) / (n * dt)
    magnitude = np.interp(grid, hz, np.abs(sdd21), right=0.0)
    phase = np.interp(grid, hz, np.unwrap(np.angle(sdd21)), right=0.0)
    top = min(hz[-1], 0.5 / dt)
    taper = np.clip((top - grid) / (0.25 * top), 0.0, 1.0)
    taper = 0.5 - 0.5 * np.cos(np.pi * taper)
    h = scipy.fft.irfft(magnitude * np.exp(1j * phase) * taper, n) / dt
    kept = np.flatnonzero(np.abs(h) >= 1e-4 * np.max(np.abs(h)))
    return h[kept[0] : kept[-1] + 1]


def prbs31(count):
    """b[n] = b[n-31] xor b[n-28], from the all-ones register: 28 bits per step."""
    bits = np.ones(31 + count, dtype=np.uint8)
    for start in range(31, 31 + count, 28):
        end = min(start + 28, 31 + count)
        bits[start:end] = bits[start - 31 : end - 31] ^ bits[start - 28 : end - 28]
    return bits[31:]


def overlap_save(sent, impulse, dt, workers):
    """dt * (impulse * sent)[:len(sent)], every segment in one batched FFT."""
    taps = len(impulse)
    segment = max(4096, 1 << (4 * taps - 1).bit_length())
    step = segment - (taps - 1)
    segments = -(-len(sent) // step)
    padded = np.zeros((taps - 1) + segments * step + taps)
    padded[taps - 1 : taps - 1 + len(sent)] = sent
    frames = np.lib.stride_tricks.as_strided(
        padded, shape=(segments, segment), strides=(step * padded.itemsize, padded.itemsize)
    )
    spectrum = scipy.fft.rfft(impulse * dt, segment)
    out = scipy.fft.irfft(scipy.fft.rfft(frames, axis=1, workers=workers) * spectrum, segment, axis=1, workers=workers)
    return out[:, taps - 1 :].reshape(-1)[: len(sent)]


def equalise(received):
    """H(z) = (f0 + f1 z^-1 + f2 z^-2) / (1 - b1 z^-1 - ... - b5 z^-5), z^-1 one UI."""
    folded = received.reshape(-1, SAMPLES_PER_UI)
    return scipy.signal.lfilter(FWD, [1.0] + [-b for b in BWD], folded, axis=0).reshape(-1)


def eye(wave, first_sample):
    """Threshold at the mean, centre at the widest phase, inner edges over one UI round it."""
    a = SAMPLES_PER_UI
    measured = wave[first_sample:]
    uis = len(measured) // a
    threshold = measured.mean()
    folded = measured[: uis * a].reshape(uis, a)
    centre = int(np.argmax(np.abs(folded - threshold).sum(axis=0)))
    before, after = (a - 1) // 2, a // 2
    start = centre - before
    # The windows lying wholly inside the measured part: UIs 1 .. uis - 2.
    windows = np.lib.stride_tricks.as_strided(
        measured[a + start :], shape=(uis - 2, before + after + 1), strides=(a * 8, 8)
    )
    ones = windows[:, before] > threshold
    lowest_one = windows[ones].min(axis=0)
    highest_zero = windows[~ones].max(axis=0)
    opening = lowest_one - highest_zero
    height = opening[before]
    width = 0
    if height > 0:
        width = 1
        for offsets in (range(before + 1, before + after + 1), range(before - 1, -1, -1)):
            for k in offsets:
                if opening[k] <= 0:
                    break
                width += 1
    return height, width / a, centre


def run(bits, workers):
    dt = BIT_TIME / SAMPLES_PER_UI
    impulse = differential_impulse(CHANNEL, dt)
    sent = np.repeat(np.where(prbs31(bits) == 1, NRZ_LEVEL, -NRZ_LEVEL), SAMPLES_PER_UI)
    received = overlap_save(sent, impulse, dt, workers)
    equalised = equalise(received)
    span_ui = (len(impulse) + 2 * (SAMPLES_PER_UI - 1)) // SAMPLES_PER_UI
    first = max(IGNORE_BITS, span_ui) * SAMPLES_PER_UI
    return eye(received, first), eye(equalised, first), len(impulse)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bits", type=int, default=1000000)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    for _ in range(options.repeat):
        start = time.perf_counter()
        before, after, taps = run(options.bits, options.workers)
        seconds = time.perf_counter() - start
        print(
            f"{seconds:.3f} s  workers {options.workers}  impulse {taps} samples  "
            f"before: height {before[0]:.4f} V width {before[1]:.3f} UI centre {before[2]}  "
            f"after: height {after[0]:.4f} V width {after[1]:.3f} UI centre {after[2]}"
        )


if __name__ == "__main__":
    main()
