#!/usr/bin/env bash
# Installs what the build and the tests need, once.  Safe to run again: it only
# installs what is missing and only fetches the target archives it has not got.
#
#   scripts/setup.sh [DEPS_DIR]
#
# Host packages come from the Debian archive; the arm64 static libraries that
# link into the kernel image are downloaded as .deb files and unpacked into
# DEPS_DIR (default build/deps) -- never installed, since their -dev packages
# would drag in the target's C library and kernel headers.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$top/build/deps}

host_pkgs=(
  clang-16 lld-16 llvm-16 libclang-rt-16-dev
  cmake ninja-build make python3 ccache
  qemu-system-arm qemu-efi-aarch64 cpio device-tree-compiler
  libgtest-dev googletest
  zlib1g-dev libzstd-dev liblz4-dev liblzma-dev libfdt-dev libxxhash-dev
)
target_pkgs=(libfdt-dev libfdt1 zlib1g-dev libzstd-dev liblz4-dev liblzma-dev libxxhash-dev)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${host_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

arch_ok=1
dpkg --print-foreign-architectures | grep -qx arm64 || arch_ok=0

updated=0
apt_update() {
  if [ $updated -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
}

if [ $arch_ok -eq 0 ]; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
  apt_update
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$deps/debs" "$deps/root"
stamp="$deps/root/.unpacked"
want="${target_pkgs[*]}"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  apt_update
  (
    cd "$deps/debs"
    for p in "${target_pkgs[@]}"; do
      ls ./"${p}"_*_arm64.deb >/dev/null 2>&1 || apt-get download -qq "$p:arm64"
    done
  )
  for d in "$deps"/debs/*_arm64.deb; do
    dpkg-deb -x "$d" "$deps/root"
  done
  echo "$want" > "$stamp"
fi
echo "setup: ok (target archives in $deps/root)"
