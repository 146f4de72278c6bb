"""Bytes fetched for an update from a kept package, against what Debian's
zsync fetches for the same pair, and the scan of a kept package against
b2sum of the same file. Used by bench/report.py.

The pairs are built from this machine's own files: the program's build and a
runtime folder (Qt's libraries and plugins, ICU, OpenSSL and the Windows
build's C++ runtime DLL), packed by `vantrel-publish pack` and by the `zip`
steps of the README. The program's own client fetches each new package
holding the old one, and the server's log counts what it sent.
"""

import glob
import os
import shutil
import subprocess
import tempfile

MiB = 1 << 20
LIB = "/usr/lib/x86_64-linux-gnu"
# Two builds of the same library: the C++ runtime that the Windows package
# ships, with win32 threads and with posix threads.
CXX_RUNTIME = "/usr/lib/gcc/x86_64-w64-mingw32/12-{}/libstdc++-6.dll"
EPOCH = "1700000000"


def runtime_files(quick):
    """(name in the folder, source) of the runtime folder."""
    if quick:
        patterns = ["libQt6Core.so.6"]
    else:
        patterns = ["libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6", "libQt6Network.so.6",
                    "libQt6DBus.so.6", "libQt6XcbQpa.so.6", "libQt6OpenGL.so.6", "libicuuc.so.72",
                    "libicui18n.so.72", "libicudata.so.72", "libcrypto.so.3", "libssl.so.3"]
    files = [(os.path.join("lib", name), os.path.join(LIB, name)) for name in patterns
             if os.path.exists(os.path.join(LIB, name))]
    if not quick:
        for plugin in sorted(glob.glob(os.path.join(LIB, "qt6/plugins/*/*.so"))):
            files.append((os.path.join("plugins", os.path.relpath(plugin, os.path.join(LIB, "qt6/plugins"))),
                          plugin))
    return files


def make_folder(folder, program, files, cxx_runtime):
    os.makedirs(folder)
    shutil.copyfile(program, os.path.join(folder, "vantrel"))
    os.chmod(os.path.join(folder, "vantrel"), 0o755)
    for name, source in files:
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", os.path.join(folder, "libstdc++-6.dll"), cxx_runtime],
                   check=True)


def build_pairs(work, bin_dir, quick):
    """Three versions of the folder: v1; v2, the program changed in one
    place; v3, the C++ runtime replaced by another build of it."""
    program = os.path.join(bin_dir, "..", "vantrel")
    files = runtime_files(quick)
    v1 = os.path.join(work, "v1")
    make_folder(v1, program, files, CXX_RUNTIME.format("win32"))
    v2 = os.path.join(work, "v2")
    shutil.copytree(v1, v2)
    with open(os.path.join(v2, "vantrel"), "r+b") as stream:
        size = os.fstat(stream.fileno()).st_size
        stream.seek(size // 2)
        stream.write(b"a rebuilt program differs here".ljust(64, b"."))
    v3 = os.path.join(work, "v3")
    shutil.copytree(v1, v3)
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", os.path.join(v3, "libstdc++-6.dll"),
                    CXX_RUNTIME.format("posix")], check=True)
    return {"v1": v1, "v2": v2, "v3": v3}


def pack_with_publish(publish, folder, target):
    subprocess.run([publish, "pack", folder, target], check=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))


def pack_with_zip(folder, target):
    """The README's zip steps: one file time, sorted names, no extra
    attributes, no folder entries."""
    subprocess.run(["find", ".", "-exec", "touch", "-h", "-d", "@" + EPOCH, "{}", "+"], cwd=folder, check=True)
    names = subprocess.run("find . -type f | sed 's|^\\./||' | LC_ALL=C sort", shell=True, cwd=folder, check=True,
                           capture_output=True).stdout
    subprocess.run(["zip", "-X", "-D", "-9", "-q", "-@", os.path.abspath(target)], cwd=folder, input=names,
                   check=True, env=dict(os.environ, TZ="UTC"))


class Nginx:
    """A private nginx on loopback whose log gives each request's body
    bytes."""

    def __init__(self, prefix, root, port, cpu):
        self.prefix, self.log = prefix, os.path.join(prefix, "access.log")
        os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
        with open(os.path.join(prefix, "nginx.conf"), "w") as conf:
            conf.write(f"""worker_processes 1;
pid nginx.pid;
error_log stderr warn;
events {{ worker_connections 64; }}
http {{
    log_format bytes '$uri $status $body_bytes_sent $bytes_sent';
    access_log {self.log} bytes;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path tmp/body;
    proxy_temp_path tmp/proxy;
    fastcgi_temp_path tmp/fastcgi;
    uwsgi_temp_path tmp/uwsgi;
    scgi_temp_path tmp/scgi;
    server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
        pin = ["taskset", "-c", str(cpu)] if cpu != "" else []
        self.process = subprocess.Popen(pin + ["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-e",
                                               "stderr", "-g", "daemon off;"])

    def sent(self):
        """{uri: (requests, body bytes, bytes with heads, statuses)} that the
        log holds, and empties it."""
        sent = {}
        with open(self.log) as stream:
            for line in stream:
                path, status, body, whole = line.split()
                count, bodies, wholes, statuses = sent.get(path, (0, 0, 0, ()))
                sent[path] = (count + 1, bodies + int(body), wholes + int(whole), statuses + (status,))
        open(self.log, "w").close()
        os.kill(self.process.pid, 10)  # SIGUSR1: reopen the log
        return sent

    def requests(self, uri):
        """(requests, body bytes) that the log holds for uri, and empties it."""
        count, body, _, _ = self.sent().get(uri, (0, 0, 0, ()))
        return count, body

    def stop(self):
        self.process.terminate()
        self.process.wait()


def zsync_fetch(nginx, port, site, old, new, scratch):
    """What zsync fetches of new's bytes, holding old: (requests, bytes,
    control file's bytes, the block size zsyncmake chose)."""
    shutil.copyfile(new, os.path.join(site, "update.zip"))
    subprocess.run(["zsyncmake", "-u", "update.zip", "-o", os.path.join(site, "update.zip.zsync"),
                    os.path.join(site, "update.zip")], check=True, capture_output=True)
    nginx.requests("/update.zip")
    folder = tempfile.mkdtemp(dir=scratch)
    out = os.path.join(folder, "out.zip")
    subprocess.run(["zsync", "-q", "-i", old, "-o", out, f"http://127.0.0.1:{port}/update.zip.zsync"], cwd=folder,
                   check=True, capture_output=True)
    with open(out, "rb") as a, open(new, "rb") as b:
        if a.read() != b.read():
            raise RuntimeError("zsync did not rebuild the package")
    control = os.path.join(site, "update.zip.zsync")
    with open(control, "rb") as stream:
        head = stream.read(4096).split(b"\n\n")[0].decode()
    block_size = int(dict(line.split(": ", 1) for line in head.splitlines())["Blocksize"])
    shutil.rmtree(folder)
    return nginx.requests("/update.zip") + (os.path.getsize(control), block_size)


def publish(site, package, secret_key):
    """Serves package as update.zip from site, with its block index and both
    signatures, as a publisher does."""
    shutil.copyfile(package, os.path.join(site, "update.zip"))
    shutil.copyfile(package + ".delta", os.path.join(site, "update.zip.delta"))
    for name in ("update.zip", "update.zip.delta"):
        subprocess.run(["minisign", "-S", "-s", secret_key, "-m", os.path.join(site, name)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)


def keep(folder, package):
    """A program folder whose kept update.zip is package (or none), without
    a signature beside it, so that no replay floor is carried from a run."""
    os.makedirs(folder, exist_ok=True)
    for name in ("update.zip", "update.zip.minisig"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    if package:
        shutil.copyfile(package, os.path.join(folder, "update.zip"))
