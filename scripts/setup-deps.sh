#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Safe to run again: it installs only what is missing and says nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  juce-modules-source
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxtst6 libxdamage1
  libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
  fonts-roboto-unhinted xvfb
  puredata-doc dpkg-dev xz-utils
  libimgui-dev libstb-dev libwebp-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pure Data's own source, from which the build compiles libpd (Debian ships no multi-instance libpd). It is
# unpacked once per user outside the checkout, so every clone and build tree of this machine shares it.
puredata_source="${QUILLMERE_PUREDATA_SOURCE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/puredata-0.53.1}"
if [ ! -f "$puredata_source/src/z_libpd.c" ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    echo "Adding Debian's source archive to apt's sources"
    $sudo_cmd tee /etc/apt/sources.list.d/quillmere-debian-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo_cmd apt-get update -qq
  fi
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  echo "Fetching Pure Data's source"
  (cd "$download" && apt-get source --download-only -qq puredata=0.53.1+ds-2+deb12u1 >/dev/null 2>&1 \
     || apt-get source --download-only -qq puredata >/dev/null)
  dsc=$(ls "$download"/puredata_0.53.1*.dsc | head -n 1)
  mkdir -p "$(dirname "$puredata_source")"
  rm -rf "$puredata_source.new"
  dpkg-source --no-check -x "$dsc" "$puredata_source.new" >/dev/null
  rm -rf "$puredata_source"
  mv "$puredata_source.new" "$puredata_source"
fi
