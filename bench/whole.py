#!/usr/bin/env python3
"""Whole processes for bench/run: recode against cp on a disk folder, a fresh editor's first
open, start-up against a one-label Qt program, Save all over existing files on disk and tmpfs,
and the differential check of the codec against the plain reference codec.

usage: whole.py BUILD_BIN SCRATCH DISK_FOLDER OUT_JSON
Each pair is run alternately, so that a busy moment of the machine hits both; the JSON keeps the
medians and the range of the pairwise ratio. Standard library only.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def wall(command, **kwargs):
    """Seconds a whole process takes, start to exit."""
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)
    return time.perf_counter() - start


def pairs(ours, baseline):
    ratios = [o / b for o, b in zip(ours, baseline)]
    return {"ours_ms": statistics.median(ours) * 1e3,
            "baseline_ms": statistics.median(baseline) * 1e3,
            "ratio_min": min(ratios), "ratio_max": max(ratios), "runs": len(ratios)}


def max_rss_kb(command):
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def differential(binary, build):
    done = subprocess.run([str(binary), "1200000"], capture_output=True, text=True)
    text = (done.stdout or done.stderr).strip().splitlines()
    return {"build": build, "ok": done.returncode == 0,
            "result": text[-1] if text else f"exit {done.returncode}"}


def recode(bin_dir, folder, runs=9):
    """recode of 10,000 frames against cp of the file, both into new files of a disk folder
    (tmpfs would hide what writing to a disk costs)."""
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "recode-10000.pca"
    subprocess.run([str(bin_dir / "bench_load_peak"), "make", str(source), "10000"], check=True)
    out = folder / "recoded.pca"
    copy = folder / "copied.pca"
    cli = str(bin_dir / "morvane-cli")
    ours, baseline = [], []
    for _ in range(runs):
        out.unlink(missing_ok=True)
        copy.unlink(missing_ok=True)
        baseline.append(wall(["cp", str(source), str(copy)]))
        ours.append(wall([cli, "recode", str(source), str(out)]))
    out.unlink(missing_ok=True)
    result = pairs(ours, baseline)
    result["max_rss_kb"] = max_rss_kb([cli, "recode", str(source), str(out)])
    for name in (source, out, copy):
        name.unlink(missing_ok=True)
    return result


def first_open(bin_dir, scratch, runs=9):
    source = scratch / "open-10000.pca"
    subprocess.run([str(bin_dir / "bench_load_peak"), "make", str(source), "10000"], check=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    times = []
    for _ in range(runs):
        done = subprocess.run([str(bin_dir / "bench_window"), "first-open", str(source)],
                              capture_output=True, text=True, env=env, check=True)
        times.append(float(done.stdout.split()[-1]))
    source.unlink()
    return {"median_ms": statistics.median(times), "min_ms": min(times), "max_ms": max(times),
            "runs": runs}


def startup(bin_dir, scratch, runs=15):
    if shutil.which("xvfb-run") is None or not (bin_dir / "bench_map_time").exists():
        return None
    script = scratch / "startup.sh"
    timer = bin_dir / "bench_map_time"
    script.write_text("".join(f"{timer} {bin_dir / 'bench_one_label'}\n{timer} {bin_dir / 'morvane'}\n"
                              for _ in range(runs)))
    done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", str(script)],
                          capture_output=True, text=True, check=True)
    times = [float(line.split()[1]) / 1e3 for line in done.stdout.splitlines()
             if line.startswith("map_ms")]
    script.unlink()
    return pairs(times[1::2], times[0::2])


def export(bin_dir, folder, runs=5):
    """Save all of 1,000 frames over the files of the run before, against a fresh folder."""
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "export-1000.pca"
    subprocess.run([str(bin_dir / "bench_load_peak"), "make", str(source), "1000"], check=True)
    cli = str(bin_dir / "morvane-cli")
    existing = folder / "existing"
    existing.mkdir(exist_ok=True)
    subprocess.run([cli, "export", str(source), str(existing)], check=True)
    ours, baseline = [], []
    for run in range(runs):
        fresh = folder / f"fresh-{run}"
        fresh.mkdir()
        baseline.append(wall([cli, "export", str(source), str(fresh)]))
        ours.append(wall([cli, "export", str(source), str(existing)]))
        shutil.rmtree(fresh)
    shutil.rmtree(existing)
    source.unlink()
    return pairs(ours, baseline)


def main():
    bin_dir, scratch, disk, out = (Path(a) for a in sys.argv[1:5])
    results = {
        "differential": [differential(bin_dir / "bench_differential", "as this machine runs it"),
                         differential(bin_dir / "bench_differential_ssse3", "SSSE3 alone"),
                         differential(bin_dir / "bench_differential_portable", "portable")],
        "recode": recode(bin_dir, disk / "recode"),
        "first_open": first_open(bin_dir, scratch),
        "export_disk": export(bin_dir, disk / "export"),
        "export_tmpfs": export(bin_dir, scratch / "export"),
    }
    started = startup(bin_dir, scratch)
    if started:
        results["startup"] = started
    out.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
