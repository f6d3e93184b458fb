#!/usr/bin/env bash
# Whole-program comparison and load test of the repair server, client and server on loopback.
#
# 1. Repair: a reference installation of BENCH_REPAIR_MIB MiB (default 2048; files of 8 to 64 MiB,
#    half random bytes, half base64 text, which compresses to about three quarters) and a copy with
#    5 % of its 4 MiB segments damaged. The console patcher in repair mode against vexa-repair-server
#    serving the reference, against `rsync -a -I` (every file checked) from an rsync daemon serving
#    the same reference into the same damaged copy. Two kinds of damage, each run on its own copy:
#    "whole": each damaged segment overwritten from start to end (a bad copy, a zeroed range);
#    "spots": 64 KiB overwritten at one place in each damaged segment (flipped bytes).
#    Reported: seconds and bytes on the wire (rsync: its --stats totals; the repair: the server's
#    bytes sent plus the client's upload, the version and its summary). Target for "whole": at most
#    1.5 times rsync's time and fewer bytes.
# 2. Load: BENCH_CLIENTS (default 200) console patchers at once, each lacking a 20 MiB installation,
#    against one server; all must succeed with identical trees. Reported: seconds and the server's
#    peak resident memory.
#
# Usage: bench/repair_vs_rsync.sh [BUILD_DIR] (default: build). Needs about 3 * BENCH_REPAIR_MIB MiB
# plus BENCH_CLIENTS * 20 MiB under /tmp (or $BENCH_TMP); everything generated is deleted afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin="$build/bin"
mib=${BENCH_REPAIR_MIB:-2048}
clients=${BENCH_CLIENTS:-200}

if ! command -v rsync >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends rsync
fi
for program in vexa-repair-server moxen-patcher-cli; do
    [ -x "$bin/$program" ] || { echo "build $program first (cmake --build $build --target $program)" >&2; exit 2; }
done

work=$(mktemp -d "${BENCH_TMP:-/tmp}/vexa-repair-bench.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A file of $2 MiB: random bytes for odd $3, base64 text otherwise.
make_file() {
    if (($3 % 2)); then
        head -c $(($2 << 20)) /dev/urandom >"$1"
    else
        head -c $(($2 * 3 << 18)) /dev/urandom | base64 -w 76 >"$1"
        truncate -s $(($2 << 20)) "$1"
    fi
}

# The patchers' platform root: the pre-checks look for the DirectX runtime.
mkdir -p "$work/root/system32" "$work/tmp"
: >"$work/root/system32/D3dx9_42.dll"
export VEXA_ROOT=$work/root TEMP=$work/tmp

# Starts vexa-repair-server on $1 with the rest as options; sets server_pid and server_port.
start_server() {
    local tree=$1 log=$work/server-$RANDOM.log
    shift
    "$bin/vexa-repair-server" --bind 127.0.0.1 --port 0 --cache-dir "$work" "$@" "$tree" >"$log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    server_log=$log
    server_port=
    for _ in $(seq 600); do
        server_port=$(sed -n 's/^vexa-repair-server: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        [ -n "$server_port" ] && return
        sleep 0.1
    done
    echo "the server did not start:" >&2
    cat "$log" >&2
    exit 1
}
stop_server() { kill -TERM "$server_pid"; wait "$server_pid" || true; }

echo "== making a reference of $mib MiB in $work"
mkdir -p "$work/ref/data"
made=0 i=0
while ((made < mib)); do
    size=$((8 + (i * 37) % 57))
    ((size > mib - made)) && size=$((mib - made))
    make_file "$work/ref/data/asset$i.bin" "$size" "$i"
    made=$((made + size)) i=$((i + 1))
done
echo "   $i files"

# The damaged copies: 5 % of all segments, the same ones for both kinds.
segments=()
for file in "$work"/ref/data/*; do
    count=$((($(stat -c %s "$file") + 4194303) / 4194304))
    for ((s = 0; s < count; s++)); do segments+=("${file#"$work"/ref/}:$s"); done
done
damaged=$(((${#segments[@]} * 5 + 99) / 100))
echo "   ${#segments[@]} segments, $damaged of them damaged"
RANDOM=42
picked=$(for _ in $(seq $((damaged * 3))); do echo "${segments[$(((RANDOM * 32768 + RANDOM) % ${#segments[@]}))]}"; done |
    awk '!seen[$0]++' | head -n "$damaged")
damage() { # damage COPY KIND
    local line file index
    while IFS= read -r line; do
        file=${line%:*} index=${line##*:}
        if [ "$2" = whole ]; then
            local size
            size=$(stat -c %s "$1/$file")
            local length=$((size - index * 4194304 < 4194304 ? size - index * 4194304 : 4194304))
            head -c "$length" /dev/urandom | dd of="$1/$file" bs=1M seek=$((index * 4)) conv=notrunc status=none
        else
            head -c 65536 /dev/urandom |
                dd of="$1/$file" bs=64K seek=$((index * 64 + (index * 7 + 3) % 60)) conv=notrunc status=none
        fi
    done <<<"$picked"
}

rsync_port=$(free_port)
cat >"$work/rsyncd.conf" <<CONF
use chroot = false
uid = $(id -u)
gid = $(id -g)
[ref]
path = $work/ref
read only = true
CONF
rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=127.0.0.1 --port="$rsync_port" \
    --log-file="$work/rsyncd.log" &
pids+=("$!")
# The server's reference scan is kept in its cache file, so each repair run below can start a
# server of its own (cold segment cache) without reading the reference again.
start_server "$work/ref"
stop_server
sleep 0.5

for kind in whole spots; do
    echo "== damage: $kind"
    for tool in rsync repair; do
        rm -rf "$work/copy"
        cp -a "$work/ref" "$work/copy"
        damage "$work/copy" "$kind"
        sync
        start=$(now)
        if [ "$tool" = rsync ]; then
            rsync -a -I --stats "rsync://127.0.0.1:$rsync_port/ref/" "$work/copy/" >"$work/rsync.out"
            end=$(now)
            wire=$(awk '/^Total bytes sent:/ { gsub(",", "", $4); s = $4 } /^Total bytes received:/ { gsub(",", "", $4); r = $4 }
                        END { print s + r }' "$work/rsync.out")
        else
            start_server "$work/ref"
            start=$(now)
            lines=0
            VEXA_REPAIR_SERVER=127.0.0.1:$server_port "$bin/moxen-patcher-cli" -r "$work/copy" >"$work/repair.out"
            end=$(now)
            for _ in $(seq 100); do
                (($(grep -c 'records sent' "$server_log") > lines)) && break
                sleep 0.05
            done
            sent=$(grep 'records sent' "$server_log" | tail -n 1 | sed 's/.* records sent, \([0-9]*\) bytes sent.*/\1/')
            wire=$((sent + 4 + $(stat -c %s "$work/copy/repair.cks")))
            rm "$work/copy/repair.cks"
            stop_server
        fi
        if ! diff -r -q "$work/ref" "$work/copy" >/dev/null; then
            echo "$tool left the copy different from the reference" >&2
            exit 1
        fi
        printf "   %-7s %8s s  %12d bytes on the wire\n" "$tool" "$(seconds "$start" "$end")" "$wire"
    done
done
rm -rf "$work/copy" "$work"/ref.repair.cks

echo "== load: $clients clients at once, each lacking 20 MiB"
mkdir -p "$work/ref20"
for i in 0 1 2 3 4; do make_file "$work/ref20/pack$i.bin" 4 "$i"; done
start_server "$work/ref20"
client_pids=()
start=$(now)
for i in $(seq "$clients"); do
    mkdir -p "$work/clients/$i"
    VEXA_REPAIR_SERVER=127.0.0.1:$server_port "$bin/moxen-patcher-cli" -r "$work/clients/$i" \
        >"$work/clients/$i.out" 2>&1 &
    client_pids+=("$!")
done
failed=0
for pid in "${client_pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
end=$(now)
peak=$(awk '/^VmHWM:/ { print $2 " " $3 }' "/proc/$server_pid/status")
stop_server
wrong=0
for i in $(seq "$clients"); do
    rm -f "$work/clients/$i/repair.cks"
    diff -r -q "$work/ref20" "$work/clients/$i" >/dev/null || wrong=$((wrong + 1))
done
echo "   $clients clients in $(seconds "$start" "$end") s: $failed failed, $wrong trees differ; server peak memory $peak"
echo "   $(grep -c 'records sent' "$server_log") conversations logged, $(grep -c ';' "$server_log" || true) with a failure"
((failed == 0 && wrong == 0))
