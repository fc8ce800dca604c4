#!/usr/bin/python3
"""GetImage through Ombalib.dll under Wine and through libombalib.so, timed as
a host calls it: bench/getimage_harness.c, built here with gcc and with
i686-w64-mingw32-gcc, times each call inside its process (so neither a
process's start nor Wine's counts) on five views of each benchmark raster
(the whole raster and its centred quarter to 1080 x 1080, a 1920 x 1080
window at 1:1, the whole raster at full size, a 10 x 10 window).

Each contender is LABEL=KIND:LIBRARY[:THREADS[:CPUS]]: KIND `so` or `dll`,
THREADS the OMBA_NUM_THREADS it runs with (empty: unset, the library's own
count), CPUS a `taskset -c` list. The default contenders are this build's
.so with its workers and with none, and its DLL under Wine. In each round
every contender runs once, in an order that rotates, so that each is timed
beside the others; medians over all rounds are printed side by side with the
ratio of each to the first. The outputs of the untimed first call of each
view are compared byte for byte across contenders; the exit status is 1 when
any differ.

    bench/compare_dll.py [--rounds 9] [--runs 3] [--markdown] [CONTENDER...]
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VIEWS = ["whole", "quarter", "screen", "full", "small"]
RASTERS = ["classmap", "elevation", "dotted"]


def bench_rasters(build):
    """The benchmark rasters' paths, made when missing."""
    maker = os.path.join(build, "bench", "make_bench_rasters")
    out = subprocess.run([maker], check=True, capture_output=True, text=True).stdout
    paths = [line.split()[-1] for line in out.splitlines() if line.strip().endswith(".OMB")]
    chosen = []
    for name in RASTERS:
        chosen += [p for p in paths if os.path.basename(p).startswith(name + "-")]
    return chosen


def build_harness(work):
    source = os.path.join(HERE, "getimage_harness.c")
    linux = os.path.join(work, "getimage_harness")
    windows = os.path.join(work, "getimage_harness.exe")
    flags = ["-O2", "-Wall", "-Wextra", "-Werror"]
    subprocess.run(["gcc", *flags, "-o", linux, source, "-ldl"], check=True)
    subprocess.run(["i686-w64-mingw32-gcc", *flags, "-msse2", "-mfpmath=sse", "-o", windows,
                    source], check=True)
    return linux, windows


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Contender:
    def __init__(self, spec):
        label, _, rest = spec.partition("=")
        parts = rest.split(":")
        self.label = label
        self.kind = parts[0]
        self.library = os.path.abspath(parts[1])
        self.threads = parts[2] if len(parts) > 2 else ""
        self.cpus = parts[3] if len(parts) > 3 else ""
        if self.kind not in ("so", "dll") or not os.path.exists(self.library):
            sys.exit("compare_dll.py: %s: no %s at %s" % (label, self.kind, self.library))

    def command(self, harness, out, runs, keep, rasters):
        linux, windows = harness
        if self.kind == "so":
            argv = [linux, self.library, out, str(runs), str(keep), *rasters]
        else:
            argv = ["wine", windows, windows_path(self.library), windows_path(out), str(runs),
                    str(keep), *[windows_path(r) for r in rasters]]
        if self.cpus:
            argv = ["taskset", "-c", self.cpus, *argv]
        return argv

    def environment(self, prefix):
        env = dict(os.environ)
        env.pop("OMBA_NUM_THREADS", None)
        if self.threads != "":
            env["OMBA_NUM_THREADS"] = self.threads
        if self.kind == "dll":
            env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
            env.pop("DISPLAY", None)
        return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("contenders", nargs="*")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--runs", type=int, default=3, help="timed calls of each view a round")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build", "default", "tests",
                                                         "windows", "wine-prefix"),
                        help="the Wine prefix (the Windows tests' by default)")
    parser.add_argument("--out", default="/dev/shm")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    specs = args.contenders or [
        "so=so:%s/libombalib.so" % args.build,
        "so, no workers=so:%s/libombalib.so:0" % args.build,
        "DLL=dll:%s/tests/windows/cross/ombalib/Ombalib.dll" % os.path.join(ROOT, "build",
                                                                             "default"),
    ]
    contenders = [Contender(s) for s in specs]
    rasters = bench_rasters(args.build)
    work = tempfile.mkdtemp(prefix="cmpdll-", dir=args.out)
    try:
        harness = build_harness(work)
        times = {c.label: {} for c in contenders}
        kept = {}
        for round_ in range(args.rounds):
            order = contenders[round_ % len(contenders):] + contenders[:round_ % len(contenders)]
            for c in order:
                out = os.path.join(work, "c%d" % contenders.index(c))
                keep = 1 if round_ == 0 else 0
                os.makedirs(out, exist_ok=True)
                done = subprocess.run(c.command(harness, out, args.runs, keep, rasters),
                                      env=c.environment(args.prefix), capture_output=True,
                                      text=True)
                if done.returncode != 0:
                    sys.exit("compare_dll.py: %s failed: %s" % (c.label, done.stderr.strip()))
                if keep:
                    kept[c.label] = out
                for line in done.stdout.splitlines():
                    raster, view, ms = line.split()
                    times[c.label].setdefault((raster, view), []).append(float(ms))
        if args.prefix and any(c.kind == "dll" for c in contenders):
            subprocess.run(["wineserver", "-w"], env=contenders[0].environment(args.prefix))

        # The outputs, byte for byte, against the first contender's.
        differ = []
        first = contenders[0].label
        for c in contenders[1:]:
            names = sorted(os.listdir(kept[first]))
            if names != sorted(os.listdir(kept[c.label])):
                differ.append("%s writes other files than %s" % (c.label, first))
                continue
            for name in names:
                if not filecmp.cmp(os.path.join(kept[first], name),
                                   os.path.join(kept[c.label], name), shallow=False):
                    differ.append("%s: %s differs from %s's" % (name, c.label, first))

        labels = [c.label for c in contenders]
        header = ["view"] + ["%s (ms)" % l for l in labels] + ["%s / %s" % (l, first)
                                                             for l in labels[1:]]
        rows = []
        for raster in [os.path.splitext(os.path.basename(r))[0] for r in rasters]:
            for view in VIEWS:
                medians = [statistics.median(times[l][(raster, view)]) for l in labels]
                rows.append(["%s %s" % (raster, view)] + ["%.3f" % m for m in medians] +
                            ["%.2fx" % (m / medians[0]) for m in medians[1:]])
        if args.markdown:
            print("| " + " | ".join(header) + " |")
            print("|" + "---|" * len(header))
            for r in rows:
                print("| " + " | ".join(r) + " |")
        else:
            widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
            for r in [header] + rows:
                print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)))
        n = len(next(iter(times[first].values())))
        print("medians of %d calls each (%d rounds of %d); outputs %s" %
              (n, args.rounds, args.runs,
               "byte-identical" if not differ else "DIFFER:\n  " + "\n  ".join(differ)))
        return 1 if differ else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
