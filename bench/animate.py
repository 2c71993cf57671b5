#!/usr/bin/env python3
"""Whole animations out, as whole processes side by side with the tools people use today.

usage: animate.py MORVANE_CLI BENCH_LOAD_PEAK SCRATCH_DIR OUT.json
A realistic 1,000-frame 101 x 80 animation becomes an animated GIF (morvane-cli animate against
ImageMagick's convert of the BMP frames, then gifsicle -O3) and a lossless animated WebP
(against img2webp -lossless of the PNG frames; Debian's img2webp reads no BMP). The frames the
baselines start from are written by morvane-cli export beforehand and not timed. Standard
library only.
"""
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

FRAMES = 1000


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def timed(command, repetitions):
    """The median wall time of `command` in seconds."""
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run(command)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    cli, load_peak, scratch, out = sys.argv[1:5]
    work = Path(scratch)
    pca = work / "anim.pca"
    run([load_peak, "make", str(pca), str(FRAMES)])
    run([cli, "export", str(pca), str(work / "bmp")])
    run([cli, "export", "--format", "png", str(pca), str(work / "png")])
    bmps = [str(work / "bmp" / f"pic{i}.bmp") for i in range(1, FRAMES + 1)]
    pngs = [str(work / "png" / f"pic{i}.png") for i in range(1, FRAMES + 1)]
    gif, webp = work / "morvane.gif", work / "morvane.webp"
    magick, gifsicle, img2webp = work / "convert.gif", work / "gifsicle.gif", work / "img2webp.webp"

    result = {"frames": FRAMES}
    result["morvane_gif_s"] = timed([cli, "animate", str(pca), str(gif)], 5)
    # ImageMagick takes minutes here: one run of it, three of the rest.
    result["convert_s"] = timed(["convert", "-delay", "10", "-loop", "0", *bmps, str(magick)], 1)
    result["gifsicle_s"] = timed(["gifsicle", "-O3", str(magick), "-o", str(gifsicle)], 3)
    result["morvane_webp_s"] = timed([cli, "animate", str(pca), str(webp)], 3)
    result["img2webp_s"] = timed(["img2webp", "-lossless", "-d", "100", *pngs, "-o",
                                  str(img2webp)], 3)
    for key, path in (("morvane_gif_bytes", gif), ("convert_bytes", magick),
                      ("gifsicle_bytes", gifsicle), ("morvane_webp_bytes", webp),
                      ("img2webp_bytes", img2webp)):
        result[key] = path.stat().st_size
    Path(out).write_text(json.dumps(result, indent=1) + "\n")


if __name__ == "__main__":
    main()
