#!/usr/bin/env bash
# Sweeps libcurl's receive buffer (CURLOPT_BUFFERSIZE): the same download of a
# real zip package from a private nginx on loopback, through the transfer
# control into a package writer up to update.zip replaced, at each size.
#   bench/receive_sweep.sh [MiB] [rounds]     256 MiB and 5 rounds by default
# nginx runs on processor 0 and the measured program on processors 1-2
# (taskset), the disk is flushed before each run, a warm-up round comes
# first, and each round takes the sizes in an order rotated from the round
# before. Prints the median, min and max of each figure.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
mib=${1:-256}
rounds=${2:-5}
sizes=(16 64 256 1024 2048)

tools/setup-deps.sh build bench
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target bench_transfer >/dev/null

work=$(mktemp -d /tmp/vantrel-sweep.XXXXXX)
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir -p "$work/nginx/tmp" "$work/folder"
mkdir -m 0755 "$work/site"
python3 bench/make_package.py "$work/site/update.zip" "$mib"
port=$(free_port)
write_nginx_conf "$work/nginx" "$(nginx_site "$port" "$work/site")"
server_pin=()
client_pin=()
if [ "$(nproc)" -ge 3 ]; then
    server_pin=(taskset -c 0)
    client_pin=(taskset -c 1-2)
fi
"${server_pin[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr -g 'daemon off;' &
nginx_pid=$!
url="http://127.0.0.1:$port/update.zip"
wait_for_url "$url" || true

results="$work/results"
for round in $(seq 0 "$rounds"); do
    for i in "${!sizes[@]}"; do
        kib=${sizes[$(((i + round) % ${#sizes[@]}))]}
        sync
        figures=$("${client_pin[@]}" "$build/bench/bench_transfer" "$url" "$work/folder" "$kib")
        # Round 0 is the warm-up.
        if [ "$round" -gt 0 ]; then
            echo "$kib $(echo "$figures" | tr '\n' ' ')" >>"$results"
        fi
    done
done

python3 - "$results" "$mib" "$rounds" "${client_pin[*]:-unpinned}" <<'PY'
import statistics, sys
path, mib, rounds, pin = sys.argv[1:]
runs = {}
for line in open(path):
    kib, *pairs = line.split()
    figures = dict(pair.split("=") for pair in pairs)
    runs.setdefault(int(kib), []).append({key: float(value) for key, value in figures.items()})
def cell(values, unit, digits):
    return f"{statistics.median(values):.{digits}f} {unit} ({min(values):.{digits}f}-{max(values):.{digits}f})"
print(f"Receive buffer sweep: {mib} MiB package, {rounds} rounds after a warm-up, client {pin}")
print("| Receive buffer | Request to update.zip replaced | CPU of the process | Peak memory above resting |")
print("|---|---|---|---|")
for kib in sorted(runs):
    rows = runs[kib]
    print(f"| {kib} KiB | {cell([r['seconds'] for r in rows], 's', 3)} | {cell([r['cpu'] for r in rows], 's', 3)} "
          f"| {cell([r['peak_mib'] for r in rows], 'MiB', 1)} |")
PY
