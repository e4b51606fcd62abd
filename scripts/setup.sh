#!/usr/bin/env bash
# Installs what the build and the tests need, once.  Safe to run again: it only
# installs what is missing and only fetches the target archives it has not got.
# Quiet unless something fails (then the tool's output is shown).
#
#   scripts/setup.sh [--relock] [DEPS_DIR]
#
# Host packages come from the Debian archive; the arm64 static libraries that
# link into the kernel image are downloaded as .deb files and unpacked into
# DEPS_DIR (default build/deps) -- never installed, since their -dev packages
# would drag in the target's C library and kernel headers.  Their exact
# versions and checksums are in scripts/deps.lock, so every machine links the
# same archives; --relock fetches the current versions and rewrites the lock.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
relock=0
if [ "${1:-}" = "--relock" ]; then
  relock=1
  shift
fi
deps=${1:-$top/build/deps}
lock=$top/scripts/deps.lock

host_pkgs=(
  clang-16 lld-16 llvm-16 libclang-rt-16-dev
  cmake ninja-build make python3 ccache
  qemu-system-arm qemu-efi-aarch64 cpio device-tree-compiler
  gzip bzip2 xz-utils lzop lz4 zstd
  libgtest-dev googletest
  zlib1g-dev libzstd-dev liblz4-dev liblzma-dev libfdt-dev libxxhash-dev libbz2-dev
)
# busybox-static is not linked: it is the user space `make run` boots (the
# build packs bin/busybox from DEPS_DIR/root into a RAM disk).
target_pkgs=(libfdt-dev libfdt1 zlib1g-dev libzstd-dev liblz4-dev liblzma-dev libxxhash-dev busybox-static)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs a command with its output kept aside; shows it if the command fails.
quiet() {
  if ! "$@" >"$log" 2>&1; then
    echo "setup: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}

updated=0
apt_update() {
  if [ $updated -eq 0 ]; then
    quiet "${sudo_cmd[@]}" apt-get update -q
    updated=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  quiet "${sudo_cmd[@]}" dpkg --add-architecture arm64
  apt_update
fi

missing=()
for p in "${host_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  quiet env DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
    --no-install-recommends "${missing[@]}"
fi

# The target archives: name -> "version sha256" from the lock.
declare -A locked=()
if [ -f "$lock" ] && [ $relock -eq 0 ]; then
  while read -r name version sum; do
    case "$name" in ""|\#*) continue ;; esac
    locked[$name]="$version $sum"
  done <"$lock"
fi

mkdir -p "$deps/debs" "$deps/root"
stamp="$deps/root/.unpacked"
want="${target_pkgs[*]} $(cat "$lock" 2>/dev/null | sha256sum | cut -c1-16)"
if [ $relock -eq 1 ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  rm -rf "$deps/debs" "$deps/root"
  mkdir -p "$deps/debs" "$deps/root"
  apt_update
  for p in "${target_pkgs[@]}"; do
    entry=${locked[$p]:-}
    if [ -n "$entry" ]; then
      version=${entry%% *}
      sum=${entry##* }
      if ! (cd "$deps/debs" && apt-get download -q "$p:arm64=$version" >"$log" 2>&1); then
        echo "setup: $p $version is no longer in the archive; fetching the current version." >&2
        echo "setup: the image will differ from other machines': run scripts/setup.sh --relock and commit scripts/deps.lock." >&2
        quiet sh -c "cd '$deps/debs' && apt-get download -q '$p:arm64'"
        continue
      fi
      f=$(ls "$deps/debs/${p}_"*_arm64.deb)
      if [ "$(sha256sum "$f" | cut -d' ' -f1)" != "$sum" ]; then
        echo "setup: $f does not match the checksum in scripts/deps.lock" >&2
        exit 1
      fi
    else
      quiet sh -c "cd '$deps/debs' && apt-get download -q '$p:arm64'"
    fi
  done
  for d in "$deps"/debs/*_arm64.deb; do
    quiet dpkg-deb -x "$d" "$deps/root"
  done
  if [ $relock -eq 1 ] || [ ! -f "$lock" ]; then
    {
      echo "# The arm64 archives: the static libraries that link into the image and the"
      echo "# user space that \`make run\` boots (busybox-static); package, exact version,"
      echo "# and the SHA-256 of the .deb. scripts/setup.sh fetches these versions; after"
      echo "# a deliberate update run 'scripts/setup.sh --relock'."
      for d in "$deps"/debs/*_arm64.deb; do
        echo "$(dpkg-deb -f "$d" Package) $(dpkg-deb -f "$d" Version) $(sha256sum "$d" | cut -d' ' -f1)"
      done
    } >"$lock"
    want="${target_pkgs[*]} $(sha256sum <"$lock" | cut -c1-16)"
    echo "setup: wrote $lock"
  fi
  echo "$want" >"$stamp"
fi
