"""Runs the benchmark programs against their references and prints one table.

Each figure alternates the program and its reference (A B A B ...), runs a
warm-up pair first, and quotes medians with their min and max. Called by
bench/run.sh, which builds the programs and serves the packages.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

MiB = 1 << 20


def parse_figures(text):
    figures = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            figures[key.strip()] = value.strip()
    return figures


class Runner:
    def __init__(self, args):
        self.bin = args.bin
        self.work = args.work
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=args.runtime)

    def program(self, name, *arguments):
        """Runs a benchmark program; returns its figures and its wall time."""
        started = time.monotonic_ns()
        done = subprocess.run([os.path.join(self.bin, name), *arguments], env=self.env,
                              capture_output=True, text=True, timeout=600)
        wall = (time.monotonic_ns() - started) / 1e9
        if done.returncode != 0:
            sys.stderr.write(f"{name} {' '.join(arguments)} exited with {done.returncode}\n{done.stderr}")
            return None
        figures = parse_figures(done.stdout)
        figures["started_ns"] = str(started)
        figures["wall_s"] = str(wall)
        return figures

    def curl(self, url, target, durable=False):
        """Fetches url with curl; returns the wall time. Durable: into a
        temporary file that is then flushed to the disk and renamed over
        target, the replace that the program itself does."""
        started = time.monotonic_ns()
        written = target + ".part" if durable else target
        done = subprocess.run(["curl", "-s", "-o", written, url], timeout=600)
        if done.returncode != 0:
            return None
        if durable:
            descriptor = os.open(written, os.O_RDONLY)
            os.fsync(descriptor)
            os.close(descriptor)
            os.rename(written, target)
        return (time.monotonic_ns() - started) / 1e9


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        while chunk := stream.read(16 * MiB):
            digest.update(chunk)
    return digest.hexdigest()


class Figure:
    """One row: samples of the program and of its reference, or one value.
    met, when given, decides from the row whether its target holds."""

    def __init__(self, name, unit, target="", met=None, ratio=True):
        self.name, self.unit, self.target, self.met, self.ratio = name, unit, target, met, ratio
        self.ours, self.reference = [], []
        self.value = None

    def median(self):
        return statistics.median(self.ours)

    def ratio_value(self):
        if not self.ratio or not self.ours or not self.reference:
            return None
        reference = statistics.median(self.reference)
        return self.median() / reference if reference > 0 else None

    def produced(self):
        if self.value is not None:
            return True
        return bool(self.ours) and (not self.ratio or bool(self.reference))


def spread(samples, unit):
    if not samples:
        return "-"
    fmt = {"s": "{:.3f}", "ms": "{:.1f}", "MiB": "{:.1f}", "s/s": "{:.4f}"}[unit]
    median = fmt.format(statistics.median(samples))
    if len(samples) == 1:
        return f"{median} {unit}"
    return f"{median} {unit} ({fmt.format(min(samples))}-{fmt.format(max(samples))})"


def alternate(runs, warmup, *steps):
    """Runs the steps in turn, warmup + runs times; each step is told whether
    this round counts."""
    for round_ in range(warmup + runs):
        for step in steps:
            step(round_ >= warmup)


def download_figures(runner, args, size_mib, port, figures):
    url = f"http://127.0.0.1:{port}/update.zip"
    package = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    package_mib = os.path.getsize(package) / MiB
    folder = os.path.join(args.work, f"program-{size_mib}")
    os.makedirs(folder, exist_ok=True)
    fetched = os.path.join(args.work, f"curl-{size_mib}.zip")
    label = f"{size_mib} MiB"
    limit_mib = 1.15 * package_mib + 40

    wall = Figure(f"Download {label}: Update clicked to page finished, vs curl -s -o", "s", "<= 1.10x",
                  lambda f: f.ratio_value() <= 1.10)
    write = Figure("  of which: package check and write (fsync, rename)", "s", ratio=False)
    durable = Figure(f"Download {label}: the same, vs curl -s -o then fsync and rename", "s")
    memory = Figure(f"Peak memory, download {label} (VmHWM), vs package size", "MiB",
                    f"<= 1.15x + 40 MiB = {limit_mib:.0f} MiB", lambda f: f.median() <= limit_mib)
    chaser_max = Figure(f"Timer1 gap max, transfer {label}, vs indicators alone", "ms", "<= 110 ms",
                        lambda f: f.median() <= 110)
    chaser_p99 = Figure(f"Timer1 gap p99, transfer {label}, vs indicators alone", "ms")
    block_transfer = Figure(f"Longest event-loop block, transfer {label}, vs indicators alone", "ms",
                            "<= 50 ms", lambda f: f.median() <= 50)
    block_handler = Figure(f"Longest event-loop block, whole handler {label}, vs indicators alone", "ms")
    responsiveness = [chaser_max, chaser_p99, block_transfer, block_handler]

    def fetch_with_curl(counts):
        seconds = runner.curl(url, fetched)
        if counts and seconds is not None:
            wall.reference.append(seconds)

    def fetch_with_curl_durably(counts):
        seconds = runner.curl(url, os.path.join(args.work, f"curl-durable-{size_mib}.zip"), durable=True)
        if counts and seconds is not None:
            durable.reference.append(seconds)

    def fetch_with_vantrel(counts):
        result = runner.program("bench_update", "download", f"127.0.0.1:{port}", folder)
        if not counts or not result or result.get("page") != "finished":
            return
        wall.ours.append(float(result["handler_s"]))
        durable.ours.append(float(result["handler_s"]))
        write.ours.append(float(result["write_s"]))
        memory.ours.append(int(result["vmhwm_bytes"]) / MiB)
        memory.reference.append(package_mib)
        for figure, key in zip(responsiveness, ["chaser_gap_max_ms", "chaser_gap_p99_ms",
                                                "block_transfer_max_ms", "block_handler_max_ms"]):
            figure.ours.append(float(result[key]))

    def indicators_alone(counts):
        result = runner.program("bench_update", "indicators", str(args.probe_seconds), "probe")
        if not counts or not result:
            return
        for figure, key in zip(responsiveness, ["chaser_gap_max_ms", "chaser_gap_p99_ms",
                                                "block_max_ms", "block_max_ms"]):
            figure.reference.append(float(result[key]))

    responsive = size_mib == args.responsiveness_mib
    alternate(args.runs, args.warmup, fetch_with_curl, fetch_with_vantrel, fetch_with_curl_durably,
              *([indicators_alone] if responsive else []))

    checksum = Figure(f"Checksum {label}: update.zip and curl's file vs the package (sha256)", "", "match",
                      lambda f: f.value == "match", ratio=False)
    written = [os.path.join(folder, "update.zip"), fetched]
    if all(os.path.exists(path) for path in written):
        expected = sha256(package)
        got = [sha256(path) for path in written]
        checksum.value = "match" if got == [expected, expected] else (
            f"MISMATCH: vantrel {got[0][:12]}, curl {got[1][:12]}, package {expected[:12]}")

    figures += [wall, write, durable, checksum, memory]
    if responsive:
        figures += responsiveness


def startup_figures(runner, args, figures):
    wall = Figure("Start-up to main screen shown, vs minimal Qt program", "ms", "<= 1.3x",
                  lambda f: f.ratio_value() <= 1.3)
    memory = Figure("Start-up peak memory (VmHWM), vs minimal Qt program", "MiB", "<= 1.3x",
                    lambda f: f.ratio_value() <= 1.3)

    def measure(name, side, *arguments):
        def step(counts):
            result = runner.program(name, *arguments)
            if counts and result and "shown_ns" in result:
                getattr(wall, side).append((int(result["shown_ns"]) - int(result["started_ns"])) / 1e6)
                getattr(memory, side).append(int(result["vmhwm_bytes"]) / MiB)
        return step

    alternate(args.runs, args.warmup, measure("bench_minimal", "reference", "shown"),
              measure("bench_startup", "ours"))
    figures += [wall, memory]


def cpu_figures(runner, args, figures):
    seconds = f"{args.idle_seconds:g}"
    animation = Figure(f"CPU per wall second, step 3 indicators {seconds} s, vs minimal program animating",
                       "s/s", "<= 0.08 s/s", lambda f: f.median() <= 0.08)
    idle = Figure(f"CPU per wall second, main screen idle {seconds} s, vs minimal program idle", "s/s")

    def sample(figure, side, name, *arguments):
        def step(counts):
            result = runner.program(name, *arguments)
            if counts and result:
                getattr(figure, side).append(float(result["cpu_per_s"]))
        return step

    alternate(args.runs, args.warmup, sample(animation, "reference", "bench_minimal", "animate", seconds),
              sample(animation, "ours", "bench_update", "indicators", seconds))
    alternate(args.runs, args.warmup, sample(idle, "reference", "bench_minimal", "idle", seconds),
              sample(idle, "ours", "bench_update", "menu", seconds))
    figures += [animation, idle]


def print_table(figures):
    header = ["Figure", "Vantrel: median (min-max)", "Reference: median (min-max)", "Ratio", "Target",
              "Result"]
    rows = []
    for figure in figures:
        if not figure.produced():
            rows.append([figure.name, "NOT PRODUCED", "", "", figure.target, "FAILED"])
            continue
        result = "" if figure.met is None else ("met" if figure.met(figure) else "MISSED")
        if figure.value is not None:
            rows.append([figure.name, figure.value, "", "", figure.target, result])
            continue
        ratio = figure.ratio_value()
        rows.append([figure.name, spread(figure.ours, figure.unit), spread(figure.reference, figure.unit),
                     f"{ratio:.2f}x" if ratio is not None else "", figure.target, result])
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
    return [figure.name for figure in figures if not figure.produced()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--server", action="append", default=[], help="SIZE_MIB=PORT")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--idle-seconds", type=float, default=5)
    parser.add_argument("--probe-seconds", type=float, default=2)
    parser.add_argument("--responsiveness-mib", type=int, required=True)
    args = parser.parse_args()

    runner = Runner(args)
    figures = []
    for server in args.server:
        size, port = server.split("=")
        download_figures(runner, args, int(size), int(port), figures)
    startup_figures(runner, args, figures)
    cpu_figures(runner, args, figures)
    missing = print_table(figures)
    if missing:
        print("\nNot produced: " + "; ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
