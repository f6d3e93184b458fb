#!/usr/bin/env bash
# Whole-program comparison: the standalone console patcher applying one generated step (the 1 GiB
# installation of bench/make_apply_step.sh: 300 MiB added, 200 files patched, 100 deleted) against
# `vexa-patchtool apply` of the same archive, in one run. The patcher's job around the engine
# (start-up and pre-checks, extracting the archive from its payload, unpacking, applying, the asset
# database rebuild with a utility that ends at once) may take at most 1.3 times the engine alone
# (unpacking and applying).
#
# Usage: bench/standalone_vs_apply.sh [BUILD_DIR] (default: build). Needs about 6 GiB under /tmp
# (or $BENCH_TMP); everything generated is deleted afterwards. RUNS=n sets the runs (default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin="$build/bin"
runs=${RUNS:-3}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vexa-standalone-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "generating the step in $work ..."
"$here/make_apply_step.sh" "$bin" "$work/old" "$work/new"
# What the patcher needs of an installation besides the step: the launcher locate looks for, the
# product's utility for the rebuild, and the check file of the payload entry.
for tree in old new; do
    : > "$work/$tree/bin/Launcher.exe"
    cp "$bin/product/ZenthraUtil.exe" "$work/$tree/bin/"
    echo 40761 > "$work/$tree/bin/builds.txt"
done
"$bin/vexa-patchtool" diff "$work/old" "$work/new" "$work/patch"
"$bin/vexa-patchtool" pack "$work/patch" "$work/step.zip"
"$bin/vexa-patchtool" payload "$bin/moxen-patcher-cli" "$work/patcher" \
    --step 40761 41866 'bin\Launcher.exe' "$work/old/bin/Launcher.exe" "$work/step.zip"
echo "archive: $(du -h "$work/step.zip" | cut -f1)"

# A platform root of its own with the installation registered.
mkdir -p "$work/root/system32" "$work/tmp"
: > "$work/root/system32/D3dx9_42.dll"
cat > "$work/root/system.reg" <<EOF
WINE REGISTRY Version 2

[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator] 1700000000

[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Zenthra] 1700000000
"ProductClass"="Zenthra"
"ProductInstallPath"="$work/inst/"
EOF

engine_apply() { TEMP="$work/tmp" "$bin/vexa-patchtool" apply "$work/inst" "$work/step.zip" > /dev/null; }
patcher_apply() {
    VEXA_ROOT="$work/root" TEMP="$work/tmp" ZENTHRAUTIL_STEP_MS=0 "$work/patcher" > "$work/patcher.log" 2>&1 || {
        cat "$work/patcher.log" >&2
        return 1
    }
}

now() { date +%s.%N; }
declare -a engine_times patcher_times
for run in $(seq 1 "$runs"); do
    for kind in engine patcher; do
        rm -rf "$work/inst" "$work/tmp"/*
        cp -a "$work/old" "$work/inst"
        sync
        start=$(now)
        "${kind}_apply"
        end=$(now)
        elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ "$run" = 1 ]; then
            diff -r --exclude=unins000.dat "$work/inst" "$work/new" > /dev/null ||
                { echo "$kind: result differs from NEW" >&2; exit 1; }
        fi
        if [ "$kind" = engine ]; then engine_times+=("$elapsed"); else patcher_times+=("$elapsed"); fi
        printf 'run %d %-7s %.3f s\n' "$run" "$kind" "$elapsed"
    done
done

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
e=$(median "${engine_times[@]}")
p=$(median "${patcher_times[@]}")
printf 'median: standalone patcher %.3f s, vexa-patchtool apply %.3f s, ratio %.2f (target <= 1.30)\n' \
    "$p" "$e" "$(awk -v a="$p" -v b="$e" 'BEGIN { print a / b }')"
