#!/usr/bin/env bash
# Installs what the build needs and is missing; fast when everything is there.
# Usage: tools/deps.sh [native|e2e|fuzz|all]   (e2e, fuzz: native plus what those tests need)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}

native_pkgs=(cmake ninja-build g++ pkg-config libboost-dev nlohmann-json3-dev libsodium-dev
  libcurl4-openssl-dev libgtest-dev libgmock-dev googletest ccache curl python3)
# The Windows tests run under Wine on a virtual display: the notification-area icon needs one, and
# xdotool and xwd drive it and photograph it as a person would; DejaVu Sans stands in for Wine's
# missing dialog face, with the Arabic script's letters (tools/wine-tests.sh).
cross_pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine wine64 dpkg-dev xvfb xauth xdotool x11-apps fonts-dejavu-core)

# The fuzz targets: libFuzzer and the sanitizers' run-time of clang.
fuzz_pkgs=(clang-19 libfuzzer-19-dev libclang-rt-19-dev)

# The settings page's browser tests: Debian's Chromium, fonts with real glyphs for the screenshots
# (CJK and the other scripts of the 26 languages), and libfaketime to move the service's clock.
e2e_pkgs=(chromium fonts-noto-core fonts-noto-cjk faketime libfaketime)
# Node 20 may come from elsewhere with its own npm; Debian's packages only fill a gap.
command -v node >/dev/null || e2e_pkgs+=(nodejs)
command -v npm >/dev/null || e2e_pkgs+=(npm)

pkgs=("${native_pkgs[@]}")
case $what in
  all) pkgs+=("${cross_pkgs[@]}" "${e2e_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  e2e) pkgs+=("${e2e_pkgs[@]}") ;;
  fuzz) pkgs+=("${fuzz_pkgs[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$what" = all ] || exit 0

# libsodium for the Windows build comes from Debian's source package, patches applied, so both
# targets verify signatures with the same vetted code.
src=build/deps/libsodium
if [ ! -f "$src/.ready" ]; then
  rm -rf "$src" && mkdir -p "$src"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  list=/etc/apt/sources.list.d/orvane-src.sources
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$list" >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
  (cd "$src" && apt-get source --download-only -qq libsodium)
  "${sudo_cmd[@]}" rm -f "$list"
  "${sudo_cmd[@]}" apt-get update -qq
  (cd "$src" && dpkg-source -x --no-check ./*.dsc tree >/dev/null)
  touch "$src/.ready"
fi
