"""Runs the benchmark programs against their references and prints one table.

Each figure alternates the program and its reference (A B A B ...), runs a
warm-up pair first, and quotes medians with their min and max. Called by
bench/run.sh, which builds the programs and serves the packages.
"""

import argparse
import filecmp
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

import delta_pairs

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
        # Every measured process runs on the same processors, away from nginx's.
        self.pin = ["taskset", "-c", args.cpus] if args.cpus else []

    def run(self, command, env=None):
        """Runs a command pinned, after flushing the disk so that no run pays
        for the one before. Returns (wall seconds, output, peak RSS bytes),
        or None when it failed."""
        os.sync()
        started = time.monotonic_ns()
        process = subprocess.Popen(self.pin + command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        out, err = process.communicate(timeout=900)
        wall = (time.monotonic_ns() - started) / 1e9
        if process.returncode != 0:
            sys.stderr.write(f"{' '.join(command)} exited with {process.returncode}\n{err}")
            return None
        return wall, out, started

    def program(self, name, *arguments, env=None):
        """Runs a benchmark program; returns its figures and its wall time."""
        return self.run_program(os.path.join(self.bin, name), *arguments, env=env)

    def run_program(self, path, *arguments, env=None):
        """The same for the program at path."""
        done = self.run([path, *arguments], env=dict(self.env, **(env or {})))
        if done is None:
            return None
        wall, out, started = done
        figures = parse_figures(out)
        figures["started_ns"] = str(started)
        figures["wall_s"] = str(wall)
        return figures

    def curl(self, url, target):
        """curl -s -o target; returns its wall time and peak memory. url may
        be a tuple of curl's options ending with the address."""
        address = list(url) if isinstance(url, tuple) else [url]
        done = self.run(["/usr/bin/time", "-f", "maxrss_kib=%M", "-o", target + ".rss", "curl", "-s", "-o", target,
                         *address])
        if done is None:
            return None
        with open(target + ".rss") as stream:
            rss = int(parse_figures(stream.read())["maxrss_kib"]) * 1024
        os.remove(target + ".rss")
        return done[0], rss

    def timed(self, action):
        started = time.monotonic_ns()
        action()
        return (time.monotonic_ns() - started) / 1e9

    def curl_durably(self, url, target):
        """curl into a new temporary file, then fsync it and rename it over
        target: the replace that the program does. Returns the total and its
        parts (curl, fsync, rename)."""
        temporary = target + ".part"
        if os.path.exists(temporary):
            os.remove(temporary)
        fetched = self.curl(url, temporary)
        if fetched is None:
            return None

        def flush():
            descriptor = os.open(temporary, os.O_RDONLY)
            os.fsync(descriptor)
            os.close(descriptor)

        flushed = self.timed(flush)
        renamed = self.timed(lambda: os.rename(temporary, target))
        return fetched[0] + flushed + renamed, fetched[0], flushed, renamed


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
    fmt = {"s": "{:.3f}", "ms": "{:.1f}", "MiB": "{:.1f}", "s/s": "{:.4f}", "KiB": "{:.1f}"}[unit]
    median = fmt.format(statistics.median(samples))
    if len(samples) == 1:
        return f"{median} {unit}"
    return f"{median} {unit} ({fmt.format(min(samples))}-{fmt.format(max(samples))})"


def alternate(runs, warmup, *steps):
    """Runs the steps warmup + runs times, rotating their order each round so
    that no step always follows the same one; each step is told whether this
    round counts."""
    steps = list(steps)
    for round_ in range(warmup + runs):
        shift = round_ % len(steps)
        for step in steps[shift:] + steps[:shift]:
            step(round_ >= warmup)


def download_figures(runner, args, size_mib, port, figures):
    url = f"http://127.0.0.1:{port}/update.zip"
    package = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    folder = os.path.join(args.work, f"program-{size_mib}")
    os.makedirs(folder, exist_ok=True)
    label = f"{size_mib} MiB"
    big = size_mib >= 256
    over = os.path.join(args.work, f"curl-over-{size_mib}.zip")
    durable_target = os.path.join(args.work, f"curl-durable-{size_mib}.zip")

    reference_target = os.path.join(args.work, f"reference-{size_mib}", "update.zip")
    os.makedirs(os.path.dirname(reference_target), exist_ok=True)

    wall = Figure(f"Download {label}: click to page finished, vs curl to new temp + fsync + rename", "s",
                  "<= 0.35x" if big else "", (lambda f: f.ratio_value() <= 0.35) if big else None)
    reference = Figure(f"  the same, vs receive into 1 MiB, write, fsync, link old away, rename, fsync folder", "s",
                       "<= 1.15x" if big else "", (lambda f: f.ratio_value() <= 1.15) if big else None)
    released = Figure(f"  the replaced file freed after the page, vs the reference's unlink after its fsync", "s")
    network = Figure(f"  the same, vs curl -s -o /dev/null (the network alone)", "s")
    over_existing = Figure(f"  the same, vs curl -s -o over the existing file", "s")
    into_new = Figure(f"  the same, vs curl -s -o into a new file", "s")
    memory = Figure(f"Peak memory above resting peak, download {label} (VmHWM), vs curl's peak", "MiB",
                    "<= 16 MiB", lambda f: f.median() <= 16)
    memory_total = Figure(f"  peak memory, whole process, vs resting peak before the click", "MiB")
    chaser_max = Figure(f"Timer1 gap max, download {label}, vs indicators alone", "ms", "<= 110 ms",
                        lambda f: f.median() <= 110 and max(f.ours) <= 110)
    block_handler = Figure(f"Longest event-loop block, whole handler {label}, vs indicators alone", "ms",
                           "<= 50 ms", lambda f: f.median() <= 50 and max(f.ours) <= 50)
    responsiveness = [chaser_max, block_handler]

    def fetch_over_existing(counts):
        if not os.path.exists(over):
            shutil.copyfile(package, over)
        fetched = runner.curl(url, over)
        if counts and fetched is not None:
            over_existing.reference.append(fetched[0])

    def fetch_into_new(counts):
        target = os.path.join(args.work, f"curl-new-{size_mib}.zip")
        if os.path.exists(target):
            os.remove(target)
        fetched = runner.curl(url, target)
        if counts and fetched is not None:
            into_new.reference.append(fetched[0])
            memory.reference.append(fetched[1] / MiB)

    def fetch_durably(counts):
        done = runner.curl_durably(url, durable_target)
        if counts and done is not None:
            wall.reference.append(done[0])

    def fetch_network(counts):
        fetched = runner.curl(url, "/dev/null")
        if counts and fetched is not None:
            network.reference.append(fetched[0])

    def fetch_reference(counts):
        result = runner.program("bench_fetch", str(port), reference_target)
        if counts and result:
            reference.reference.append(float(result["fetch_s"]))
            released.reference.append(float(result["release_s"]))

    def fetch_with_vantrel(counts):
        result = runner.program("bench_update", "download", f"127.0.0.1:{port}", folder,
                                env={"VANTREL_READ_KIB": str(args.read_kib)})
        if not counts or not result or result.get("page") != "finished":
            return
        seconds = float(result["shown_s"])
        for figure in (wall, reference, network, over_existing, into_new):
            figure.ours.append(seconds)
        released.ours.append(float(result["handler_s"]) - seconds)
        rest = int(result["vmhwm_rest_bytes"]) / MiB
        memory.ours.append(int(result["vmhwm_bytes"]) / MiB - rest)
        memory_total.ours.append(int(result["vmhwm_bytes"]) / MiB)
        memory_total.reference.append(rest)
        chaser_max.ours.append(float(result["chaser_gap_max_ms"]))
        block_handler.ours.append(float(result["block_handler_max_ms"]))

    def indicators_alone(counts):
        result = runner.program("bench_update", "indicators", str(args.probe_seconds), "probe")
        if not counts or not result:
            return
        chaser_max.reference.append(float(result["chaser_gap_max_ms"]))
        block_handler.reference.append(float(result["block_max_ms"]))

    # The file that curl writes over exists from the start, as update.zip does.
    shutil.copyfile(package, over)
    shutil.copyfile(package, durable_target)
    shutil.copyfile(package, reference_target)
    shutil.copyfile(package, os.path.join(folder, "update.zip"))
    alternate(args.runs, args.warmup, fetch_with_vantrel, fetch_reference, fetch_durably, fetch_network,
              fetch_over_existing, fetch_into_new, indicators_alone)

    checksum = Figure(f"Checksum {label}: update.zip, the reference's and curl's file vs the package (sha256)", "",
                      "match", lambda f: f.value == "match", ratio=False)
    written = [os.path.join(folder, "update.zip"), reference_target, durable_target]
    if all(os.path.exists(path) for path in written):
        expected = sha256(package)
        got = [sha256(path) for path in written]
        checksum.value = "match" if got == [expected] * 3 else (
            f"MISMATCH: vantrel {got[0][:12]}, reference {got[1][:12]}, curl {got[2][:12]}, package {expected[:12]}")
    for path in written[1:] + [over, os.path.join(args.work, f"curl-new-{size_mib}.zip")]:
        if os.path.exists(path):
            os.remove(path)

    figures += [wall, reference, released, network, over_existing, into_new, checksum, memory,
                memory_total] + responsiveness


def signed_figures(runner, args, size_mib, port, figures):
    """The same download with the signature check and without it, alternated
    on the same package and into the same folder: what fetching
    update.zip.minisig and checking the written file against it add."""
    package = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    folder = os.path.join(args.work, f"program-signed-{size_mib}")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(package, os.path.join(folder, "update.zip"))
    label = f"{size_mib} MiB"
    wall = Figure(f"Signed download {label}: click to page finished, vs the same unsigned", "s", "<= 1.10x",
                  lambda f: f.ratio_value() <= 1.10)
    added = Figure(f"  time the signature adds: signed minus unsigned, in the same round", "s", ratio=False)
    # The prehashed form signs BLAKE2b-512 of the whole package, a hash that
    # cannot be split: however it runs beside the transfer, the signed
    # download takes at least as long as the hash alone.
    floor = Figure(f"  the same, vs the floor: the longer of the unsigned download and `b2sum -l 512` of the package",
                   "s", "<= 1.05x", lambda f: f.ratio_value() <= 1.05)
    hashed = Figure(f"  `b2sum -l 512` of the package alone, read from the page cache", "s", ratio=False)
    ours_hash = Figure(f"  BLAKE2b-512 of the package through the program's hasher, vs `b2sum -l 512`", "s")
    memory = Figure(f"Peak memory above resting peak, signed download {label} (VmHWM), vs the same unsigned",
                    "MiB", "<= 16 MiB", lambda f: f.median() <= 16)
    block = Figure(f"Longest event-loop block, signed handler {label}, vs the same unsigned", "ms", "<= 50 ms",
                   lambda f: f.median() <= 50 and max(f.ours) <= 50)
    # Each counted round logs one entry per side, in the order they ran.
    log = []

    def measure(side, public_key):
        def step(counts):
            result = runner.program("bench_update", "download", f"127.0.0.1:{port}", folder,
                                    env={"VANTREL_READ_KIB": str(args.read_kib), "VANTREL_PUBLIC_KEY": public_key})
            finished = bool(result) and result.get("page") == "finished"
            if not counts:
                return
            log.append((side, float(result["shown_s"]) if finished else None))
            if not finished:
                return
            getattr(wall, side).append(float(result["shown_s"]))
            getattr(memory, side).append((int(result["vmhwm_bytes"]) - int(result["vmhwm_rest_bytes"])) / MiB)
            getattr(block, side).append(float(result["block_handler_max_ms"]))
        return step

    def hash_alone(counts):
        done = runner.run(["b2sum", "-l", "512", package])
        if counts and done:
            log.append(("hash", done[0]))

    def our_hash(counts):
        result = runner.program("bench_hash", package)
        if counts and result:
            ours_hash.ours.append(float(result["wall_s"]))
            ours_hash.name = ours_hash.name.replace("the program's hasher,", f"the program's hasher ({result['hash']}),")

    alternate(args.runs, args.warmup, measure("ours", args.public_key), measure("reference", ""), hash_alone,
              our_hash)
    for at in range(0, len(log) - 2, 3):
        seconds = dict(log[at:at + 3])
        if seconds.get("ours") is not None and seconds.get("reference") is not None:
            added.ours.append(seconds["ours"] - seconds["reference"])
            floor.ours.append(seconds["ours"])
            floor.reference.append(max(seconds["reference"], seconds["hash"]))
        hashed.ours.append(seconds["hash"])
    ours_hash.reference = list(hashed.ours)
    figures += [wall, added, floor, hashed, ours_hash, memory, block]


def delta_figures(runner, args, figures):
    """Bytes that the program, holding the old package, fetches for the new
    one: its own client through its windows, in a build with the run's key,
    against what zsync fetches for the same pair from the same nginx, whose
    log counts both; each pair packed both ways. Then the click to finished
    through a line limited to --rate-mib MiB/s, against the bytes sent over
    that rate plus the scan's own time, beside the full download through
    the same line."""
    work = os.path.join(args.work, "delta")
    os.makedirs(work)
    folders = delta_pairs.build_pairs(work, args.bin, args.quick_delta)
    publish = os.path.join(args.bin, "..", "tools", "publish", "vantrel-publish")
    secret_key = os.path.join(args.work, "signing", "bench.key")
    packers = {"vantrel-publish pack": lambda folder, target: delta_pairs.pack_with_publish(publish, folder, target),
               "zip steps": delta_pairs.pack_with_zip}
    site = os.path.join(work, "site")
    program = os.path.join(work, "program")
    os.makedirs(site)
    os.chmod(work, 0o755)
    os.chmod(site, 0o755)
    port = int(subprocess.run([sys.executable, "-c", "import socket; s = socket.socket(); "
                               "s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"],
                              capture_output=True, text=True).stdout)
    nginx = delta_pairs.Nginx(os.path.join(work, "nginx"), site, port, args.server_cpus)
    pin = ["taskset", "-c", args.server_cpus] if args.server_cpus else []
    rate = args.rate_mib * MiB
    relay = subprocess.Popen(pin + [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                  "rate_relay.py"), str(port), str(rate)],
                             stdout=subprocess.PIPE, text=True)

    def update(host, kept, new_zip):
        """One update through the program's windows, holding kept (or no
        package): its figures, what the server sent, and whether update.zip
        is then the new package."""
        delta_pairs.keep(program, kept)
        nginx.sent()
        result = runner.program("bench_update", "download", host, program,
                                env={"VANTREL_PUBLIC_KEY": args.public_key, "QT_LOGGING_RULES": "vantrel.delta.info=true"})
        sent = nginx.sent()
        whole = filecmp.cmp(os.path.join(program, "update.zip"), new_zip, shallow=False)
        return result if result and result.get("page") == "finished" else None, sent, whole

    try:
        relay_port = int(relay.stdout.readline())
        time.sleep(0.3)
        pairs = [("unchanged pair", "v1", "v1"), ("the program changed in one place", "v1", "v2"),
                 ("the C++ runtime replaced by another build", "v1", "v3")]
        fetched = {}
        timed = []
        for packer, pack in packers.items():
            packages = {}
            for version, folder in folders.items():
                packages[version] = os.path.join(work, f"{version}-{packer.split()[0]}.zip")
                pack(folder, packages[version])
            for label, old, new in pairs:
                old_zip, new_zip = packages[old], packages[new]
                if old == new:
                    # A package packed again from the same folder: the same bytes.
                    old_zip = new_zip + ".again.zip"
                    pack(folders[old], old_zip)
                requests, zsync_bytes, control, zsync_block = delta_pairs.zsync_fetch(nginx, port, site, old_zip,
                                                                                    new_zip, work)
                # The row against zsync indexes at the block size that
                # zsyncmake chose for the package, the next at the index's
                # default (4 KiB), which the timed rows take too.
                for block_size in sorted({zsync_block, 4096}, key=lambda size: size == 4096):
                    subprocess.run([publish, "index", "--block-size", str(block_size), new_zip], check=True,
                                   capture_output=True)
                    delta_pairs.publish(site, new_zip, secret_key)
                    result, sent, whole = update(f"127.0.0.1:{port}", old_zip, new_zip)
                    ours = sent.get("/update.zip", (0, 0, 0, ()))
                    name = f"Bytes fetched, {label} ({packer}), signed, blocks of {block_size} bytes"
                    if old == new:
                        row = Figure(f"{name}, vs zsync", "KiB", "0 bytes", lambda f: f.median() == 0)
                    elif block_size != zsync_block:
                        row = Figure(f"  {name}, vs zsync's {zsync_block}", "KiB")
                    else:
                        row = Figure(f"{name}, vs zsync", "KiB", "<= 1.10x",
                                     lambda f: f.ratio_value() is not None and f.ratio_value() <= 1.10)
                    checksum = Figure(f"  update.zip after it vs the new package", "", "match",
                                      lambda f: f.value == "match", ratio=False)
                    if result:
                        if block_size == 4096:
                            fetched[(label, packer)] = ours[1]
                        row.ours.append(ours[1] / 1024)
                        row.reference.append(zsync_bytes / 1024)
                        checksum.value = "match" if whole else "MISMATCH"
                    index = sent.get("/update.zip.delta", (0, 0, 0, ()))
                    detail = Figure("  package, requests and index: ours, zsync's", "KiB")
                    statuses = ",".join(sorted(set(ours[3]))) or "none"
                    detail.value = (f"{os.path.getsize(new_zip) / MiB:.2f} MiB; ours {ours[0]} requests ({statuses}), "
                                    f"index {index[1] / 1024:.1f} KiB; zsync {requests} "
                                    f"requests, control file {control / 1024:.1f} KiB")
                    figures += [row, checksum, detail]
                if packer == "vantrel-publish pack" and old != new:
                    timed.append((label, old_zip, new_zip))
        for label, old, new in pairs[1:]:
            row = Figure(f"Bytes fetched, {label}, blocks of 4096 bytes: vantrel-publish pack vs zip steps", "KiB")
            if (label, "vantrel-publish pack") in fetched and (label, "zip steps") in fetched:
                row.ours.append(fetched[(label, "vantrel-publish pack")] / 1024)
                row.reference.append(fetched[(label, "zip steps")] / 1024)
            figures.append(row)
        for label, old_zip, new_zip in timed:
            rated_figures(runner, args, figures, label, old_zip, new_zip, site, secret_key,
                          lambda kept: update(f"127.0.0.1:{relay_port}", kept, new_zip), rate)
    finally:
        relay.terminate()
        relay.wait()
        nginx.stop()


def rated_figures(runner, args, figures, label, old_zip, new_zip, site, secret_key, update, rate):
    """The click to finished of one pair through the limited line, the
    update from the kept package alternated with the full download and with
    the scan alone (bench_scan, the same kept package against the same
    index)."""
    delta_pairs.publish(site, new_zip, secret_key)
    name = f"{args.rate_mib:g} MiB/s"
    wall = Figure(f"Update at {name}, {label}: click to page finished, vs bytes sent / rate + the scan", "s",
                  "<= 1.15x", lambda f: f.ratio_value() <= 1.15)
    full = Figure(f"  the same, vs the full download through the same line", "s")
    scan = Figure(f"  the scan alone (bench_scan), and bytes sent with heads / rate", "s", ratio=False)
    # Each counted round logs one entry per side, in the order they ran.
    log = []

    def with_kept(counts):
        result, sent, whole = update(old_zip)
        if counts and result and whole:
            log.append(("delta", float(result["shown_s"]), sum(entry[2] for entry in sent.values())))

    def in_full(counts):
        result, _, whole = update(None)
        if counts and result and whole:
            full.reference.append(float(result["shown_s"]))

    def scan_alone(counts):
        result = runner.program("bench_scan", old_zip, new_zip + ".delta")
        if counts and result:
            log.append(("scan", float(result["scan_s"])))

    alternate(args.runs, args.warmup, with_kept, in_full, scan_alone)
    scans = [entry[1] for entry in log if entry[0] == "scan"]
    for entry in log:
        if entry[0] == "delta" and scans:
            seconds = statistics.median(scans)
            wall.ours.append(entry[1])
            wall.reference.append(entry[2] / rate + seconds)
            full.ours.append(entry[1])
            scan.reference.append(entry[2] / rate)
    scan.ours = scans
    figures += [wall, full, scan]


def scan_figures(runner, args, size_mib, figures):
    """The scan of a kept package against the index of a new one that
    differs in three places (bytes changed, put in, taken out), against
    b2sum of the kept package, alternated; each process's wall time."""
    old = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    new = os.path.join(args.work, f"scan-{size_mib}.zip")
    with open(old, "rb") as source, open(new, "wb") as target:
        size = os.path.getsize(old)
        cuts = [size // 4, size // 2, 3 * size // 4]
        target.write(source.read(cuts[0]))
        target.write(b"x" * 100)
        source.seek(100, os.SEEK_CUR)
        target.write(source.read(cuts[1] - cuts[0] - 100))
        target.write(os.urandom(1000))
        target.write(source.read(cuts[2] - cuts[1]))
        source.seek(500, os.SEEK_CUR)
        shutil.copyfileobj(source, target, 16 * MiB)
    publish = os.path.join(args.bin, "..", "tools", "publish", "vantrel-publish")
    subprocess.run([publish, "index", new], check=True, capture_output=True)
    label = f"{size_mib} MiB"
    scan = Figure(f"Scan of a kept {label} package against a new index, vs `b2sum -l 512` of it", "s", "<= 1.5x",
                  lambda f: f.ratio_value() <= 1.5)
    memory = Figure(f"  peak memory of the scan above resting, vs 16 MiB + the index", "MiB",
                    "<= 16 MiB + the index", lambda f: f.median() <= statistics.median(f.reference))
    fetched = Figure(f"  bytes its plan fetches (three changes), requests", "KiB")

    def ours(counts):
        result = runner.program("bench_scan", old, new + ".delta")
        if counts and result:
            scan.ours.append(float(result["wall_s"]))
            memory.ours.append((int(result["vmhwm_bytes"]) - int(result["vmhwm_rest_bytes"])) / MiB)
            memory.reference.append(16 + int(result["index_bytes"]) / MiB)
            fetched.value = f"{int(result['fetched_bytes']) / 1024:.1f} KiB in {result['requests']} requests"

    def reference(counts):
        done = runner.run(["b2sum", "-l", "512", old])
        if counts and done:
            scan.reference.append(done[0])

    alternate(args.runs, args.warmup, ours, reference)
    memory.ratio = False
    figures += [scan, memory, fetched]


def framing_figures(runner, args, size_mib, figures):
    """Peak memory for bodies framed as nginx never frames a static file: one
    chunk as large as the body, no length with the end marked by the close,
    and the same after a redirect. A small script serves them; curl's peak
    on the same body is the reference."""
    package = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    folder = os.path.join(args.work, f"program-{size_mib}")
    label = f"{size_mib} MiB"
    variants = [("chunked", [], f"one chunk of {label}"),
                ("close", [], f"{label}, no length, ended by the close"),
                ("close", ["redirect"], f"{label}, no length, after a redirect"),
                ("chunked", ["redirect"], f"one chunk of {label}, after a redirect")]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "one_chunk_server.py")
    pin = ["taskset", "-c", args.server_cpus] if args.server_cpus else []
    for framing, extra, name in variants:
        memory = Figure(f"Peak memory above resting peak, {name} (VmHWM), vs curl's peak", "MiB", "<= 16 MiB",
                        lambda f: f.median() <= 16 and max(f.ours) <= 16)
        wall = Figure(f"  the same: click to page finished, vs curl -s -o into a new file", "s")
        server = subprocess.Popen(pin + [sys.executable, script, package, framing, *extra], stdout=subprocess.PIPE,
                                  text=True)
        try:
            port = int(server.stdout.readline())
            url = f"http://127.0.0.1:{port}/update.zip"
            target = os.path.join(args.work, f"curl-framing-{size_mib}.zip")

            def with_vantrel(counts):
                result = runner.program("bench_update", "download", f"127.0.0.1:{port}", folder,
                                        env={"VANTREL_READ_KIB": str(args.read_kib)})
                if counts and result and result.get("page") == "finished":
                    memory.ours.append((int(result["vmhwm_bytes"]) - int(result["vmhwm_rest_bytes"])) / MiB)
                    wall.ours.append(float(result["shown_s"]))

            def with_curl(counts):
                if os.path.exists(target):
                    os.remove(target)
                fetched = runner.curl(("-L", url), target)
                if counts and fetched is not None:
                    wall.reference.append(fetched[0])
                    memory.reference.append(fetched[1] / MiB)

            alternate(args.framing_runs, args.warmup, with_vantrel, with_curl)
            if os.path.exists(target):
                os.remove(target)
        finally:
            server.terminate()
            server.wait()
        figures += [memory, wall]


def resume_figures(runner, args, size_mib, port, figures):
    """The same download through a relay that cuts its first connection once
    half the package has passed, and through one that passes it whole,
    alternated into the same folder: what a break costs when the retry goes
    on from the cut, and what it would cost were the package fetched again."""
    package = os.path.join(args.work, f"site-{size_mib}", "update.zip")
    folder = os.path.join(args.work, f"program-resume-{size_mib}")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(package, os.path.join(folder, "update.zip"))
    label = f"{size_mib} MiB"
    delay = ("the program's own wait" if args.retry_delay_ms < 0
             else f"backoff {args.retry_delay_ms} ms")
    # A small package's time is mostly the second connection's and the wait's.
    big = size_mib >= 256
    resumed = Figure(f"Download {label} cut once at 50 % ({delay}): click to page finished, vs the same uncut", "s",
                     "<= 1.15x" if big else "", (lambda f: f.ratio_value() <= 1.15) if big else None)
    restarted = Figure(f"  the same cut, ranges taken out of the requests (starts again), vs the same uncut", "s")
    checksum = Figure(f"Checksum {label} after the cut: update.zip vs the package (sha256)", "", "match",
                      lambda f: f.value == "match", ratio=False)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cut_relay.py")
    pin = ["taskset", "-c", args.server_cpus] if args.server_cpus else []
    relays = {mode: subprocess.Popen(pin + [sys.executable, script, str(port), mode], stdout=subprocess.PIPE, text=True)
              for mode in ("cut", "cut-restart", "pass")}
    try:
        ports = {mode: int(relay.stdout.readline()) for mode, relay in relays.items()}

        def download(mode):
            env = {"VANTREL_READ_KIB": str(args.read_kib)}
            if args.retry_delay_ms >= 0:
                env["VANTREL_RETRY_DELAY_MS"] = str(args.retry_delay_ms)
            return runner.program("bench_update", "download", f"127.0.0.1:{ports[mode]}", folder, env=env)

        def measure(mode, samples):
            def step(counts):
                result = download(mode)
                if counts and result and result.get("page") == "finished":
                    for figure, side in samples:
                        getattr(figure, side).append(float(result["shown_s"]))
            return step

        alternate(args.runs, args.warmup, measure("cut", [(resumed, "ours")]),
                  measure("cut-restart", [(restarted, "ours")]),
                  measure("pass", [(resumed, "reference"), (restarted, "reference")]))
        # One more cut download, whose update.zip is compared with the package.
        result = download("cut")
        if result and result.get("page") == "finished":
            got, expected = sha256(os.path.join(folder, "update.zip")), sha256(package)
            checksum.value = "match" if got == expected else f"MISMATCH: vantrel {got[:12]}, package {expected[:12]}"
    finally:
        for relay in relays.values():
            relay.terminate()
            relay.wait()
    figures += [resumed, restarted, checksum]


def read_size_sweep(runner, args, size_mib, port, figures):
    """The click-to-finished time and the memory above the resting peak for
    each read size, one program after another in rotated order."""
    folder = os.path.join(args.work, f"program-{size_mib}")
    sizes = [64, 256, 1024, 4096]
    rows = {kib: (Figure(f"Read size {kib} KiB, download {size_mib} MiB: click to finished", "s", ratio=False),
                  Figure(f"  peak memory above resting peak", "MiB", ratio=False)) for kib in sizes}

    def measure(kib):
        def step(counts):
            result = runner.program("bench_update", "download", f"127.0.0.1:{port}", folder,
                                    env={"VANTREL_READ_KIB": str(kib)})
            if counts and result and result.get("page") == "finished":
                rows[kib][0].ours.append(float(result["shown_s"]))
                rows[kib][1].ours.append((int(result["vmhwm_bytes"]) - int(result["vmhwm_rest_bytes"])) / MiB)
        return step

    alternate(args.sweep_runs, 0, *[measure(kib) for kib in sizes])
    for kib in sizes:
        figures += list(rows[kib])


def startup_figures(runner, args, figures):
    wall = Figure("Start-up to main screen shown, vs minimal Qt program", "ms", "<= 1.3x",
                  lambda f: f.ratio_value() <= 1.3)
    memory = Figure("Start-up peak memory (VmHWM), vs minimal Qt program", "MiB", "<= 1.3x",
                    lambda f: f.ratio_value() <= 1.3)
    # Another build's bench_startup (another commit's, built elsewhere), run
    # in the same rounds: the start-up before and after a change.
    other = args.startup_other
    label = args.startup_other_label or other
    other_wall = Figure(f"  start-up of {label}, vs minimal Qt program", "ms")
    other_memory = Figure(f"  start-up peak memory of {label}, vs minimal Qt program", "MiB")
    against_other = Figure(f"  start-up to main screen shown, vs {label}", "ms")

    def record(result, walls, memories):
        for figure, side in walls:
            getattr(figure, side).append((int(result["shown_ns"]) - int(result["started_ns"])) / 1e6)
        for figure, side in memories:
            getattr(figure, side).append(int(result["vmhwm_bytes"]) / MiB)

    def measure(program, walls, memories, *arguments):
        def step(counts):
            result = runner.run_program(program, *arguments)
            if counts and result and "shown_ns" in result:
                record(result, walls, memories)
        return step

    steps = [measure(os.path.join(args.bin, "bench_minimal"),
                     [(wall, "reference"), (other_wall, "reference")],
                     [(memory, "reference"), (other_memory, "reference")], "shown"),
             measure(os.path.join(args.bin, "bench_startup"), [(wall, "ours"), (against_other, "ours")],
                     [(memory, "ours")])]
    if other:
        steps.append(measure(other, [(other_wall, "ours"), (against_other, "reference")], [(other_memory, "ours")]))
    alternate(args.runs, args.warmup, *steps)
    figures += [wall, memory]
    if other:
        figures += [other_wall, other_memory, against_other]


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


def pinning(args):
    """The table's first line: where the processes ran."""
    allowed = len(os.sched_getaffinity(0))
    if not args.cpus:
        return f"Not pinned ({allowed} processors allowed)."
    servers = args.server_cpus or args.cpus
    shared = " (the same processors: only one is allowed)" if servers == args.cpus else ""
    return (f"Pinned with taskset: the servers on processor {servers}, every measured process on processors "
            f"{args.cpus}{shared}; {allowed} processors allowed.")


def print_table(figures, heading):
    print(heading)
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
    targets = [figure for figure in figures if figure.met is not None and figure.produced()]
    missed = [figure.name.strip() for figure in targets if not figure.met(figure)]
    print(f"\nTargets: {len(targets) - len(missed)} of {len(targets)} met" +
          (". Missed: " + "; ".join(missed) if missed else "."))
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
    parser.add_argument("--cpus", default="", help="processors for every measured process (taskset -c)")
    parser.add_argument("--read-kib", type=int, default=1024, help="the program's read size")
    parser.add_argument("--sweep-mib", type=int, required=True, help="package size of the read-size sweep")
    parser.add_argument("--sweep-runs", type=int, default=3)
    parser.add_argument("--framing-mib", type=int, required=True,
                        help="package size of the one-chunk and no-length bodies")
    parser.add_argument("--framing-runs", type=int, default=3)
    parser.add_argument("--server-cpus", default="", help="processors for the script that serves those bodies")
    parser.add_argument("--public-key", required=True, help="the minisign public key the packages are signed with")
    parser.add_argument("--signed-mib", type=int, required=True, help="package size of the signed download")
    parser.add_argument("--resume-mib", type=int, required=True, help="package size of the download cut half-way")
    parser.add_argument("--retry-delay-ms", type=int, default=-1,
                        help="the program's backoff before a retry; by default its own, wait included")
    parser.add_argument("--startup-other", default="",
                        help="another build's bench_startup, run in the same rounds as this one's")
    parser.add_argument("--startup-other-label", default="", help="what the start-up rows call that build")
    parser.add_argument("--scan-mib", type=int, required=True, help="package size of the scan")
    parser.add_argument("--rate-mib", type=float, default=10, help="the limited line's rate, in MiB/s")
    parser.add_argument("--quick-delta", action="store_true", help="a small runtime folder for the update pairs")
    groups = ["download", "signed", "delta", "scan", "resume", "framing", "sweep", "startup", "cpu"]
    parser.add_argument("--only", action="append", choices=groups, default=[],
                        help="run only these groups of rows (repeatable); all of them by default")
    args = parser.parse_args()

    runner = Runner(args)
    wanted = set(args.only or groups)
    figures = []
    ports = {}
    for server in args.server:
        size, port = server.split("=")
        ports[int(size)] = int(port)
    if "download" in wanted:
        for size, port in ports.items():
            download_figures(runner, args, size, port, figures)
    if "signed" in wanted:
        signed_figures(runner, args, args.signed_mib, ports[args.signed_mib], figures)
    if "delta" in wanted:
        delta_figures(runner, args, figures)
    if "scan" in wanted:
        scan_figures(runner, args, args.scan_mib, figures)
    if "resume" in wanted:
        resume_figures(runner, args, args.resume_mib, ports[args.resume_mib], figures)
    if "framing" in wanted:
        framing_figures(runner, args, args.framing_mib, figures)
    if "sweep" in wanted:
        read_size_sweep(runner, args, args.sweep_mib, ports[args.sweep_mib], figures)
    if "startup" in wanted:
        startup_figures(runner, args, figures)
    if "cpu" in wanted:
        cpu_figures(runner, args, figures)
    missing = print_table(figures, pinning(args))
    if missing:
        print("\nNot produced: " + "; ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
