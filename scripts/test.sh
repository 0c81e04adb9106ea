#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"
quillmere_configure_and_build "$root" "$root/build"
cd "$root/build"
ctest --output-on-failure --timeout 900 -j "$(quillmere_jobs)"
