#!/usr/bin/env bash
# The main job on a demo installation that this script makes itself:
#   1. installs what building needs and builds the patcher, the patch tool and the product stand-ins;
#   2. makes a Zenthra installation at build 40761 in build/demo/Zenthra, registered in a platform
#      root of its own (VEXA_ROOT=build/demo/root), and the reference trees of builds 40761, 41866
#      and 42010;
#   3. makes the two chained patch steps 40761 -> 41866 and 41866 -> 42010 with vexa-patchtool diff
#      and pack, and a standalone patcher carrying both (vexa-patchtool payload);
#   4. runs it: the window when a display is available (press "Apply Update", then "Exit"), the
#      console patcher otherwise;
#   5. checks that the installation is byte-identical to build 42010.
# DEMO_CONSOLE=1 uses the console patcher even when a display is available.
#
# bash scripts/demo.sh --download [http|ftp] publishes the two steps instead (vexa-patchtool
# catalogue) on a loopback HTTP or FTP server that the script starts and stops, and runs the console
# patcher in download mode (-s URL -f 42010), which follows the server's catalogue from 40761 to 42010.
# The catalogue is signed with a publisher key made for the run, which the demo's platform root
# trusts (VEXA_ROOT/trusted-keys), so the patcher checks the catalogue and every archive.
#
# bash scripts/demo.sh --repair makes the demo installation at build 42010 instead and damages it
# (flipped bytes in a large file, a truncated file, a deleted file, a file longer than it should be,
# and a screenshot of the player's own), starts vexa-repair-server on a pristine 42010 tree on
# loopback, runs the console patcher in repair mode against it (VEXA_REPAIR_SERVER), stops the
# server, and checks that the installation is byte-identical to 42010 again and the player's
# screenshot is still there.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)

mode=standalone
protocol=http
if [ "${1:-}" = --download ]; then
  mode=download
  protocol=${2:-http}
  case $protocol in
    http | ftp) ;;
    *) echo "usage: bash scripts/demo.sh [--download [http|ftp] | --repair]" >&2; exit 2 ;;
  esac
elif [ "${1:-}" = --repair ] && [ $# -eq 1 ]; then
  mode=repair
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/demo.sh [--download [http|ftp] | --repair]" >&2
  exit 2
fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target moxen-patcher-cli moxen-patcher vexa-patchtool vexa-demo-install \
  vexa-repair-server kpatchl-w32.exe KAConverter.exe ZenthraUtil.exe

bin=$root_dir/build/bin
demo=$root_dir/build/demo
install=$demo/Zenthra
rm -rf "$demo"
mkdir -p "$demo/builds" "$demo/patches" "$demo/root/system32" "$demo/tmp"

builds=(40761 41866 42010)
first=40761
if [ "$mode" = repair ]; then
  builds=(42010)
  first=42010
fi
echo "== making the demo installation (build $first) and the reference builds"
for build in "${builds[@]}"; do
  # Every build names the demo installation in its uninstall log, as the installer would have.
  "$bin/vexa-demo-install" --product "$bin/product" --install-root "$install" "$build" "$demo/builds/$build"
done
cp -a "$demo/builds/$first" "$install"
echo "   $(find "$install" -type f | wc -l) files, $(du -sh "$install" | cut -f1)"

# The platform root: the registry with the installation, and the DirectX runtime the pre-checks
# look for.
export VEXA_ROOT=$demo/root
export TEMP=$demo/tmp
cat >"$VEXA_ROOT/system.reg" <<EOF
WINE REGISTRY Version 2

[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator] 1700000000

[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Zenthra] 1700000000
"ProductClass"="Zenthra"
"ProductInstallPath"="$install/"
EOF
: >"$VEXA_ROOT/system32/D3dx9_42.dll"

if [ "$mode" = repair ]; then
  repair_demo() {
    # The damage: what a disk, an interrupted copy or an overeager cleaner leaves behind.
    echo "== damaging the installation"
    local largest
    largest=$(find "$install" -type f ! -name unins000.dat -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
    local size
    size=$(stat -c %s "$largest")
    printf '\xde\xad\xbe\xef' | dd of="$largest" bs=1 seek=$((size / 2)) conv=notrunc status=none
    echo "   flipped bytes in ${largest#"$install"/}"
    truncate -s 1000 "$install/bin/Zenthra.exe"
    echo "   truncated bin/Zenthra.exe to 1000 bytes"
    rm "$install/bin/Launcher.exe"
    echo "   deleted bin/Launcher.exe"
    head -c $((5 * 1024 * 1024)) /dev/urandom >>"$install/bin/VexaLauncher.exe"
    echo "   appended 5 MiB to bin/VexaLauncher.exe"
    mkdir -p "$install/screenshots"
    echo "the player's own screenshot" >"$install/screenshots/shot0001.png"
    echo "   added screenshots/shot0001.png (the player's own)"

    # The server on the pristine tree, on an ephemeral loopback port that its first lines name.
    "$bin/vexa-repair-server" --bind 127.0.0.1 --port 0 --cache-dir "$demo" "$demo/builds/42010" \
      >"$demo/repair-server.log" 2>&1 &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
    local port=
    for _ in $(seq 200); do
      port=$(sed -n 's/^vexa-repair-server: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$demo/repair-server.log")
      [ -n "$port" ] && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$port" ]; then
      echo "The repair server did not start:" >&2
      cat "$demo/repair-server.log" >&2
      exit 1
    fi
    echo "== serving $demo/builds/42010 with vexa-repair-server on 127.0.0.1:$port"
    echo "== running the console patcher in repair mode: VEXA_REPAIR_SERVER=127.0.0.1:$port moxen-patcher-cli -r"
    VEXA_REPAIR_SERVER=127.0.0.1:$port "$bin/moxen-patcher-cli" -r "$install" || status=$?
    echo "   exit status $status"
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" || true
    trap - EXIT
    echo "== the server's log"
    sed 's/^/   /' "$demo/repair-server.log"

    echo "== checking the installation against build 42010"
    if [ "$status" = 0 ] &&
       diff -r --exclude=repair.cks --exclude=screenshots "$demo/builds/42010" "$install" >"$demo/difference.txt" &&
       [ "$(cat "$install/screenshots/shot0001.png")" = "the player's own screenshot" ]; then
      echo "The installation is byte-identical to build 42010 again ($(find "$demo/builds/42010" -type f | wc -l) files),"
      echo "and the player's own screenshot is still there."
    else
      echo "The repair did not restore build 42010 (see $demo/difference.txt):" >&2
      head -n 20 "$demo/difference.txt" >&2
      exit 1
    fi
  }
  status=0
  repair_demo
  exit 0
fi

echo "== making the patch steps"
previous=40761
for build in 41866 42010; do
  step=${previous}_to_${build}
  "$bin/vexa-patchtool" diff "$demo/builds/$previous" "$demo/builds/$build" "$demo/patches/$step"
  "$bin/vexa-patchtool" pack "$demo/patches/$step" "$demo/patches/$step.zip"
  echo "   $step: $(du -h "$demo/patches/$step.zip" | cut -f1)"
  previous=$build
done
steps=(--step 40761 41866 'bin\Zenthra.exe' "$demo/builds/40761/bin/Zenthra.exe" "$demo/patches/40761_to_41866.zip"
       --step 41866 42010 'bin\Zenthra.exe' "$demo/builds/41866/bin/Zenthra.exe" "$demo/patches/41866_to_42010.zip")

status=0
if [ "$mode" = download ]; then
  server_dir=$demo/server
  # The publisher signs its catalogue; the installation trusts the publisher's public key.
  echo "== signing the catalogue with a new publisher key"
  "$bin/vexa-patchtool" keygen "$demo/publisher.pem" "$demo/publisher.pub"
  mkdir -p "$VEXA_ROOT/trusted-keys"
  cp "$demo/publisher.pub" "$VEXA_ROOT/trusted-keys/publisher.pub"
  "$bin/vexa-patchtool" catalogue "$server_dir" --sign "$demo/publisher.pem" \
    --step 40761 41866 "$demo/patches/40761_to_41866.zip" --step 41866 42010 "$demo/patches/41866_to_42010.zip"
  "$bin/vexa-patchtool" verify "$server_dir"
  # A loopback server on an ephemeral port, which prints its port first and is stopped on exit.
  if [ "$protocol" = ftp ]; then
    server_code='
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()'
  else
    server_code='
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()'
  fi
  # The system's Python, which has the Debian packages (pyftpdlib), before any other on the PATH.
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" -c "$server_code" "$server_dir" >"$demo/server-port.txt" 2>"$demo/server-log.txt" &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$demo/server-port.txt" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  port=$(head -n 1 "$demo/server-port.txt" 2>/dev/null || true)
  if [ -z "$port" ]; then
    echo "The $protocol server did not start:" >&2
    cat "$demo/server-log.txt" >&2
    exit 1
  fi
  url=$protocol://127.0.0.1:$port/
  echo "== serving $server_dir at $url"
  echo "== running the console patcher in download mode: -s $url -f 42010"
  "$bin/moxen-patcher-cli" -s "$url" -f 42010 40761 "$install" || status=$?
  echo "   exit status $status"
elif [ -n "${DISPLAY:-}" ] && [ "${DEMO_CONSOLE:-0}" != 1 ]; then
  patcher=$demo/ZenthraPatch-42010
  "$bin/vexa-patchtool" payload "$bin/moxen-patcher" "$patcher" "${steps[@]}"
  echo "== running the standalone patcher $patcher"
  echo "   press \"Apply Update\", and \"Exit\" when it says \"Patching completed.\""
  "$patcher" || status=$?
else
  patcher=$demo/ZenthraPatch-42010-cli
  "$bin/vexa-patchtool" payload "$bin/moxen-patcher-cli" "$patcher" "${steps[@]}"
  echo "== running the standalone console patcher $patcher (no display)"
  "$patcher" || status=$?
  echo "   exit status $status"
fi

echo "== checking the installation against build 42010"
# The uninstall log is the one file the patcher changes beyond the builds: it learns the files the
# steps added.
if diff -r --exclude=unins000.dat "$demo/builds/42010" "$install" >"$demo/difference.txt" &&
   ! cmp -s "$demo/builds/42010/unins000.dat" "$install/unins000.dat"; then
  echo "The installation is byte-identical to build 42010 ($(find "$install" -type f | wc -l) files);"
  echo "its uninstall log now also names the files the patches added."
else
  echo "The installation differs from build 42010 (see $demo/difference.txt):" >&2
  head -n 20 "$demo/difference.txt" >&2
  exit 1
fi
