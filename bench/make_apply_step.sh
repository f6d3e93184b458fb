#!/usr/bin/env bash
# Generates one patch step for bench/apply_vs_shell.sh:
#   OLD_DIR  an installation of about 1 GiB: 2,000 files of 512 KiB in 20 nested folders, and the
#            product stand-ins in bin/
#   NEW_DIR  the same with 100 files deleted, 200 files patched (a few KiB changed or added each)
#            and 300 MiB added (150 files of 2 MiB)
# Usage: bench/make_apply_step.sh BUILD_BIN_DIR OLD_DIR NEW_DIR
set -euo pipefail
bin=$1 old=$2 new=$3

mkdir -p "$old/bin"
cp "$bin/product/kpatchl-w32.exe" "$bin/product/KAConverter.exe" "$old/bin/"
for d in $(seq -w 0 19); do
    dir="$old/content/set$d/files"
    mkdir -p "$dir"
    head -c 50M /dev/urandom | split -b 512K -d -a 3 --additional-suffix=.dat - "$dir/f"
done

cp -a "$old" "$new"
# 100 deleted: files 000-004 of every folder.
for d in $(seq -w 0 19); do
    rm "$new/content/set$d/files/"f00[0-4].dat
done
# 200 patched: files 010-019 of every folder; 4 KiB replaced in the middle, 1 KiB appended.
for d in $(seq -w 0 19); do
    for f in $(seq 10 19); do
        file="$new/content/set$d/files/f0$f.dat"
        head -c 4096 /dev/urandom | dd of="$file" bs=4096 seek=40 conv=notrunc status=none
        head -c 1024 /dev/urandom >> "$file"
    done
done
# 300 MiB added in new folders.
mkdir -p "$new/content/added/large"
head -c 300M /dev/urandom | split -b 2M -d -a 3 --additional-suffix=.pak - "$new/content/added/large/a"
