#!/usr/bin/python3
"""tapline's SDD21 against scikit-rf's, to 1e-9 dB at every frequency of a file.

Reads every shipped Touchstone file, and variants written here from the
backplane thru: renormalised to 75 ohms, to 100 ohms and to mixed per-port
values; cropped below 200 MHz; symmetric and written as 2.0 Lower and Upper
triangles; as 2.0 mixed-mode data; as a 2-port 1.x file with a noise block.
scikit-rf reads each file (or, where it cannot read the format, the full
single-ended file of the same values; a [Reference] it reads but does not
apply is given to it by hand) and gives the expected SDD21; tapline
gives its own through `channel --json --at F` at every frequency.

Usage: touchstone_crosscheck.py TAPLINE CHANNELS_DIR WORK_DIR
"""

import json
import os
import subprocess
import sys
import warnings

import numpy as np

# scikit-rf 0.15 still uses the aliases numpy 1.24 dropped (asking for
# them warns that they will come back as numpy's own scalar types).
with warnings.catch_warnings():
    warnings.simplefilter("ignore", FutureWarning)
    for alias, kind in (("bool", bool), ("complex", complex), ("float", float), ("int", int), ("object", object)):
        if not hasattr(np, alias):
            setattr(np, alias, kind)

import skrf  # noqa: E402 (after the aliases)

TOLERANCE_DB = 1e-9
CROP_HZ = 200e6


def text(value):
    """A float as its shortest exact text."""
    return repr(float(value))


def thru_numbering(s):
    """tx_p, tx_n, rx_p, rx_n of the stronger thru paths at the lowest frequencies."""
    low = np.abs(s[:5])
    straight = (low[:, 1, 0] + low[:, 3, 2]).sum()
    crossed = (low[:, 2, 0] + low[:, 3, 1]).sum()
    return (1, 3, 2, 4) if straight > crossed else (1, 2, 3, 4)


def sdd21(s, ports):
    tp, tn, rp, rn = (p - 1 for p in ports)
    return 0.5 * (s[:, rp, tp] - s[:, rp, tn] - s[:, rn, tp] + s[:, rn, tn])


def loss_db(h):
    return -20.0 * np.log10(np.abs(h))


def matrix_rows(hz, matrix):
    """A frequency's line, then its matrix row by row, one row a line."""
    lines = []
    for f, values in zip(hz, matrix):
        rows = [" ".join(text(v.real) + " " + text(v.imag) for v in row) for row in values]
        lines.append(text(f) + " " + "\n ".join(rows))
    return "\n".join(lines) + "\n"


def triangle_rows(hz, matrix, lower):
    lines = []
    n = matrix.shape[1]
    for f, values in zip(hz, matrix):
        rows = []
        for i in range(n):
            columns = range(0, i + 1) if lower else range(i, n)
            rows.append(" ".join(text(values[i, j].real) + " " + text(values[i, j].imag) for j in columns))
        lines.append(text(f) + " " + "\n ".join(rows))
    return "\n".join(lines) + "\n"


def version2_header(ports, frequencies, more=""):
    return ("[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] %d\n[Number of Frequencies] %d\n%s[Network Data]\n"
            % (ports, frequencies, more))


def write(path, content):
    with open(path, "w") as out:
        out.write("! written by touchstone_crosscheck.py\n" + content)
    return path


def tapline_loss_db(tapline, path, hz, ports):
    command = [tapline, "channel", path, "--json"]
    if ports:
        command += ["--ports", ",".join(str(p) for p in ports)]
    for f in hz:
        command += ["--at", text(f)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s exited %d: %s" % (" ".join(command[:6]), result.returncode, result.stderr.strip()))
    report = json.loads(result.stdout)
    return np.array([point["db"] for point in report["insertion_loss_db"]]), report


def compare(name, tapline, path, hz, expected_db, ports, ohms):
    measured_db, report = tapline_loss_db(tapline, path, hz, ports)
    worst = np.max(np.abs(measured_db - expected_db))
    ok = worst <= TOLERANCE_DB and len(measured_db) == len(hz) and report["reference_ohms"] == ohms
    print("%-4s %-44s %5d frequencies, largest difference %.3g dB, references %s"
          % ("ok" if ok else "FAIL", name, len(hz), worst, report["reference_ohms"]))
    return ok


def mixed_mode_matrix(ports):
    """The rows of D tx, D rx, C tx, C rx for the numbering (orthogonal)."""
    tp, tn, rp, rn = (p - 1 for p in ports)
    m = np.zeros((4, 4))
    half = np.sqrt(0.5)
    m[0, tp], m[0, tn] = half, -half
    m[1, rp], m[1, rn] = half, -half
    m[2, tp], m[2, tn] = half, half
    m[3, rp], m[3, rn] = half, half
    order = "D{0},{1} D{2},{3} C{0},{1} C{2},{3}".format(*ports)
    return m, order


def variants(network, work):
    """(name, file for tapline, frequencies, expected loss in dB, ports, references) of each variant."""
    hz = network.f
    s = network.s
    ports = thru_numbering(s)
    cases = []

    for name, ohms in (("75 ohms", [75.0] * 4), ("100 ohms", [100.0] * 4), ("per port", [75.0, 100.0, 42.5, 60.0])):
        referred = network.copy()
        referred.renormalize(np.array(ohms))
        if len(set(ohms)) == 1:
            content = "# Hz S RI R %s\n" % text(ohms[0]) + matrix_rows(hz, referred.s)
        else:
            reference = "[Reference]\n" + " ".join(text(r) for r in ohms) + "\n"
            content = version2_header(4, len(hz), reference) + matrix_rows(hz, referred.s) + "[End]\n"
        path = write(os.path.join(work, "renormalised_%s.s4p" % name.replace(" ", "_")), content)
        read = skrf.Network(path)
        # scikit-rf 0.15 parses [Reference] but leaves the network at the option line's R.
        read.z0 = np.array(ohms)
        read.renormalize(50.0)
        cases.append(("renormalised to " + name, path, hz, loss_db(sdd21(read.s, ports)), ports, ohms))

    kept = hz >= CROP_HZ
    path = write(os.path.join(work, "cropped.s4p"), "# Hz S RI R 50\n" + matrix_rows(hz[kept], s[kept]))
    cropped = skrf.Network(path)
    cases.append(("cropped below 200 MHz", path, cropped.f, loss_db(sdd21(cropped.s, ports)), ports, [50.0] * 4))

    symmetric = 0.5 * (s + np.transpose(s, (0, 2, 1)))
    full = skrf.Network(write(os.path.join(work, "symmetric.s4p"), "# Hz S RI R 50\n" + matrix_rows(hz, symmetric)))
    for lower in (True, False):
        layout = "Lower" if lower else "Upper"
        content = (version2_header(4, len(hz), "[Matrix Format] %s\n" % layout) + triangle_rows(hz, symmetric, lower)
                   + "[End]\n")
        path = write(os.path.join(work, "%s.ts" % layout.lower()), content)
        cases.append(("2.0 %s matrix" % layout, path, hz, loss_db(sdd21(full.s, ports)), ports, [50.0] * 4))

    modes, order = mixed_mode_matrix(ports)
    mixed = modes @ s @ modes.T
    content = (version2_header(4, len(hz), "[Mixed-Mode Order] %s\n" % order) + matrix_rows(hz, mixed) + "[End]\n")
    path = write(os.path.join(work, "mixed_mode.ts"), content)
    cases.append(("2.0 mixed-mode data", path, hz, loss_db(sdd21(s, ports)), ports, [50.0] * 4))

    # The differential block as a 2-port (S11 S21 S12 S22 on a line), then noise parameters.
    block = mixed[:, :2, :2]
    lines = ["# Hz S RI R 50"]
    for f, values in zip(hz, block):
        pairs = [values[0, 0], values[1, 0], values[0, 1], values[1, 1]]
        lines.append(text(f) + " " + " ".join(text(v.real) + " " + text(v.imag) for v in pairs))
    lines += ["! noise parameters", "1e9 1.5 0.5 30 20", "2e9 1.6 0.5 40 21"]
    path = write(os.path.join(work, "noise.s2p"), "\n".join(lines) + "\n")
    noisy = skrf.Network(path)
    cases.append(("2-port 1.x with a noise block", path, noisy.f, loss_db(noisy.s[:, 1, 0]), None, [50.0] * 2))
    return cases


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tapline, channels, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    cases = []
    shipped = sorted(f for f in os.listdir(channels) if f.lower().endswith(".s4p"))
    for name in shipped:
        network = skrf.Network(os.path.join(channels, name))
        ports = thru_numbering(network.s)
        cases.append((name, os.path.join(channels, name), network.f, loss_db(sdd21(network.s, ports)), ports,
                      [50.0] * 4))
    cases += variants(skrf.Network(os.path.join(channels, "DPO_4in_Meg7_THRU.s4p")), work)
    failed = [case[0] for case in cases if not compare(case[0], tapline, *case[1:])]
    if failed:
        print("tapline and scikit-rf differ for: " + ", ".join(failed))
        return 1
    print("tapline reads %d files as scikit-rf does, to %g dB" % (len(cases), TOLERANCE_DB))
    return 0


if __name__ == "__main__":
    sys.exit(main())
