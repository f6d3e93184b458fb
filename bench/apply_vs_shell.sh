#!/usr/bin/env bash
# Whole-program comparison: `vexa-patchtool apply` on one generated step (about 1 GiB installation,
# 2,000 files; 300 MiB added, 200 patched, 100 deleted) against a shell script that makes the same
# file operations with standard tools: cp for added files, mv for backups, md5sum for the checksum
# test, the same applier for patched files, rm for the backups afterwards.
# Target: the engine takes at most 1.2 times the baseline.
#
# Usage: bench/apply_vs_shell.sh [BUILD_DIR] (default: build). Needs about 4 GiB under /tmp (or
# $BENCH_TMP); everything generated is deleted afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin="$build/bin"
runs=${RUNS:-3}
work=$(mktemp -d "${BENCH_TMP:-/tmp}/vexa-apply-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "generating the step in $work ..."
"$here/make_apply_step.sh" "$bin" "$work/old" "$work/new"
"$bin/vexa-patchtool" diff "$work/old" "$work/new" "$work/patch"

# The lists as plain relative paths with "/" (every third line, CR LF and "\" removed).
paths() { tr -d '\r' < "$work/patch/$1" | awk 'NR % 3 == 1' | tr '\\' '/'; }
paths addedFiles.txt > "$work/added.lst"
paths deletedFiles.txt > "$work/deleted.lst"
tr -d '\r' < "$work/patch/patchedFiles.txt" | tr '\\' '/' |
    awk 'NR % 3 == 1 { p = $0 } NR % 3 == 0 { print $0 "  " p }' > "$work/patched.md5"

# The baseline: the engine's file operations, done by standard tools.
shell_apply() {
    local inst=$1 data="$work/patch/data"
    while IFS= read -r p; do
        mkdir -p "$(dirname "$inst/$p")"
        cp "$data/$p" "$inst/$p"
    done < "$work/added.lst"
    while IFS= read -r p; do
        mv "$inst/$p" "$inst/$p.pbk"
    done < "$work/deleted.lst"
    (cd "$inst" && md5sum --quiet -c "$work/patched.md5")
    while IFS= read -r line; do
        p=${line#*  }
        mv "$inst/$p" "$inst/$p.pbk"
        (cd "$inst/bin" && ./kpatchl-w32.exe "$inst/$p.pbk" "$data/$p.diff" "$inst/$p")
    done < "$work/patched.md5"
    find "$inst" -name '*.pbk' -exec rm -f {} +
}

engine_apply() { "$bin/vexa-patchtool" apply "$1" "$work/patch" > /dev/null; }

now() { date +%s.%N; }
declare -a engine_times shell_times
for run in $(seq 1 "$runs"); do
    for kind in engine shell; do
        rm -rf "$work/inst"
        cp -a "$work/old" "$work/inst"
        sync
        start=$(now)
        "${kind}_apply" "$work/inst"
        end=$(now)
        elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ "$run" = 1 ]; then
            # Same result both ways (emptied folders of deleted files aside).
            diff -r "$work/inst" "$work/new" > /dev/null || { echo "$kind: result differs from NEW" >&2; exit 1; }
        fi
        if [ "$kind" = engine ]; then engine_times+=("$elapsed"); else shell_times+=("$elapsed"); fi
        printf 'run %d %-6s %.3f s\n' "$run" "$kind" "$elapsed"
    done
done

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
e=$(median "${engine_times[@]}")
s=$(median "${shell_times[@]}")
printf 'median: vexa-patchtool apply %.3f s, shell baseline %.3f s, ratio %.2f (target <= 1.20)\n' \
    "$e" "$s" "$(awk -v a="$e" -v b="$s" 'BEGIN { print a / b }')"
