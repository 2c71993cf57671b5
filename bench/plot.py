#!/usr/bin/env python3
"""Load and save time against frame count, from bench_document's JSON output.

usage: plot.py DOCUMENT_JSON OUT_PNG   (needs Debian's python3-matplotlib)
"""
import json
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

UNIT_S = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def series(data, job, variant):
    points = []
    for bench in data["benchmarks"]:
        if bench.get("aggregate_name", "median") != "median":
            continue
        name = bench.get("run_name", bench["name"]).replace("/real_time", "")
        match = re.fullmatch(rf"{job}/(\d+)/{variant}(_median)?", name)
        if match:
            points.append((int(match.group(1)), bench["real_time"] * UNIT_S[bench["time_unit"]]))
    return sorted(points)


def main():
    data = json.load(open(sys.argv[1]))
    figure, (total, each) = plt.subplots(1, 2, figsize=(10, 4.2), dpi=110)
    lines = (("load", "morvane", "LoadPCA (read file, walk, decode)", "o-", "tab:blue"),
             ("load", "decode_only", "decoding alone", "o--", "tab:cyan"),
             ("save", "morvane", "SavePCA (encode, write file)", "s-", "tab:red"),
             ("save", "encode_only", "encoding alone", "s--", "tab:orange"))
    for job, variant, label, style, colour in lines:
        points = series(data, job, variant)
        if points:
            xs = [p[0] for p in points]
            total.plot(xs, [p[1] for p in points], style, color=colour, label=label)
            each.plot(xs, [p[1] / p[0] * 1e6 for p in points], style, color=colour, label=label)
    load = series(data, "load", "morvane")
    if load:
        # A line of slope 1 through the largest file: linear growth runs parallel to it.
        count, seconds = load[-1]
        xs = [p[0] for p in load]
        total.plot(xs, [seconds * x / count for x in xs], ":", color="grey",
                   label="linear in the frame count")
    for axes in (total, each):
        axes.set_xscale("log")
        axes.set_xlabel("frames in the file (101 x 80, compressed)")
        axes.grid(True, which="both", alpha=0.3)
    total.set_yscale("log")
    total.set_ylabel("time for the whole file (s, median)")
    total.set_title("Whole file")
    total.legend(fontsize=7)
    each.set_ylim(bottom=0)
    each.set_ylabel("time per frame (µs, median)")
    each.set_title("Per frame: flat means linear")
    figure.suptitle("Morvane: load and save time against file size")
    figure.tight_layout()
    figure.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
