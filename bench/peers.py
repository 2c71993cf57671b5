#!/usr/bin/env python3
"""Picture jobs as whole processes, side by side with FFmpeg, libvips and ImageMagick.

usage: peers.py BUILD_BIN WORK_DIR DATA_DIR OUT.json [JOB ...]
Every job (or only those named, by their ids: animate_photo, animate_cartoon, pack_1000,
pack_10000, jpeg, clip) runs each tool's command in turn, REPETITIONS times, the order rotating
from one repetition to the next so that a busy moment of the machine hits each; /usr/bin/time
gives the wall time, the CPU time (user + system) and the peak memory of each run, and the JSON
keeps the medians (the largest peak). While a command runs, its threads' CPU times are read
from /proc every SAMPLE_SECONDS: the threads used are the most threads that each ran for at least
RAN_SHARE of one such interval (the median over the runs). The inputs are written beforehand and not timed: the animations by
bench_load_peak, their PNG frames and lossless WebP by morvane-cli, the GIFs by bench_make_gif,
the JPEG and the clip by FFmpeg (kept in DATA_DIR, so later runs reuse them). PSNR is FFmpeg's
psnr filter in RGB against the source frames (animate) or against the source scaled to the same
size without any colour reduction (pack), frame n against frame n. Standard library only.
"""
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPETITIONS = 3
# Threads are counted over intervals this long; one counts in an interval when it ran for at
# least this share of it. A thread started or ended within a run still counts where it ran, so
# the count is how many ran at once, not how many were ever made.
SAMPLE_SECONDS = 0.05
RAN_SHARE = 0.25
TICKS = os.sysconf("SC_CLK_TCK")


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   **kwargs)


def thread_times(pid):
    """The CPU time (user + system, in clock ticks) of each thread of process `pid`, by thread
    id; empty once it has ended."""
    times = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for thread in threads:
        try:
            stat = Path(f"/proc/{pid}/task/{thread}/stat").read_text()
        except OSError:
            continue
        # After the name in brackets: state, then utime and stime as the 12th and 13th fields.
        fields = stat[stat.rindex(")") + 2:].split()
        times[thread] = int(fields[11]) + int(fields[12])
    return times


def child_of(pid):
    """The first child of process `pid` (the command /usr/bin/time started), or None."""
    try:
        children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def timed(command, work, timeout=None, may_fail=False):
    """One run of `command`: ((seconds, CPU seconds, peak KiB, threads used), None), (None, None)
    when it timed out, or (that run's figures, its last line of errors) when it failed and
    `may_fail`."""
    log, errors_file = work / "time.txt", work / "stderr.txt"
    with open(errors_file, "w+") as errors_out:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(log)] +
                                   command, stdout=subprocess.DEVNULL, stderr=errors_out)
        start = time.monotonic()
        child, before, at, most = None, {}, start, 0
        while process.poll() is None:
            if timeout is not None and time.monotonic() - start > timeout:
                for pid in (child, process.pid):
                    if pid is not None:
                        try:
                            os.kill(pid, 9)
                        except OSError:
                            pass
                process.wait()
                return None, None
            time.sleep(SAMPLE_SECONDS)
            child = child or child_of(process.pid)
            if child is None:
                continue
            now, times = time.monotonic(), thread_times(child)
            interval = (now - at) * TICKS
            most = max(most, sum(1 for thread, ticks in times.items()
                                 if ticks - before.get(thread, 0) >= RAN_SHARE * interval))
            before, at = times, now
        errors_out.seek(0)
        stderr = errors_out.read()
    errors_file.unlink()
    if process.returncode != 0 and not may_fail:
        raise RuntimeError(f"{shlex.join(command)} failed: {stderr.strip()[-400:]}")
    elapsed, user, system, peak = log.read_text().split()[-4:]
    # A run shorter than one interval was seen on no thread: it ran on one at least.
    sample = float(elapsed), float(user) + float(system), int(peak), max(most, 1)
    errors = stderr.strip().splitlines()
    return sample, (errors[0] if errors else f"exit {process.returncode}") if process.returncode else None


def size_of(path):
    path = Path(path)
    if path.is_dir():
        return sum(f.stat().st_size for f in path.iterdir())
    return path.stat().st_size


def psnr(first, second, first_options=(), second_options=(), second_filter="", first_filter=""):
    """The mean PSNR (dB) of two frame sequences in RGB, frame n against frame n; the filters
    (each ending in a comma) come first on their input."""
    graph = (f"[0:v]{first_filter}setpts=N/(10*TB),format=rgb24[a];"
             f"[1:v]{second_filter}setpts=N/(10*TB),format=rgb24[b];[a][b]psnr")
    done = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", *first_options, "-i", str(first),
                           *second_options, "-i", str(second), "-lavfi", graph, "-f", "null", "-"],
                          capture_output=True, text=True)
    for line in done.stderr.splitlines():
        if "PSNR" in line and "average:" in line:
            value = line.split("average:")[1].split()[0]
            return "exact" if value == "inf" else float(value)
    return None


def frames_option(start=1):
    return ["-framerate", "10", "-start_number", str(start)]


def job(name, tools, work, repetitions=REPETITIONS, key=""):
    """Runs each tool's command `repetitions` times, rotating their order; tools are dicts with
    name, command, output, and optionally prepare (called before each run), timeout and runs."""
    print(f"  {name} ...", file=sys.stderr)
    samples = {tool["name"]: [] for tool in tools}
    timed_out = set()
    failed = {}
    for repetition in range(repetitions):
        for tool in tools[repetition % len(tools):] + tools[:repetition % len(tools)]:
            label = tool["name"]
            if label in timed_out or label in failed or len(samples[label]) >= tool.get("runs", 99):
                continue
            if "prepare" in tool:
                tool["prepare"]()
            sample, error = timed(tool["command"], work, tool.get("timeout"),
                                  tool.get("may_fail", False))
            if sample is None:
                timed_out.add(label)
            elif error:
                failed[label] = {"error": error, "seconds": sample[0], "cpu_seconds": sample[1],
                                 "max_rss_kb": sample[2]}
            else:
                samples[label].append(sample)
    rows = []
    for tool in tools:
        runs = samples[tool["name"]]
        row = {"tool": tool["name"], "command": tool.get("shown", shlex.join(tool["command"]))}
        if tool["name"] in timed_out:
            row["timed_out_s"] = tool["timeout"]
        if tool["name"] in failed:
            row["failed"] = failed[tool["name"]]
        if runs:
            row.update(seconds=statistics.median(r[0] for r in runs),
                       cpu_seconds=statistics.median(r[1] for r in runs),
                       max_rss_kb=max(r[2] for r in runs),
                       threads_used=statistics.median_low(r[3] for r in runs), runs=len(runs),
                       bytes=size_of(tool["output"]))
            if "psnr" in tool:
                row["psnr_db"] = tool["psnr"]()
        rows.append(row)
    return {"job": name, "id": key, "rows": rows}


def fresh(folder):
    def prepare():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
    return prepare


def animate_job(name, key, pca, bin_dir, work):
    """animate to GIF: morvane-cli, FFmpeg palettegen/paletteuse, libvips gifsave."""
    cli = str(bin_dir / "morvane-cli")
    png = work / "png"
    shutil.rmtree(png, ignore_errors=True)
    run([cli, "export", "--format", "png", str(pca), str(png)])
    webp = work / "frames.webp"
    run([cli, "animate", str(pca), str(webp)])
    outputs = {tool: work / f"{tool}.gif" for tool in ("morvane", "ffmpeg", "vips")}
    source = (png / "pic%d.png", frames_option())

    def score(tool):
        return lambda: psnr(outputs[tool], source[0], second_options=source[1])

    # FFmpeg's usual recipe: one palette made from all the frames, then each frame mapped to it
    # (a palette a frame, stats_mode=single and new=1, took about four times as long).
    graph = "split[a][b];[a]palettegen[p];[b][p]paletteuse"
    tools = [
        {"name": "morvane", "command": [cli, "animate", str(pca), str(outputs["morvane"])],
         "shown": f"morvane-cli animate {pca.name} out.gif",
         "output": outputs["morvane"], "psnr": score("morvane")},
        {"name": "ffmpeg",
         "command": ["ffmpeg", "-v", "error", "-y", *frames_option(), "-i", str(png / "pic%d.png"),
                     "-vf", graph, str(outputs["ffmpeg"])],
         "shown": f"ffmpeg -framerate 10 -i png/pic%d.png -vf \"{graph}\" out.gif",
         "output": outputs["ffmpeg"], "psnr": score("ffmpeg")},
        {"name": "vips", "command": ["vips", "gifsave", f"{webp}[n=-1]", str(outputs["vips"])],
         "shown": "vips gifsave \"frames.webp[n=-1]\" out.gif (the same frames as lossless WebP)",
         "output": outputs["vips"], "psnr": score("vips")},
    ]
    result = job(name, tools, work, key=key)
    shutil.rmtree(png)
    for path in list(outputs.values()) + [webp]:
        path.unlink(missing_ok=True)
    return result


def pack_job(frames, bin_dir, work, data):
    """pack a 320 x 240 GIF to 101 x 80 with diffusion: morvane-cli, FFmpeg scale plus a 4-bit
    reduction (swscale's error diffusion onto RGB444), vips thumbnail of every frame."""
    cli = str(bin_dir / "morvane-cli")
    gif = data / f"anim-{frames}-320x240.gif"
    if not gif.exists():
        run([str(bin_dir / "bench_make_gif"), str(gif), str(frames), "320", "240"])
    pca, ffmpeg_dir, vips_out = work / "pack.pca", work / "ffmpeg", work / "vips.v"
    # The reference: the GIF's frames scaled to 101 x 80, no colour reduction.
    reference = (gif, [], "scale=101:80:flags=bicubic,")

    def score_morvane():
        exported = work / "exported"
        shutil.rmtree(exported, ignore_errors=True)
        run([cli, "export", str(pca), str(exported)])
        value = psnr(exported / "pic%d.bmp", reference[0], frames_option(), reference[1],
                     reference[2])
        shutil.rmtree(exported)
        return value

    def score_vips():
        # The strip holds every frame one under the other: untile makes them frames again.
        strip = work / "vips.png"
        run(["vips", "copy", str(vips_out), str(strip)])
        value = psnr(strip, reference[0], [], reference[1], reference[2],
                     f"untile=1x{frames},")
        strip.unlink()
        return value

    graph = "scale=101:80:sws_dither=ed,format=rgb444le"
    tools = [
        {"name": "morvane",
         "command": [cli, "pack", "--size", "101x80", "--fit", "stretch", "--dither", "diffusion",
                     str(pca), str(gif)],
         "shown": f"morvane-cli pack --size 101x80 --fit stretch --dither diffusion out.pca "
                  f"{gif.name}",
         "output": pca, "psnr": score_morvane},
        {"name": "ffmpeg",
         "command": ["ffmpeg", "-v", "error", "-y", "-i", str(gif), "-vf", graph,
                     str(ffmpeg_dir / "frame%05d.bmp")],
         "shown": f"ffmpeg -i {gif.name} -vf {graph} out/frame%05d.bmp",
         "output": ffmpeg_dir, "prepare": fresh(ffmpeg_dir),
         "psnr": lambda: psnr(ffmpeg_dir / "frame%05d.bmp", reference[0], frames_option(),
                              reference[1], reference[2])},
        {"name": "vips",
         "command": ["vips", "thumbnail", f"{gif}[n=-1]", str(vips_out), "101", "--height", "80",
                     "--size", "force"],
         "shown": f"vips thumbnail \"{gif.name}[n=-1]\" out.v 101 --height 80 --size force "
                  "(no colour reduction)",
         "output": vips_out, "psnr": score_vips},
    ]
    result = job(f"pack {frames:,} frames of a 320 x 240 GIF to 101 x 80, diffusion", tools, work,
                 key=f"pack_{frames}")
    shutil.rmtree(ffmpeg_dir, ignore_errors=True)
    for path in (pca, vips_out):
        path.unlink(missing_ok=True)
    return result


def jpeg_job(bin_dir, work, data):
    """A 100-megapixel JPEG to 132 x 176: morvane-cli, vipsthumbnail, ImageMagick with
    -define jpeg:size (which lets libjpeg scale while decoding)."""
    cli = str(bin_dir / "morvane-cli")
    jpeg = data / "photo-12240x8160.jpg"
    if not jpeg.exists():
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=12240x8160",
             "-frames:v", "1", "-q:v", "3", str(jpeg)])
    outputs = {"morvane": work / "jpeg.pca", "vips": work / "vips.png", "imagemagick": work / "im.bmp"}
    tools = [
        {"name": "morvane", "command": [cli, "pack", "--size", "132x176", str(outputs["morvane"]),
                                        str(jpeg)],
         "shown": f"morvane-cli pack --size 132x176 out.pca {jpeg.name}",
         "output": outputs["morvane"]},
        {"name": "vips", "command": ["vipsthumbnail", str(jpeg), "-s", "132x176", "-o",
                                     str(outputs["vips"])],
         "shown": f"vipsthumbnail {jpeg.name} -s 132x176 -o out.png", "output": outputs["vips"]},
        {"name": "imagemagick",
         "command": ["convert", "-define", "jpeg:size=264x352", str(jpeg), "-thumbnail", "132x176",
                     str(outputs["imagemagick"])],
         "shown": f"convert -define jpeg:size=264x352 {jpeg.name} -thumbnail 132x176 out.bmp",
         "output": outputs["imagemagick"]},
    ]
    result = job("a 100-megapixel JPEG (12240 x 8160) to 132 x 176", tools, work, key="jpeg")
    for path in outputs.values():
        path.unlink(missing_ok=True)
    return result


def clip_job(bin_dir, work, data):
    """A 30-second 1080p H.264 clip to --size 132x176 --fps 10, once pack reads video."""
    cli = str(bin_dir / "morvane-cli")
    name = "a 30-second 1080p H.264 clip to --size 132x176 --fps 10"
    probe = work / "probe.mp4"
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=10", "-t", "1",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", str(probe)])
    done = subprocess.run([cli, "pack", "--size", "8x8", str(work / "probe.pca"), str(probe)],
                          capture_output=True, text=True)
    probe.unlink()
    (work / "probe.pca").unlink(missing_ok=True)
    if done.returncode != 0:
        return {"job": name, "id": "clip", "skipped": "morvane-cli pack does not read video here ("
                + done.stderr.strip().replace("morvane-cli: ", "") + ")"}
    clip = data / "clip-1080p-30s.mp4"
    if not clip.exists():
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30",
             "-t", "30", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
             str(clip)])
    pca, ffmpeg_dir, magick_dir = work / "clip.pca", work / "ffmpeg", work / "imagemagick"
    tools = [
        {"name": "morvane", "command": [cli, "pack", "--size", "132x176", "--fps", "10", str(pca),
                                        str(clip)],
         "shown": f"morvane-cli pack --size 132x176 --fps 10 out.pca {clip.name}", "output": pca},
        {"name": "ffmpeg",
         "command": ["ffmpeg", "-v", "error", "-y", "-i", str(clip), "-vf", "fps=10,scale=132:176",
                     str(ffmpeg_dir / "frame%03d.bmp")],
         "shown": f"ffmpeg -i {clip.name} -vf fps=10,scale=132:176 frame%03d.bmp",
         "output": ffmpeg_dir, "prepare": fresh(ffmpeg_dir)},
        # ImageMagick reads a clip through its FFmpeg delegate, every frame whole into its pixel
        # cache, then resizes: once, given up after five minutes; a failure (Debian's resource
        # policy caps the cache) is what the table shows.
        {"name": "imagemagick",
         "command": ["convert", str(clip), "-coalesce", "-resize", "132x176!",
                     str(magick_dir / "frame%03d.bmp")],
         "shown": f"convert {clip.name} -coalesce -resize 132x176! frame%03d.bmp "
                  "(every 1080p frame through its FFmpeg delegate)",
         "output": magick_dir, "prepare": fresh(magick_dir), "runs": 1, "timeout": 300,
         "may_fail": True},
    ]
    result = job(name, tools, work, key="clip")
    for folder in (ffmpeg_dir, magick_dir):
        shutil.rmtree(folder, ignore_errors=True)
    pca.unlink(missing_ok=True)
    return result


def main():
    # Absolute: vipsthumbnail takes a relative output name as relative to its input's folder.
    if len(sys.argv) < 5:
        sys.exit("usage: peers.py BUILD_BIN WORK_DIR DATA_DIR OUT.json [JOB ...]")
    bin_dir, work, data, out = (Path(a).resolve() for a in sys.argv[1:5])
    chosen = set(sys.argv[5:])
    work.mkdir(parents=True, exist_ok=True)
    data.mkdir(parents=True, exist_ok=True)
    load_peak = str(bin_dir / "bench_load_peak")
    results = []

    def animate(kind, key, label):
        pca = work / f"{kind[5:]}.pca"
        run([load_peak, kind, str(pca), "1000"])
        result = animate_job(f"{label} (132 x 176)", key, pca, bin_dir, work)
        pca.unlink()
        return result

    jobs = [
        ("animate_photo", lambda: animate("make-photo-pan", "animate_photo",
                                          "animate, more than 256 colours: a 1,000-frame photo pan")),
        ("animate_cartoon", lambda: animate("make-cartoon", "animate_cartoon",
                                            "animate, 256 colours or fewer: a 1,000-frame cartoon")),
        ("pack_1000", lambda: pack_job(1000, bin_dir, work, data)),
        ("pack_10000", lambda: pack_job(10000, bin_dir, work, data)),
        ("jpeg", lambda: jpeg_job(bin_dir, work, data)),
        ("clip", lambda: clip_job(bin_dir, work, data)),
    ]
    unknown = chosen - {key for key, _ in jobs}
    if unknown:
        sys.exit(f"peers.py: no such job: {', '.join(sorted(unknown))}")
    # A job whose command fails is reported as such; the others still run, and the results so
    # far are written after each job.
    for key, make in jobs:
        if chosen and key not in chosen:
            continue
        try:
            results.append(make())
        except (RuntimeError, subprocess.CalledProcessError) as failure:
            detail = getattr(failure, "stderr", None) or str(failure)
            if isinstance(detail, bytes):
                detail = detail.decode(errors="replace")
            results.append({"job": key, "id": key, "skipped": "failed: " + detail.strip()[-300:]})
        Path(out).write_text(json.dumps(results, indent=1) + "\n")


if __name__ == "__main__":
    main()
