#!/usr/bin/env bash
# Installs what is missing, builds Quillmere, installs the VST3 bundle into ~/.vst3 (replacing an older
# one) and starts the Standalone application. Arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
source "$root/scripts/build-env.sh"
# Only what this command runs: the VST3 bundle and the Standalone application with what they link, not the
# tests and benchmarks the test command builds in the same tree.
quillmere_configure_and_build "$root" "$root/build" -- Quillmere_VST3 Quillmere_Standalone

artefacts="$root/build/plugin/Quillmere_artefacts/RelWithDebInfo"
bundle="$artefacts/VST3/Quillmere.vst3"
application="$artefacts/Standalone/Quillmere"

# Copied beside the old bundle first, so that a failed copy leaves the installed one as it was.
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/.Quillmere.vst3.new"
cp -R "$bundle" "$HOME/.vst3/.Quillmere.vst3.new"
# The installed copy goes without debug information (the build tree keeps it): a bundle of release size.
find "$HOME/.vst3/.Quillmere.vst3.new/Contents" -name '*.so' -exec strip --strip-unneeded {} +
rm -rf "$HOME/.vst3/Quillmere.vst3"
mv "$HOME/.vst3/.Quillmere.vst3.new" "$HOME/.vst3/Quillmere.vst3"
echo "Installed $HOME/.vst3/Quillmere.vst3"

exec "$application" "$@"
