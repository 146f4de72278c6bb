#!/usr/bin/env bash
# Builds the benchmark programs in build/bench (release), serves real zip
# packages from a private nginx on loopback, measures each figure against its
# reference in the same run and prints one table.
#   bench/run.sh           16 MiB, 256 MiB and 1 GiB packages, a warm-up and
#                          five runs of each figure, a read-size sweep at
#                          256 MiB, bodies sent as one 1 GiB chunk and without
#                          a length (also after a redirect), a 1 GiB download
#                          cut once half-way against the same uncut, the
#                          bytes an update from a kept package fetches against
#                          zsync's for pairs built from this machine's files,
#                          the scan of a kept 1 GiB package, 5 s idle windows
#   bench/run.sh --quick   a 16 MiB package, one run each, short windows; fails
#                          when a figure was not produced (whatever its value)
# Any further options go to bench/report.py, e.g. `--only signed --runs 9`,
# or `--only startup --startup-other DIR/bench/bench_startup` to run another
# build's start-up (another commit's, built in DIR) in the same rounds.
# Every package is signed with a key pair made for the run; the signed rows
# check it as a build with that public key does.
# nginx runs on the first processor this shell may use, every measured
# process on up to four others (the table's first line says which), and the
# disk is flushed before each run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

quick=0
if [ "${1:-}" = --quick ]; then
    quick=1
    shift
fi
report_options=("$@")

tools/setup-deps.sh build bench
build=build/bench
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target bench_update bench_startup bench_minimal bench_fetch bench_hash bench_scan \
    vantrel vantrel-publish >/dev/null

work=$(mktemp -d /tmp/vantrel-bench.XXXXXX)
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's worker may run as another user: it must be able to read the packages.
chmod 0755 "$work"
mkdir -m 0700 "$work/runtime"
mkdir -p "$work/nginx/tmp"

if [ "$quick" -eq 1 ]; then
    sizes=(16)
    options=(--runs 1 --warmup 0 --idle-seconds 0.5 --probe-seconds 0.5 --responsiveness-mib 16
        --sweep-mib 16 --sweep-runs 1 --framing-mib 16 --framing-runs 1 --signed-mib 16 --resume-mib 16
        --scan-mib 16 --quick-delta)
else
    sizes=(16 256 1024)
    options=(--runs 5 --warmup 1 --idle-seconds 5 --probe-seconds 2 --responsiveness-mib 1024
        --sweep-mib 256 --sweep-runs 3 --framing-mib 1024 --framing-runs 3 --signed-mib 256 --resume-mib 1024
        --scan-mib 1024)
fi
# Pinned within the processors this shell may use, however many: the servers
# on the first, the measured processes on up to four others, one apart from
# the servers' where there are six or more, on the same one where only one
# is allowed.
read -r -a allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
server_cpu=${allowed[0]}
if [ "${#allowed[@]}" -ge 6 ]; then
    measured=("${allowed[@]:2:4}")
elif [ "${#allowed[@]}" -ge 2 ]; then
    measured=("${allowed[@]:1:4}")
else
    measured=("$server_cpu")
fi
measured_list=$(IFS=,; echo "${measured[*]}")
cpus=(--cpus "$measured_list" --server-cpus "$server_cpu")
server_pin=(taskset -c "$server_cpu")

# The run's own key pair, without a password; the secret key stays out of
# nginx's reach.
mkdir -m 0700 "$work/signing"
minisign -G -f -W -p "$work/signing/bench.pub" -s "$work/signing/bench.key" </dev/null >/dev/null
public_key=$(sed -n 2p "$work/signing/bench.pub")

# One server per package, each on a free loopback port, since the program
# always asks for /update.zip (and /update.zip.minisig when signed).
servers=""
report_servers=()
for size in "${sizes[@]}"; do
    mkdir -m 0755 "$work/site-$size"
    python3 bench/make_package.py "$work/site-$size/update.zip" "$size"
    minisign -S -s "$work/signing/bench.key" -m "$work/site-$size/update.zip" </dev/null >/dev/null
    port=$(free_port)
    servers+="$(nginx_site "$port" "$work/site-$size")"$'\n'
    report_servers+=(--server "$size=$port")
done
write_nginx_conf "$work/nginx" "$servers"
"${server_pin[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr -g 'daemon off;' &
nginx_pid=$!
for server in "${report_servers[@]}"; do
    [ "$server" = --server ] && continue
    wait_for_url "http://127.0.0.1:${server#*=}/update.zip" || true
done

python3 bench/report.py --bin "$build/bench" --work "$work" --runtime "$work/runtime" \
    --public-key "$public_key" "${report_servers[@]}" "${options[@]}" "${cpus[@]}" "${report_options[@]}"
