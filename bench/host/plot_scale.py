#!/usr/bin/env python3
"""Plots the per-client cost of the client query from the benchmark's CSV.

plot_scale.py CSV OUTPUT_STEM: writes OUTPUT_STEM.png with matplotlib when it
is installed, else OUTPUT_STEM.svg drawn by hand; prints an ASCII plot of the
same numbers for the Markdown report either way.
"""
import csv
import math
import sys

SERIES = [
    ("like_keys", "plugin_us_per_client_median", "plug-in, names in key order", "#1f77b4"),
    ("against_keys", "plugin_us_per_client_median", "plug-in, names against key order", "#d62728"),
    ("like_keys", "direct_us_per_client_median", "direct registry calls", "#2ca02c"),
]


def read_points(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return [
        (label, colour, [(int(r["clients"]), float(r[column])) for r in rows if r["order"] == order])
        for order, column, label, colour in SERIES
    ]


def plot_png(series, stem):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.2))
    for label, colour, points in series:
        ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=label, color=colour)
    ax.set_xscale("log")
    ax.set_ylim(bottom=0)
    ax.set_xlabel("client keys")
    ax.set_ylabel("microseconds per client (median)")
    ax.set_title("QueryClientUpdates under Wine: time per client")
    ax.legend()
    fig.tight_layout()
    fig.savefig(stem + ".png", dpi=110)
    return stem + ".png"


def plot_svg(series, stem):
    width, height, left, right, top, bottom = 640, 380, 70, 20, 40, 60
    xs = [x for _, _, points in series for x, _ in points]
    top_value = max(y for _, _, points in series for _, y in points) * 1.15
    lo, hi = math.log10(min(xs)), math.log10(max(xs))

    def px(x):
        return left + (math.log10(x) - lo) / (hi - lo) * (width - left - right)

    def py(y):
        return height - bottom - y / top_value * (height - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="14">QueryClientUpdates under Wine: time per client</text>',
           f'<line x1="{left}" y1="{height - bottom}" x2="{width - right}" y2="{height - bottom}" stroke="black"/>',
           f'<line x1="{left}" y1="{top}" x2="{left}" y2="{height - bottom}" stroke="black"/>']
    for x in sorted(set(xs)):
        out.append(f'<text x="{px(x):.1f}" y="{height - bottom + 18}" text-anchor="middle">{x:,}</text>')
    step = 10 ** math.floor(math.log10(top_value / 4))
    step *= next(m for m in (1, 2, 5, 10) if top_value / (step * m) <= 6)
    tick = 0.0
    while tick <= top_value:
        out.append(f'<line x1="{left - 4}" y1="{py(tick):.1f}" x2="{width - right}" y2="{py(tick):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{py(tick) + 4:.1f}" text-anchor="end">{tick:g}</text>')
        tick += step
    out.append(f'<text x="{width / 2}" y="{height - 20}" text-anchor="middle">client keys (log scale)</text>')
    out.append(f'<text x="18" y="{height / 2}" text-anchor="middle" transform="rotate(-90 18 {height / 2})">'
               'microseconds per client (median)</text>')
    for index, (label, colour, points) in enumerate(series):
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for x, y in points:
            out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3.5" fill="{colour}"/>')
        ly = top + 14 + 16 * index
        out.append(f'<line x1="{width - 250}" y1="{ly - 4}" x2="{width - 228}" y2="{ly - 4}" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{width - 222}" y="{ly}">{label}</text>')
    out.append("</svg>")
    with open(stem + ".svg", "w") as f:
        f.write("\n".join(out) + "\n")
    return stem + ".svg"


def ascii_plot(series, columns=50):
    top_value = max(y for _, _, points in series for _, y in points)
    lines = []
    for label, _, points in series:
        lines.append(label)
        for x, y in points:
            bar = "#" * max(1, round(y / top_value * columns))
            lines.append(f"  {x:>6,} | {bar} {y:.1f} us")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot_scale.py CSV OUTPUT_STEM")
    series = read_points(sys.argv[1])
    try:
        written = plot_png(series, sys.argv[2])
    except ImportError:
        written = plot_svg(series, sys.argv[2])
    print(f"plot: {written}")
    print(ascii_plot(series))


if __name__ == "__main__":
    main()
