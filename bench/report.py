#!/usr/bin/env python3
"""The one table of bench/run: every benchmark against its paired baseline, from the JSON files.

usage: report.py RESULTS_DIR   (codec.json, document.json, window.json, memory.json,
animate.json, pictures.json and peers.json in it)
Prints a Markdown table on stdout. Standard library only.
"""
import json
import re
import sys
from pathlib import Path

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    """run name (without /real_time) -> median real time in ns."""
    if not path.exists():
        return {}
    data = json.loads(path.read_text())
    result = {}
    for bench in data.get("benchmarks", []):
        if bench.get("run_type") == "iteration" or bench.get("aggregate_name", "median") != "median":
            continue
        name = bench.get("run_name", bench["name"]).replace("/real_time", "")
        name = re.sub(r"_median$", "", name)
        result[name] = bench["real_time"] * UNIT_NS[bench.get("time_unit", "ns")]
    return result


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


ROWS = []


def row(case, ours, baseline_name, baseline, ratio_text, target, met):
    mark = "" if met is None else ("met" if met else "**missed**")
    ROWS.append((case, ours, baseline_name, baseline, ratio_text, target, mark))


def repetitions(path):
    """run name -> real times in ns of each repetition, in repetition order."""
    if not path.exists():
        return {}
    result = {}
    for bench in json.loads(path.read_text()).get("benchmarks", []):
        if bench.get("run_type") != "iteration":
            continue
        name = bench.get("run_name", bench["name"]).replace("/real_time", "")
        result.setdefault(name, []).append(bench["real_time"] * UNIT_NS[bench.get("time_unit", "ns")])
    return result


def spread(ours, base, invert=False):
    """The range of the per-repetition ratio ours/base (base/ours when inverted), as text."""
    if not ours or not base or len(ours) != len(base):
        return ""
    ratios = sorted((b / o) if invert else (o / b) for o, b in zip(ours, base))
    return f" ({ratios[0]:.2f} to {ratios[-1]:.2f} over {len(ratios)} repetitions)"


# Targets of the codec: within this many times memcpy, and at least this many times faster
# than the plain scalar codec, for the frames of each job.
CODEC_TARGETS = {"decode": (6, 3), "encode": (8, 4)}
# A ratio to memcpy depends on the processor's stores and caches: its targets hold for the
# processor they were set on (lscpu's model name, family and model: Zen 3), and a run on another
# one leaves them unjudged.
TARGET_PROCESSOR = "AMD EPYC, family 25 model 1"
PROCESSOR = {"name": "unknown processor"}


def processor(results):
    """The processor of the run, as bench/run recorded it from lscpu."""
    path = results / "machine.json"
    if path.exists():
        PROCESSOR["name"] = json.loads(path.read_text()).get("processor", PROCESSOR["name"])
    return PROCESSOR["name"]


def processor_row(label, speed, baseline_name, baseline, ratio_text, target, met):
    """A row whose target depends on the processor: judged only on TARGET_PROCESSOR."""
    if PROCESSOR["name"] == TARGET_PROCESSOR:
        row(label, speed, baseline_name, baseline, ratio_text, f"{target} ({TARGET_PROCESSOR})",
            met)
    else:
        ROWS.append((label, speed, baseline_name, baseline, ratio_text,
                     f"{target} ({TARGET_PROCESSOR})", f"not judged on {PROCESSOR['name']}"))


def codec_rows(times, reps):
    cases = sorted({n.rsplit("/", 1)[0] for n in times if n.startswith(("decode/", "encode/"))},
                   key=lambda n: (n.split("/")[0], n))
    for case in cases:
        ours = times.get(case + "/morvane")
        if ours is None:
            continue
        job, frame, form, rotation = case.split("/")
        pixels = int(frame.rsplit("_", 1)[1].split("x")[0]) * int(frame.rsplit("x", 1)[1])
        label = f"{job} {frame.replace('_', ' ')} {form}, {rotation}"
        speed = f"{show_time(ours)} ({pixels / ours * 1e3:.0f} Mpx/s)"
        memcpy_limit, scalar_factor = CODEC_TARGETS[job]
        copy = times.get(case + "/memcpy")
        if copy:
            ratio = ours / copy
            processor_row(label, speed,
                          "memcpy of the " + ("output" if job == "decode" else "input"),
                          show_time(copy),
                          f"{ratio:.2f}x memcpy" + spread(reps.get(case + "/morvane"),
                                                           reps.get(case + "/memcpy")),
                          f"within {memcpy_limit}x", ratio <= memcpy_limit)
        scalar = times.get(case + "/scalar")
        if scalar:
            factor = scalar / ours
            row(label, speed, "plain scalar codec", show_time(scalar),
                f"{factor:.2f}x faster" + spread(reps.get(case + "/morvane"),
                                                  reps.get(case + "/scalar"), invert=True),
                f"{scalar_factor}x faster", factor >= scalar_factor)
        qimage = times.get(case + "/qimage_per_pixel")
        if qimage:
            row(label, speed, "QImage per pixel", show_time(qimage), f"{qimage / ours:.0f}x faster",
                "", None)


def whole_rows(path):
    """Whole processes, from bench/whole.py's JSON."""
    if not path.exists():
        return
    data = json.loads(path.read_text())

    def ratio_row(case, key, baseline_name, target, limit):
        entry = data.get(key)
        if not entry:
            return
        ratio = entry["ours_ms"] / entry["baseline_ms"]
        row(case, f"{entry['ours_ms']:.1f} ms", baseline_name, f"{entry['baseline_ms']:.1f} ms",
            f"{ratio:.2f}x ({entry['ratio_min']:.2f} to {entry['ratio_max']:.2f} over "
            f"{entry['runs']} runs)", target, None if limit is None else ratio <= limit)

    ratio_row("morvane-cli recode, 10,000 frames (new output file, disk folder)", "recode",
              "cp of the file", "within 3x", 3)
    recode = data.get("recode")
    if recode:
        mib = recode["max_rss_kb"] / 1024
        row("Peak memory, morvane-cli recode 10,000 frames", f"{mib:.1f} MiB", "", "",
            "", "under 32 MiB", mib < 32)
    first = data.get("first_open")
    if first:
        row("Fresh editor: Open 10,000 frames to the first painted grid",
            f"{first['median_ms']:.1f} ms", "", "",
            f"{first['min_ms']:.1f} to {first['max_ms']:.1f} ms over {first['runs']} runs",
            "within 150 ms", first["median_ms"] <= 150)
    ratio_row("Start-up: the editor maps its window", "startup",
              "a one-label Qt Widgets program", "within 1.3x", 1.3)
    # On disk the safe write's syncs are the price; tmpfs has none to pay.
    ratio_row("Save all 1,000 frames over existing files, disk folder", "export_disk",
              "the same into a fresh folder", "within 3x", 3)
    ratio_row("Save all 1,000 frames over existing files, tmpfs folder", "export_tmpfs",
              "the same into a fresh folder", "", None)
    for check in data.get("differential", []):
        row(f"Differential check, {check['build']} build", check["result"], "plain reference codec",
            "", "", "identical", check["ok"])


def document_rows(times):
    for job, baseline in (("load", "decode_only"), ("save", "encode_only")):
        counts = sorted(int(n.split("/")[1]) for n in times if n.startswith(job + "/") and
                        n.endswith("/morvane"))
        for count in counts:
            ours = times[f"{job}/{count}/morvane"]
            base = times.get(f"{job}/{count}/{baseline}")
            what = "LoadPCA" if job == "load" else "SavePCA"
            label = f"{what}, {count:,} frame{'s' if count != 1 else ''} of 101x80"
            ours_text = f"{show_time(ours)} ({show_time(ours / count)}/frame)"
            if base:
                row(label, ours_text, baseline.replace("_", " "), show_time(base),
                    f"{ours / base:.2f}x", "grows linearly", None)
        first, final = f"{job}/10000/morvane", f"{job}/100000/morvane"
        if first in times and final in times:
            # Linear growth: the time per frame stays the same once the frames no longer fit
            # in the caches (10,000 frames hold 242 MB of pixels; 100 frames fit in L3).
            ratio = (times[final] / 100000) / (times[first] / 10000)
            row(f"{what} time per frame, 100,000 against 10,000 frames",
                show_time(times[final] / 100000), "per frame at 10,000 frames",
                show_time(times[first] / 10000), f"{ratio:.2f}x", "linear (about 1x)",
                ratio <= 1.5)
    export = times.get("export/1000/morvane")
    for baseline, text in (("qimage_save", "QImage::save as BMP"),
                           ("bmp_bytes_only", "WriteBmp into memory")):
        base = times.get("export/1000/" + baseline)
        if export and base:
            row("Save all, 1,000 frames as BMP", show_time(export), text, show_time(base),
                f"{export / base:.2f}x", "", None)


def window_rows(times):
    ours = times.get("open_paint/10000/morvane")
    base = times.get("open_paint/10000/decode_only")
    if ours and base:
        ratio = ours / base
        row("Open 10,000 frames to the grid's first paint", show_time(ours), "decoding alone",
            show_time(base), f"{ratio:.2f}x", "within 2x", ratio <= 2)
    small = times.get("scroll/10/morvane")
    large = times.get("scroll/10000/morvane")
    if small and large:
        ratio = large / small
        row("Scroll step repaint, 10,000 frames", show_time(large), "the same with 10 frames",
            show_time(small), f"{ratio:.2f}x", "does not grow", ratio <= 1.5)


def memory_rows(path):
    if not path.exists():
        return
    entries = {e["label"]: e for e in json.loads(path.read_text())}
    idle = entries.get("idle", {}).get("max_rss_kb")
    overheads = {}
    for frames in (10000, 100000):
        load = entries.get(f"load/{frames}")
        if not load or not load.get("probe"):
            continue
        fields = load["probe"].split()
        pixel_bytes = int(fields[3])
        file_bytes = int(fields[5])
        expected_kb = (pixel_bytes + file_bytes) / 1024
        peak_kb = load["max_rss_kb"]
        overheads[frames] = (peak_kb - expected_kb) / 1024
        row(f"Peak memory, load {frames:,} frames (cold load {load['elapsed']})",
            f"{peak_kb / 1024:.1f} MiB", "frames' pixels + file size",
            f"{expected_kb / 1024:.1f} MiB",
            f"+{overheads[frames]:.1f} MiB", "+ fixed overhead", None)
        info = entries.get(f"cli_info/{frames}")
        if info:
            # info walks the records and decodes nothing: the file alone is its due.
            row(f"Peak memory, morvane-cli info {frames:,} frames",
                f"{info['max_rss_kb'] / 1024:.1f} MiB", "file size",
                f"{file_bytes / 1024 / 1024:.1f} MiB",
                f"{(info['max_rss_kb'] - file_bytes / 1024) / 1024:+.1f} MiB", "", None)
        recode = entries.get(f"cli_recode/{frames}")
        if recode:
            # recode streams: neither file nor the document is held, whatever the file's size.
            mib = recode["max_rss_kb"] / 1024
            row(f"Peak memory, morvane-cli recode {frames:,} frames", f"{mib:.1f} MiB",
                "file size", f"{file_bytes / 1024 / 1024:.1f} MiB",
                f"{mib - (idle or 0) / 1024:+.1f} MiB over an idle process", "under 32 MiB",
                mib < 32)
    if len(overheads) == 2:
        per_frame = (overheads[100000] - overheads[10000]) * 1024 * 1024 / 90000
        fixed = overheads[10000] - per_frame * 10000 / (1024 * 1024)
        idle_text = f"; an idle process is {idle / 1024:.1f} MiB" if idle else ""
        row("Load overhead beyond pixels and file", f"{fixed:.1f} MiB fixed",
            "per frame", f"{per_frame:.0f} bytes", f"{per_frame / (101 * 80 * 3) * 100:.2f}% "
            "of a frame's pixels" + idle_text, "fixed", per_frame < 0.01 * 101 * 80 * 3)


def animate_rows(path):
    if not path.exists():
        return
    a = json.loads(path.read_text())
    label = f"animate, {a['frames']:,} frames of 101x80"
    ours = a["morvane_gif_s"]
    magick = a["convert_s"] + a["gifsicle_s"]
    row(f"{label} to GIF, whole process", show_time(ours * 1e9),
        "convert pic*.bmp, then gifsicle -O3", show_time(magick * 1e9),
        f"{magick / ours:.0f}x faster", "5x faster", magick / ours >= 5)
    row(f"{label}: GIF size", f"{a['morvane_gif_bytes']:,} bytes", "gifsicle -O3 of convert's",
        f"{a['gifsicle_bytes']:,} bytes", f"{a['morvane_gif_bytes'] / a['gifsicle_bytes']:.3f}x",
        "no larger", a["morvane_gif_bytes"] <= a["gifsicle_bytes"])
    ours = a["morvane_webp_s"]
    row(f"{label} to lossless WebP, whole process", show_time(ours * 1e9),
        "img2webp -lossless pic*.png", show_time(a["img2webp_s"] * 1e9),
        f"{a['img2webp_s'] / ours:.2f}x faster", "", None)
    row(f"{label}: WebP size", f"{a['morvane_webp_bytes']:,} bytes", "img2webp -lossless",
        f"{a['img2webp_bytes']:,} bytes",
        f"{a['morvane_webp_bytes'] / a['img2webp_bytes']:.3f}x", "", None)


def picture_rows(path):
    if not path.exists():
        return
    data = json.loads(path.read_text())
    if "pack_seconds" not in data:
        return
    ours = data["pack_seconds"]
    for key, name in (("imagemagick", "ImageMagick convert, -posterize 16 (the same work)"),
                      ("imagemagick_literal", "ImageMagick convert without -posterize")):
        theirs = data[f"{key}_seconds"]
        ratio = theirs / ours if ours > 0 else float("inf")
        row("Pack a 200-frame 320 x 240 GIF to 101 x 80, diffusion (whole process)",
            f"{ours:.2f} s, {data['pack_max_rss_kb'] / 1024:.1f} MiB", name,
            f"{theirs:.2f} s, {data[f'{key}_max_rss_kb'] / 1024:.1f} MiB",
            f"{ratio:.1f}x faster", ">= 5x", ratio >= 5)
    for peak in data["peaks"]:
        row(f"Peak memory, pack {peak['frames']:,} frames of 640 x 480 to 101 x 80",
            f"{peak['max_rss_kb'] / 1024:.1f} MiB", "GIF file size (read whole)",
            f"{peak['gif_bytes'] / 1024 / 1024:.1f} MiB", "", "< 500 MiB",
            peak["max_rss_kb"] < 500 * 1024)


def peer_table(path):
    """The picture jobs of bench/peers.py: each tool's command with its medians, as a second table."""
    if not path.exists():
        return []
    lines = ["", "Picture jobs, whole processes (median of the runs; peak memory the largest):", "",
             "| Job | Tool | Command | Time | CPU time | Threads used | Peak memory | Size | PSNR |",
             "|---|---|---|---|---|---|---|---|---|"]
    for entry in json.loads(path.read_text()):
        if "skipped" in entry:
            lines.append(f"| {entry['job']} | | skipped: {entry['skipped']} | | | | | | |")
            continue
        for r in entry["rows"]:
            # A note on the command follows it in brackets, outside the code.
            text, _, note = r["command"].partition(" (")
            command = "`" + text.replace("|", "\\|") + "`" + (f" ({note}" if note else "")
            if "failed" in r:
                f = r["failed"]
                lines.append(f"| {entry['job']} | {r['tool']} | {command} | failed after "
                             f"{f['seconds']:.2f} s: {f['error'].replace('`', chr(39))} | "
                             f"{f['cpu_seconds']:.2f} s | | "
                             f"{f['max_rss_kb'] / 1024:.1f} MiB | | |")
                continue
            if "seconds" not in r:
                lines.append(f"| {entry['job']} | {r['tool']} | {command} | "
                             f"gave up after {r['timed_out_s']} s | | | | | |")
                continue
            given_up = f" (a later run gave up after {r['timed_out_s']} s)" if "timed_out_s" in r else ""
            psnr = r.get("psnr_db")
            psnr = ("—" if psnr is None else "exact (infinite)" if psnr == "exact"
                    else f"{psnr:.2f} dB")
            lines.append(f"| {entry['job']} | {r['tool']} | {command} | {r['seconds']:.2f} s"
                         f"{given_up} | {r['cpu_seconds']:.2f} s | {r.get('threads_used', '')} | "
                         f"{r['max_rss_kb'] / 1024:.1f} MiB | {r['bytes']:,} bytes | {psnr} |")
    lines += [""] + peer_targets(json.loads(path.read_text()))
    return lines


def peer_targets(entries):
    """The targets of the picture jobs, judged from the medians of this run."""
    jobs = {e.get("id"): {r["tool"]: r for r in e.get("rows", []) if "seconds" in r}
            for e in entries}
    lines = ["| Picture job target | Result |  |", "|---|---|---|"]

    def judge(text, result, met):
        lines.append(f"| {text} | {result} | {'met' if met else '**missed**'} |")

    def faster(job, theirs, factor, text):
        tools = jobs.get(job, {})
        if "morvane" in tools and theirs in tools:
            ratio = tools[theirs]["seconds"] / tools["morvane"]["seconds"]
            judge(text, f"{ratio:.2f}x ({tools['morvane']['seconds']:.2f} s against "
                  f"{tools[theirs]['seconds']:.2f} s)", ratio >= factor)

    photo = jobs.get("animate_photo", {})
    faster("animate_photo", "ffmpeg", 1, "animate, photo pan: no slower than FFmpeg")
    if "morvane" in photo and "vips" in photo:
        ours, vips = photo["morvane"], photo["vips"]
        if isinstance(ours.get("psnr_db"), float) and isinstance(vips.get("psnr_db"), float):
            judge("animate, photo pan: PSNR no lower than libvips'",
                  f"{ours['psnr_db']:.2f} dB against {vips['psnr_db']:.2f} dB",
                  ours["psnr_db"] >= vips["psnr_db"])
        judge("animate, photo pan: file no larger than libvips'",
              f"{ours['bytes']:,} against {vips['bytes']:,} bytes", ours["bytes"] <= vips["bytes"])
    if "morvane" in photo:
        ours = photo["morvane"]
        text = "animate, photo pan: CPU time at most 1.5x the wall time times the threads used"
        worth = f"{ours['cpu_seconds']:.2f} s of CPU in {ours['seconds']:.2f} s"
        threads = ours.get("threads_used")
        if threads:
            ratio = ours["cpu_seconds"] / (ours["seconds"] * threads)
            judge(text, f"{worth} on {threads} threads: {ratio:.2f}x the wall time times the "
                  f"threads", ratio <= 1.5)
        else:
            lines.append(f"| {text} | {worth} | not judged here: the threads used were not "
                         f"measured |")
    faster("animate_cartoon", "ffmpeg", 3, "animate, cartoon: at least 3x faster than FFmpeg")
    for frames in (1000, 10000):
        for theirs in ("ffmpeg", "vips"):
            faster(f"pack_{frames}", theirs, 2,
                   f"pack, {frames:,} frames: at least 2x faster than {theirs}")
    big = jobs.get("pack_10000", {}).get("morvane")
    if big:
        mib = big["max_rss_kb"] / 1024
        judge("pack, 10,000 frames: peak memory under 100 MiB", f"{mib:.1f} MiB", mib < 100)
    jpeg = jobs.get("jpeg", {}).get("morvane")
    if jpeg:
        mib = jpeg["max_rss_kb"] / 1024
        judge("100-megapixel JPEG to 132 x 176 within 1 s and 200 MiB",
              f"{jpeg['seconds']:.2f} s, {mib:.1f} MiB", jpeg["seconds"] <= 1 and mib <= 200)
    faster("clip", "ffmpeg", 1, "1080p clip: no slower than ffmpeg's own command")
    return lines


def main():
    results = Path(sys.argv[1] if len(sys.argv) > 1 else "build-release/bench-results")
    print(f"Processor: {processor(results)}\n")
    codec_rows(medians(results / "codec.json"), repetitions(results / "codec.json"))
    document_rows(medians(results / "document.json"))
    window_rows(medians(results / "window.json"))
    memory_rows(results / "memory.json")
    whole_rows(results / "whole.json")
    animate_rows(results / "animate.json")
    picture_rows(results / "pictures.json")
    header = ("Case", "Morvane (median)", "Paired with", "Baseline (median)", "Ratio", "Target",
              "")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in ROWS:
        print("| " + " | ".join(r) + " |")
    for line in peer_table(results / "peers.json"):
        print(line)


if __name__ == "__main__":
    main()
