#!/usr/bin/env bash
# Starts the local launch service: a stand-in for the real one, over HTTPS
# with a certificate from a local test authority made here on demand.
#
#   scripts/launch-service.sh [--dir DIR] [--address ADDRESS] [--port PORT]
#                             [--name HOST]... [--config FILE] [-- OPTION...]
#
# DIR (default build/launch-service) receives the test authority (ca.pem, to
# trust with curl --cacert), the server's certificate and key, and, unless
# --config names one, a sample configuration with a small release archive.
# The server certificate names localhost, 127.0.0.1, launch.veltra.example and
# launch-staging.veltra.example, or the --name hosts when any are given.
# Options after "--" go to the server itself (--log FILE, --port-file FILE,
# --fault ENDPOINT=JSON; see tools/launch_service/main.cpp). Requests are
# logged one line each to standard output. Ctrl-C stops it.
#
# VELTRA_LAUNCH_SERVICE names an already built server program; without it the
# script builds it first (default preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

dir=$root/build/launch-service
address=127.0.0.1
port=8443
config=
names=()
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --address) address=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --name) names+=("$2"); shift 2 ;;
    --config) config=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--dir DIR] [--address ADDRESS] [--port PORT] [--name HOST]... [--config FILE] [-- OPTION...]" >&2
       exit 2 ;;
  esac
done
[ ${#names[@]} -gt 0 ] ||
  names=(localhost 127.0.0.1 launch.veltra.example launch-staging.veltra.example)

program=${VELTRA_LAUNCH_SERVICE:-}
if [ -z "$program" ]; then
  cd "$root"
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target veltra-launch-service >/dev/null
  program=$root/build/default/tools/launch_service/veltra-launch-service
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
"$root/tools/launch_service/make-test-ca.sh" "$dir" "${names[@]}"

if [ -z "$config" ]; then
  config=$dir/config.json
  if [ ! -f "$config" ]; then
    # A tiny release: a bundle whose executable only says hello.
    release=$dir/release
    rm -rf "$release"
    mkdir -p "$release/Contents/MacOS"
    printf '#!/bin/sh\necho "Veltra 1.0.0"\n' >"$release/Contents/MacOS/Veltra"
    chmod 755 "$release/Contents/MacOS/Veltra"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict/></plist>\n' \
      >"$release/Contents/Info.plist"
    rm -f "$dir/veltra-1.0.0.zip"
    (cd "$release" && zip -q -r -X "$dir/veltra-1.0.0.zip" Contents)
    cat >"$config" <<END
{
  "channel": "stable",
  "version": "1.0.0",
  "executable": "Contents/MacOS/Veltra",
  "archive": "veltra-1.0.0.zip",
  "messages": ["Getting Veltra ready", "Fetching the latest release", "Almost there"]
}
END
  fi
fi

echo "Local launch service; trust $dir/ca.pem" >&2
if [ "$port" != 0 ]; then
  echo "  try: curl --cacert $dir/ca.pem -d '' 'https://localhost:$port/v1/launch/install?platform=darwin-x64'" >&2
fi
exec "$program" --config "$config" --cert "$dir/server.pem" --key "$dir/server-key.pem" \
  --address "$address" --port "$port" "$@"
