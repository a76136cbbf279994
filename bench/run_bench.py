#!/usr/bin/env python3
"""The whole-process benchmarks of greyview and its companion programs, each table measured
with bench/interleave.py: the commands of a row run in interleaved rounds, and every ratio is
the median of the per-round ratios. Each table is printed with the machine's load before and
after it and the number of rounds.

  bench/run_bench.py BUILD [--table NAME]... [--scale FACTOR]

BUILD is a Release build with GREYVIEW_BENCH=ON (`make bench` makes build-bench). greyview is
run headless with its capture written (GREYVIEW_SCREEN=none, GREYVIEW_CAPTURE) and one empty
line on standard input, from a build whose Zoom is the smallest that fits the image on the
800 x 600 screen (BUILD-zoomN, made here). Its default reading reads the pixels in its own byte
order (sky-WxH-o.fit, least significant byte first) and the floor program reads the same file;
the peers read the same pixels as standard FITS (sky-WxH.fit). --table picks tables (default,
standard, camera, export, look, kernels; all but kernels by default); --scale multiplies every
table's time budget (0.3 for a quick look at the figures, not for the README).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interleave  # noqa: E402
from interleave import Command  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORES = len(os.sched_getaffinity(0))
TABLES = ["default", "standard", "camera", "export", "look"]


def zoom_for(width, height):
    """The smallest Zoom that fits width x height on the 800 x 600 screen."""
    return max(1, -(-width // 800), -(-height // 600))


class Bench:
    def __init__(self, build, scale):
        self.build = os.path.abspath(build)
        self.scale = scale
        self.out = os.path.join(self.build, "bench-results")
        self.images = os.path.join(self.build, "images")
        os.makedirs(self.out, exist_ok=True)
        self.newline = os.path.join(self.out, "newline.txt")
        with open(self.newline, "w") as f:
            f.write("\n")
        self.capture = os.path.join(self.out, "capture.png")
        self.floor = os.path.join(self.build, "bench", "greyview_floor")
        self.peak = os.path.join(self.build, "bench", "greyview_peak_rss")
        self.maker = os.path.join(self.build, "bench", "greyview_make_images")
        self.reports = []  # the tables, in order, as printed
        self.outputs = {}  # the report of each greyview command, by its command line
        help_text = subprocess.run([os.path.join(self.build, "greyview"), "--help"],
                                   capture_output=True, text=True).stdout
        self.threads = "GREYVIEW_THREADS" in help_text

    # ---- Set-up -----------------------------------------------------------------------------
    def image(self, width, height, form):
        """The path of a benchmark image, made on first use. Forms: fit, s16, f32, ofit, cam,
        ccam as greyview_make_images names them, and gz and fz: the unsigned 16-bit standard
        file compressed by gzip and by fpack (Rice, its default)."""
        base = f"sky-{width}x{height}"
        names = {"fit": ".fit", "s16": "-s16.fit", "f32": "-f32.fit", "ofit": "-o.fit",
                 "cam": ".cam", "ccam": "-c.cam", "gz": ".fit.gz", "fz": ".fit.fz"}
        path = os.path.join(self.images, base + names[form])
        if os.path.exists(path):
            return path
        if form in ("gz", "fz"):
            plain = self.image(width, height, "fit")
            partial = path + ".part"
            if form == "gz":
                with open(partial, "wb") as f:
                    subprocess.run(["gzip", "-6", "-c", plain], stdout=f, check=True)
            else:
                subprocess.run(["fpack", "-O", partial, plain], check=True)
            os.rename(partial, path)
        else:
            subprocess.run([self.maker, self.images, "--form", form, f"{width}x{height}"],
                           check=True, stderr=subprocess.DEVNULL)
        return path

    def greyview_dir(self, zoom):
        """The folder of a greyview built with `zoom`, built when needed."""
        if zoom == 1:
            return self.build
        folder = f"{self.build}-zoom{zoom}"
        if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", f"-DGREYVIEW_ZOOM={zoom}",
                            "-DGREYVIEW_TESTS=OFF", "-DGREYVIEW_BENCH=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
        log = os.path.join(folder, "build.log")
        with open(log, "w") as f:
            if subprocess.run(["cmake", "--build", folder, "--target", "greyview"],
                              stdout=f, stderr=subprocess.STDOUT).returncode != 0:
                sys.stderr.write(open(log).read())
                raise SystemExit(f"run_bench: the Zoom {zoom} build failed")
        return folder

    # ---- Commands ---------------------------------------------------------------------------
    def greyview(self, name, image, zoom, **env):
        """A headless greyview run on `image`; it must report levels (greyview ends with 0 on
        a file it cannot find, too)."""
        env = {"GREYVIEW_SCREEN": "none", "GREYVIEW_CAPTURE": self.capture,
               **{k: str(v) for k, v in env.items()}}
        command = Command(name, [["./greyview", image]], env=env, cwd=self.greyview_dir(zoom),
                          stdin=self.newline)
        if "Bottom:" not in self.report(command):
            raise SystemExit(f"run_bench: {name} on {image} shows no image:\n"
                             f"{self.report(command)}")
        return command

    def report(self, command):
        """The first line of the command's standard output (greyview's levels), run once."""
        key = (command.cwd, repr(command.steps), repr(sorted(command.env.items())))
        if key not in self.outputs:
            lines = interleave.output_of(command).strip().splitlines()
            self.outputs[key] = lines[0] if lines else ""
        return self.outputs[key]

    def floor_command(self, image, zoom):
        return Command("floor", [[self.floor, image, zoom]])

    def fitspng(self, image, zoom, name="fitspng"):
        return Command(name, [["fitspng", "-s", zoom, "-o", os.path.join(self.out, "fitspng.png"),
                               image]])

    @staticmethod
    def have(program):
        return shutil.which(program) is not None

    # ---- Measuring and printing ------------------------------------------------------------
    def measure(self, commands, budget, rounds=None):
        return interleave.run(commands, rounds=rounds, budget=budget * self.scale,
                              peak_tool=self.peak, min_rounds=5)

    def table(self, title, header, rows, notes=()):
        """Prints a markdown table with its title and the load, and keeps it for the end."""
        lines = [title, ""]
        lines.append("| " + " | ".join(header) + " |")
        lines.append("|" + "---|" * len(header))
        lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
        lines += [""] + list(notes)
        text = "\n".join(lines).rstrip() + "\n"
        print(text, flush=True)
        self.reports.append(text)

    def warn(self, text):
        print(f"warning: {text}", file=sys.stderr, flush=True)

    def check_same_report(self, what, a, b):
        """Warns when two commands print different reports (the levels line)."""
        left, right = self.report(a), self.report(b)
        if left != right:
            self.warn(f"{what}: {a.name} reports {left}, {b.name} {right}")

    # ---- The tables -------------------------------------------------------------------------
    def default_table(self):
        """The default reading at 256^2 to 16384^2, 800 x 600 and 8992 x 8192, against the floor program
        and fitspng; with GREYVIEW_THREADS at 1, 2, 4 threads and unset (the threads the image's
        size is worth, at most all cores)."""
        shapes = [(256, 256), (512, 512), (800, 600)]
        shapes += [(n, n) for n in (1024, 2048, 4096, 8192, 16384)] + [(8992, 8192)]
        thread_counts = [1, 2, 4] if self.threads else []
        rows = []
        load_before = interleave.load()
        for width, height in shapes:
            zoom = zoom_for(width, height)
            print(f"== default reading, {width} x {height} (Zoom {zoom})", file=sys.stderr)
            own = self.image(width, height, "ofit")
            standard = self.image(width, height, "fit")
            commands = [self.floor_command(own, zoom), self.greyview("greyview", own, zoom)]
            commands += [self.greyview(f"threads {n}", own, zoom, GREYVIEW_THREADS=n)
                         for n in thread_counts]
            if self.have("fitspng"):
                commands.append(self.fitspng(standard, zoom))
            self.check_same_report(f"{width} x {height}", commands[1], commands[0])
            pixels = width * height
            budget = 4 if pixels <= 1 << 20 else 10 if pixels <= 1 << 24 else 20
            r = self.measure(commands, budget)
            ms = lambda name: f"{r[name].median * 1000:.1f} ms"
            x = lambda name, ref: f"{interleave.ratio(r, name, ref):.2f}"
            by_threads = [x(f"threads {n}", "floor") for n in thread_counts] + [x("greyview", "floor")]
            peer = "fitspng" in r
            rows.append([f"{width} × {height}", zoom, ms("floor"), ms("greyview"),
                         " / ".join(by_threads),
                         x("greyview", "fitspng") if peer else "not available",
                         ms("fitspng") if peer else "-",
                         mb(r["greyview"]), mb(r["floor"]),
                         mb(r["fitspng"]) if peer else "-", len(r["floor"].times)])
        threads_label = ("× the floor at 1 / 2 / 4 threads / unset (as the size is worth, at most "
                         + str(CORES) + " cores)"
                         if self.threads else "× the floor (one thread: GREYVIEW_THREADS not built)")
        self.table(
            "The default reading (a 16-bit FITS file in the viewer's own byte order), against "
            "the floor program on the same file and fitspng on the same pixels as standard FITS:",
            ["image", "Zoom", "floor", "greyview", threads_label, "× fitspng", "fitspng",
             "peak memory greyview", "floor", "fitspng", "rounds"], rows,
            [f"Load {load_before} before, {interleave.load()} after."])

    def standard_table(self):
        """The standard reading of each kind of file against fitspng on the same file and
        greyview's original reading of the same pixels."""
        kinds = [("unsigned 16-bit", "fit"), ("signed 16-bit", "s16"), ("float32", "f32"),
                 (".gz", "gz"), (".fz (Rice)", "fz")]
        rows = []
        load_before = interleave.load()
        for width, height in [(800, 600), (4096, 4096), (8992, 8192)]:
            zoom = zoom_for(width, height)
            original = self.greyview("original", self.image(width, height, "ofit"), zoom)
            for label, form in kinds:
                print(f"== standard reading, {label}, {width} x {height}", file=sys.stderr)
                image = self.image(width, height, form)
                standard = self.greyview("standard", image, zoom, GREYVIEW_FITS="standard")
                commands = [standard, original]
                if self.have("fitspng"):
                    commands.append(self.fitspng(image, zoom))
                if form in ("fit", "gz", "fz"):
                    self.check_same_report(f"{label} {width} x {height}", standard, original)
                budget = 4 if width <= 800 else 8
                r = self.measure(commands, budget)
                peer = "fitspng" in r
                x = lambda name, ref: f"{interleave.ratio(r, name, ref):.2f}"
                rows.append([f"{width} × {height}", label, f"{r['standard'].median * 1000:.1f} ms",
                             f"{r['original'].median * 1000:.1f} ms",
                             f"{r['fitspng'].median * 1000:.1f} ms" if peer else "-",
                             x("standard", "fitspng") if peer else "not available",
                             x("standard", "original"), mb(r["standard"]),
                             f"{(2.2 * width * height + 15e6) / 2**20:.0f} MB",
                             len(r["standard"].times)])
        self.table(
            "The standard reading (GREYVIEW_FITS=standard) of each kind of file, against fitspng "
            "on the same file and greyview's original reading of the same pixels:",
            ["image", "file", "standard reading", "original reading", "fitspng", "× fitspng",
             "× original", "peak memory", "limit (2.2 B a pixel + 15 MB)", "rounds"], rows,
            [f"Load {load_before} before, {interleave.load()} after."])

    def camera_table(self):
        """Camera files, raw and compressed rows, and the odd shapes, against the floor on the
        raw file of the same pixels."""
        cases = [("cam", s) for s in [(800, 600), (4096, 4096), (8992, 8192)]]
        cases += [("ccam", s) for s in [(800, 600), (4096, 4096), (8992, 8192)]]
        cases += [("ofit", s) for s in [(1, 1), (8992, 600), (800, 8192)]]
        rows = []
        load_before = interleave.load()
        for form, (width, height) in cases:
            zoom = zoom_for(width, height)
            image = self.image(width, height, form)
            floor_image = self.image(width, height, "ofit" if form == "ofit" else "cam")
            print(f"== {os.path.basename(image)}", file=sys.stderr)
            commands = [self.floor_command(floor_image, zoom), self.greyview("greyview", image, zoom)]
            r = self.measure(commands, 3 if width * height <= 1 << 20 else 6)
            rows.append([os.path.basename(image), zoom, f"{r['greyview'].median * 1000:.1f} ms",
                         f"{r['floor'].median * 1000:.1f} ms",
                         f"{interleave.ratio(r, 'greyview', 'floor'):.2f}", mb(r["greyview"]),
                         len(r["floor"].times)])
        self.table(
            "Camera files (raw and compressed rows) and odd shapes, against the floor on the raw "
            "file of the same pixels:",
            ["file", "Zoom", "greyview", "floor", "× the floor", "peak memory", "rounds"], rows,
            [f"Load {load_before} before, {interleave.load()} after."])

    def camera_folder(self, form, files=1000):
        """A folder of `files` copies of the 800 x 600 camera file of `form`."""
        folder = os.path.join(self.build, "export-bench", form)
        source = self.image(800, 600, form)
        names = [f"sky{i:04d}.cam" for i in range(1, files + 1)]
        if sorted(os.listdir(folder) if os.path.isdir(folder) else []) != names:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for name in names:
                shutil.copyfile(source, os.path.join(folder, name))
        return folder, [os.path.join(folder, n) for n in names]

    def exported_fits(self):
        """The raw camera folder exported once as standard FITS, for the peers."""
        folder, files = self.camera_folder("cam")
        fits = os.path.join(self.build, "export-bench", "fits")
        if len([n for n in os.listdir(fits) if n.endswith(".fits")] if os.path.isdir(fits)
               else []) != len(files):
            shutil.rmtree(fits, ignore_errors=True)
            os.makedirs(fits)
            subprocess.run([os.path.join(self.build, "greyview-export"), "-o", fits] + files,
                           check=True, stderr=subprocess.DEVNULL)
        return fits, sorted(os.path.join(fits, n) for n in os.listdir(fits) if n.endswith(".fits"))

    def export_table(self):
        """greyview-export on 1000 camera files of 800 x 600, against cp of the same files, and
        cp followed by sync, since the exporter flushes each file to disk before it names it;
        every run starts on an empty, synced output folder."""
        exporter = os.path.join(self.build, "greyview-export")
        work = os.path.join(self.build, "export-bench")
        target = os.path.join(work, "out")
        fresh = ["sh", "-c", f"rm -rf {target} && mkdir {target} && sync"]
        rows = []
        load_before = interleave.load()
        for label, form in [("raw", "cam"), ("compressed", "ccam")]:
            print(f"== greyview-export, {label} camera files", file=sys.stderr)
            folder, files = self.camera_folder(form)
            commands = [Command("cp", [["cp", "-r", folder + "/.", target]], prepare=fresh),
                        Command("cp + sync", [["cp", "-r", folder + "/.", target], ["sync"]],
                                prepare=fresh),
                        Command(f"greyview-export -j {CORES}", [[exporter, "-o", target] + files],
                                prepare=fresh),
                        Command("greyview-export -j 1", [[exporter, "-j", "1", "-o", target] + files],
                                prepare=fresh)]
            r = self.measure(commands, 20)
            size = sum(os.path.getsize(f) for f in files) / 1e6
            for c in commands:
                rows.append([f"{label} ({size:.0f} MB)", c.name, f"{r[c.name].median * 1000:.0f} ms",
                             f"{interleave.ratio(r, c.name, 'cp'):.2f}",
                             f"{interleave.ratio(r, c.name, 'cp + sync'):.2f}", mb(r[c.name]),
                             len(r[c.name].times)])
        self.table("greyview-export on 1000 camera files of 800 × 600, against cp of the same "
                   "files, and cp then sync (the exporter flushes each file to disk; each run on "
                   "an empty, synced output folder):",
                   ["files", "command", "median", "× cp", "× cp + sync", "peak memory", "rounds"],
                   rows,
                   [f"Load {load_before} before, {interleave.load()} after."])

    def look_table(self):
        """greyview-look's PNG of the largest image and its thumbnails, against fitspng and
        vips, and the speed-up of its pyramid's build with threads."""
        look = os.path.join(self.build, "greyview-look")
        load_before = interleave.load()
        header = ["what", "command", "median", "greyview-look ÷ it", "peak memory", "rounds"]
        rows = []
        if not os.path.exists(look):
            self.table("greyview-look:", header, [["greyview-look", "not built", "", "", "", ""]])
            return

        def compare(what, commands, budget):
            """A group of rows: greyview-look first, then the peers, interleaved."""
            why = interleave.failure_of(commands[0])
            if why:
                rows.append([what, commands[0].name, f"fails ({why})", "", "", ""])
                return
            r = self.measure(commands, budget)
            for c in commands:
                rows.append([what, c.name, f"{r[c.name].median * 1000:.0f} ms",
                             f"{interleave.ratio(r, commands[0].name, c.name):.2f}",
                             mb(r[c.name]), len(r[c.name].times)])

        print("== greyview-look --png", file=sys.stderr)
        width, height = 8992, 8192
        image = self.image(width, height, "fit")
        png = os.path.join(self.out, "look.png")
        shrink = max(width / 800, height / 600)
        vips_temp = os.path.join(self.out, "shrunk.v")
        commands = [Command("greyview-look --png --size 800x600",
                            [[look, "--png", png, "--size", "800x600", image]],
                            prepare=["rm", "-f", png])]
        if self.have("fitspng"):
            commands.append(self.fitspng(image, zoom_for(width, height), "fitspng -s 14"))
        if self.have("vips"):
            commands.append(Command("vips shrink + vips scale",
                                    [["vips", "shrink", image, vips_temp, f"{shrink:.4f}",
                                      f"{shrink:.4f}"],
                                     ["vips", "scale", vips_temp, os.path.join(self.out, "vips.png")]]))
        compare("8992 × 8192 standard FITS fit to 800 × 600", commands, 15)

        print("== greyview-look --png by image size", file=sys.stderr)
        sizes = [(1024, 1024), (2048, 2048), (4096, 4096), (8192, 8192)]
        commands = [Command(f"{w} × {h}", [[look, "--png", png, "--size", "800x600",
                                            self.image(w, h, "fit")]], prepare=["rm", "-f", png])
                    for w, h in sizes]
        r = self.measure(commands, 15)
        size_rows = []
        first_pixels = sizes[0][0] * sizes[0][1]
        first_time = r[commands[0].name].median
        for (w, h), c in zip(sizes, commands):
            pixels = w * h
            added = (f"{(r[c.name].median - first_time) * 1e9 / (pixels - first_pixels):.2f} ns"
                     if pixels > first_pixels else "")
            size_rows.append([c.name, f"{r[c.name].median * 1000:.1f} ms",
                              f"{r[c.name].median * 1e9 / pixels:.2f} ns", added,
                              mb(r[c.name]), len(r[c.name].times)])

        print("== greyview-look thumbnails", file=sys.stderr)
        _, cameras = self.camera_folder("cam")
        fits_folder, _ = self.exported_fits()
        thumbs = os.path.join(self.out, "thumbnails")
        commands = [Command("greyview-look --png -o DIR --size 256x256",
                            [[look, "--png", "-o", thumbs, "--size", "256x256"] + cameras],
                            prepare=["sh", "-c", f"rm -rf {thumbs} && mkdir {thumbs}"])]
        if self.have("fitspng"):
            commands.append(Command(f"fitspng -s 4, {CORES} processes",
                                    [["sh", "-c", f"cd {fits_folder} && ls *.fits | "
                                      f"xargs -P {CORES} -n 20 fitspng -s 4"]],
                                    prepare=["sh", "-c", f"rm -f {fits_folder}/*.png"]))
        compare("1000 camera files of 800 × 600 to thumbnails", commands, 20)

        print("== greyview-look's pyramid", file=sys.stderr)
        pyramid = self.pyramid_speedups()
        self.table("greyview-look against the peers (all cores for each):", header, rows,
                   [pyramid, "", f"Load {load_before} before, {interleave.load()} after."])
        self.table("greyview-look --png --size 800x600 of unsigned 16-bit standard FITS files by "
                   "size, interleaved (the whole run, so the smaller ones are mostly the "
                   "process's fixed cost; per added pixel: the time beyond the 1024 × 1024 run's "
                   "over the pixels beyond its pixels):",
                   ["image", "median", "per pixel", "per added pixel", "peak memory", "rounds"],
                   size_rows, [])

    def pyramid_speedups(self):
        """The pyramid's build over an 8992 x 8192 image at 1, 4 and all threads: each round a
        process of the kernels runs the three once; the speed-up is the median of the per-round
        ratios to one thread."""
        kernels = os.path.join(self.build, "bench", "greyview_bench")
        times = {}
        for _ in range(max(3, round(5 * self.scale))):
            result = subprocess.run([kernels, "--benchmark_filter=LookPyramid",
                                     "--benchmark_min_time=0.3", "--benchmark_format=json"],
                                    capture_output=True, text=True, check=True)
            for b in json.loads(result.stdout)["benchmarks"]:
                times.setdefault(b["name"].split("/")[1], []).append(b["real_time"])
        one = times["threads:1"]
        parts = []
        for name, values in times.items():
            speedup = statistics.median(a / b for a, b in zip(one, values))
            parts.append(f"{name.split(':')[1]} threads {statistics.median(values):.0f} ms "
                         f"(× {speedup:.2f})")
        return (f"The pyramid of 2 × 2 means over an 8992 × 8192 image of 16-bit values ({len(one)} rounds, "
                f"speed-up against one thread): " + ", ".join(parts) + ".")

    def kernels(self):
        """The Google Benchmark kernels, in-process rates of the hot loops."""
        subprocess.run([os.path.join(self.build, "bench", "greyview_bench"),
                        "--benchmark_min_time=0.2"], check=True)


def mb(result):
    return "-" if result.peak_kib is None else f"{result.peak_kib / 1024:.1f} MB"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--table", action="append", choices=TABLES + ["kernels"])
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args(argv)
    bench = Bench(args.build, args.scale)
    print(f"{CORES} cores; load {interleave.load()}; greyview "
          f"{'with' if bench.threads else 'without'} GREYVIEW_THREADS", flush=True)
    for name in args.table or TABLES:
        getattr(bench, f"{name}_table" if name != "kernels" else "kernels")()
    print("\n" + "\n".join(bench.reports))
    with open(os.path.join(bench.out, "tables.md"), "w") as f:
        f.write("\n".join(bench.reports))
    print(f"Tables: {os.path.join(bench.out, 'tables.md')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
