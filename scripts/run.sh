#!/usr/bin/env bash
# Installs what is missing and builds Quillmere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"
quillmere_configure_and_build "$root" "$root/build"
