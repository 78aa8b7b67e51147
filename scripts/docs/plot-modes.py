"""Draws one picture per mode from the data that tonic-modedata writes.

usage: plot-modes.py DATADIR OUTDIR

Each picture has four panels: the band split's magnitude responses, each stage's static gain
curve, the saturation transfer curves at Amount 100, and the whole engine's gain against frequency
at three input levels. The output is the same on every run (fixed style, no time stamps).
"""

import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

RATE = 48000.0
BAND_COLOURS = {"low": "#c0392b", "mid": "#27ae60", "high": "#2e86c1", "master": "#5b2c6f",
                "mid+high": "#27ae60", "whole signal": "#27ae60"}
LEVEL_COLOURS = ["#85c1e9", "#2e86c1", "#1b2631"]


def read(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    data = np.array([[float(v) for v in r] for r in body]) if body else np.zeros((0, len(header)))
    return header, data


def colour(name):
    return BAND_COLOURS.get(name.replace(" (fixed)", ""), "#7f8c8d")


def style(ax, title, xlabel, ylabel):
    ax.set_title(title, fontsize=10, loc="left")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.grid(True, which="both", color="#d5d8dc", linewidth=0.5)


def split_panel(ax, data_dir, letter, crossovers):
    header, data = read(os.path.join(data_dir, "split-%s.csv" % letter))
    freqs = np.fft.rfftfreq(data.shape[0], 1.0 / RATE)
    keep = freqs >= 10.0
    total = np.zeros(np.count_nonzero(keep), dtype=complex)
    for i, name in enumerate(header):
        spectrum = np.fft.rfft(data[:, i])[keep]
        total += spectrum
        ax.semilogx(freqs[keep], 20 * np.log10(np.maximum(np.abs(spectrum), 1e-9)), color=colour(name),
                    label=name)
    if len(header) > 1:
        ax.semilogx(freqs[keep], 20 * np.log10(np.maximum(np.abs(total), 1e-9)), color="#7f8c8d",
                    linestyle="--", linewidth=1, label="sum")
        for hz in crossovers[: len(header) - 1]:
            ax.axvline(hz, color="#aab7b8", linewidth=0.8, linestyle=":")
    ax.set_xlim(10, 24000)
    ax.set_ylim(-60, 6)
    style(ax, "Band split (16 Hz high-pass included)", "frequency (Hz)", "magnitude (dB)")
    ax.legend(fontsize=8, loc="lower center")


def curves_panel(ax, data_dir, letter):
    header, data = read(os.path.join(data_dir, "curves-%s.csv" % letter))
    for i, name in enumerate(header[1:], start=1):
        ax.plot(data[:, 0], data[:, i], color=colour(name), label=name,
                linestyle="--" if "fixed" in name else "-")
    ax.set_xlim(-80, 6)
    style(ax, "Static gain curves", "detector level (dBFS)", "gain (dB)")
    ax.legend(fontsize=8)


def saturation_panel(ax, data_dir, letter):
    header, data = read(os.path.join(data_dir, "saturation-%s.csv" % letter))
    ax.plot(data[:, 0], data[:, 0], color="#aab7b8", linewidth=0.8, linestyle=":", label="no saturation")
    for i, name in enumerate(header[1:], start=1):
        ax.plot(data[:, 0], data[:, i], color=colour(name), label=name)
    ax.set_xlim(-2, 2)
    ax.set_ylim(-2, 2)
    style(ax, "Saturation transfer at Amount 100", "band input (full scale = 1)", "band output")
    ax.legend(fontsize=8, loc="upper left")


def response_panel(ax, data_dir, letter):
    header, data = read(os.path.join(data_dir, "response-%s.csv" % letter))
    for i, name in enumerate(header[1:], start=1):
        ax.semilogx(data[:, 0], data[:, i], color=LEVEL_COLOURS[i - 1], marker=".", markersize=3,
                    label="sine at " + name)
    ax.set_xlim(20, 20000)
    style(ax, "Whole engine at Amount 100, steady sines", "frequency (Hz)", "gain (dB)")
    ax.legend(fontsize=8)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    plt.rcParams.update({"font.family": "DejaVu Sans", "font.size": 9, "axes.titleweight": "bold",
                         "svg.hashsalt": "tonic"})
    for letter in "ABCD":
        with open(os.path.join(data_dir, "mode-%s.txt" % letter)) as f:
            label = f.readline().strip()
            crossovers = [float(v) for v in f.readline().split(",")]
        fig, axes = plt.subplots(2, 2, figsize=(11, 7.5), dpi=100)
        split_panel(axes[0][0], data_dir, letter, crossovers)
        curves_panel(axes[0][1], data_dir, letter)
        saturation_panel(axes[1][0], data_dir, letter)
        response_panel(axes[1][1], data_dir, letter)
        fig.suptitle("Mode " + label.replace("  ", " \u2013 "), fontsize=13, fontweight="bold")
        fig.tight_layout()
        path = os.path.join(out_dir, "mode-%s.png" % letter)
        fig.savefig(path, metadata={"Software": None})
        plt.close(fig)
        print(path)


if __name__ == "__main__":
    main()
