#!/usr/bin/env bash
# The long form of the call engine's flood test: a connected call under
# 10,000 datagrams a second of garbage and foreign INVITEs for SECONDS
# (default 30). CI runs the same test for 3 s.
#   bench/engine/flood.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/dev}
seconds=${2:-30}
cmake --build "$build" --target brisca_flood_tests >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
TOVIRA_FLOOD_SECONDS=$seconds XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home \
  timeout $((seconds + 60)) "$build/bin/brisca_flood_tests"
