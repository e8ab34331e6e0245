#!/usr/bin/env bash
# Debian's arm64 Wine, run under qemu-aarch64, for the Windows on ARM64 programs; or with
# armhf, Debian's 32-bit ARM Wine under qemu-arm, for the ARMNT ones.
#   arm64_wine.sh CACHE_DIR [arm64|armhf]   prints the path of the loader's wrapper to use as
#                                           WINELOADER (wine64, or wine for armhf)
# The packages are fetched by apt with a configuration of its own (arm64 as its only
# architecture, its own status, lists and archive folders under CACHE_DIR), so the system's
# apt state and its x86 Wine are never touched; they are unpacked with dpkg -x into
# CACHE_DIR/root.
#
# CACHE_DIR is a download cache and nothing more: the package lists and archives stay between
# runs, but ROOT is unpacked and its wrappers written again whenever the ready mark does not
# hold this script's own hash, so a changed script always runs as it would on a new machine.
# Before the mark is written, every wrapper must start and answer --version.
#
# This kernel has no binfmt handler for aarch64 programs, so every arm64 program Wine starts
# must be started through qemu. Three wrappers: the loader (wine64) and the server
# (wineserver64) start the real ones under qemu-aarch64 with ROOT as the library root (`-0`
# keeps the program's own path as argv[0], from which Wine finds its files), and Debian's
# wineserver script, which the loader runs to start a server, names the wrapped server in
# ROOT instead of the system's x86 one. A wineserver in ROOT that cannot be executed is
# passed over, and the loader then starts the system's x86 server, which refuses arm64
# ("wineserver doesn't support the aa64 architecture").
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
arch=${2:-arm64}
case $arch in
  arm64) package=wine64 loader=wine64 server=wineserver64 qemu=qemu-aarch64 ;;
  armhf) package=wine32 loader=wine server=wineserver32 qemu=qemu-arm ;;
  *) echo "usage: arm64_wine.sh CACHE_DIR [arm64|armhf]" >&2; exit 64 ;;
esac
root=$cache/root
ready=$cache/ready
script_hash=$(sha256sum "${BASH_SOURCE[0]}")
script_hash="${script_hash%% *} $arch"
if [ "$(cat "$ready" 2>/dev/null)" = "$script_hash" ]; then
  echo "$root/usr/lib/wine/$loader"
  exit 0
fi
rm -f "$ready"

apt_dir=$cache/apt
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d" \
  "$apt_dir/apt.conf.d" "$apt_dir/preferences.d"
: > "$apt_dir/state/status"
# The system's Debian sources, for the one architecture.
[ ! -s /etc/apt/sources.list ] || cp /etc/apt/sources.list "$apt_dir/sources.list.d/system.list"
[ ! -s /etc/apt/sources.list.d/debian.sources ] || cp /etc/apt/sources.list.d/debian.sources "$apt_dir/sources.list.d/"
cat > "$apt_dir/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Install-Recommends "false";
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir";
Dir::Cache::archives "$apt_dir/archives";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::Parts "$apt_dir/apt.conf.d";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Debug::NoLocking "true";
EOF
# As root, apt downloads as root instead of as _apt, which cannot write into this folder.
[ "$(id -u)" -ne 0 ] || echo 'APT::Sandbox::User "root";' >> "$apt_dir/apt.conf"
export APT_CONFIG=$apt_dir/apt.conf
started=$SECONDS
apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --download-only "$package" >&2
# The archive folder keeps what earlier runs fetched, older versions too: only the files of
# the packages that apt installs now are unpacked. apt's plan names each as
# "Inst NAME (VERSION ORIGIN[, ORIGIN...] [ARCH])" (sometimes with more after it), and its file is NAME_VERSION_ARCH.deb with
# the version's epoch colon written %3a.
debs=()
inst='^Inst ([^ ]+) \(([^ ]+) [^[]*\[([^]]+)\]\)'
while read -r line; do
  if [[ ! "$line" =~ $inst ]]; then
    echo "$arch Wine: apt's plan has a line this script cannot read: $line" >&2
    exit 1
  fi
  version=${BASH_REMATCH[2]}
  debs+=("$apt_dir/archives/${BASH_REMATCH[1]}_${version//:/%3a}_${BASH_REMATCH[3]}.deb")
done < <(apt-get install -s -qq "$package" | grep '^Inst ')
echo "$arch Wine: ${#debs[@]} packages fetched or found in $((SECONDS - started)) s" >&2

rm -rf "$root"
mkdir -p "$root"
for deb in "${debs[@]}"; do
  dpkg -x "$deb" "$root"
done

script() {  # script PATH TEXT: PATH becomes an executable shell script of TEXT
  rm -f "$1"
  printf '#!/bin/sh\n%s\n' "$2" > "$1"
  chmod +x "$1"
}
wrap() {  # wrap PROGRAM: PROGRAM.$arch is the real one, PROGRAM starts it under qemu
  mv "$1" "$1.$arch"
  script "$1" "exec $qemu -L \"$root\" -0 \"$1\" \"$1.$arch\" \"\$@\""
}
wine=$root/usr/lib/wine
wrap "$wine/$loader"
wrap "$wine/$server"
# The package's wineserver may be a link that leads out of ROOT: script removes it first, so
# that the script is written in ROOT and nowhere else.
script "$wine/wineserver" "exec \"$wine/$server\" -p0 \"\$@\""

# Each wrapper must run the ARM program it names before the mark says ready.
for program in "$loader" "$server" wineserver; do
  if ! answer=$(timeout 120 "$wine/$program" --version 2>&1) || [[ "$answer" != *[Ww]ine* ]]; then
    echo "$arch Wine is not usable: $wine/$program --version answered: ${answer:-nothing}" >&2
    exit 1
  fi
done
echo "$script_hash" > "$ready"
echo "$wine/$loader"
