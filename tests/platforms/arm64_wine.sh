#!/usr/bin/env bash
# Debian's arm64 Wine, run under qemu-aarch64, for the Windows on ARM64 programs.
#   arm64_wine.sh CACHE_DIR     prints the path of the wine64 wrapper to use as WINELOADER
# The packages are fetched by apt with a configuration of its own (arm64 as its only
# architecture, its own status, lists and archive folders under CACHE_DIR), so the system's
# apt state and its x86 Wine are never touched; they are unpacked with dpkg -x into
# CACHE_DIR/root. Everything is kept between runs: a second call with the same folder
# downloads and unpacks nothing.
#
# This kernel has no binfmt handler for aarch64 programs, so every arm64 program Wine starts
# must be started through qemu. Three wrappers: the loader (wine64) and the server
# (wineserver64) start the real ones under qemu-aarch64 with ROOT as the library root (`-0`
# keeps the program's own path as argv[0], from which Wine finds its files), and Debian's
# wineserver script, which the loader runs to start a server, names the wrapped server in
# ROOT instead of the system's x86 one.
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
root=$cache/root
ready=$cache/ready
if [ -f "$ready" ] && [ -x "$root/usr/lib/wine/wine64" ]; then
  echo "$root/usr/lib/wine/wine64"
  exit 0
fi

apt_dir=$cache/apt
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d" \
  "$apt_dir/apt.conf.d" "$apt_dir/preferences.d"
: > "$apt_dir/state/status"
# The system's Debian sources, for arm64.
[ ! -s /etc/apt/sources.list ] || cp /etc/apt/sources.list "$apt_dir/sources.list.d/system.list"
[ ! -s /etc/apt/sources.list.d/debian.sources ] || cp /etc/apt/sources.list.d/debian.sources "$apt_dir/sources.list.d/"
cat > "$apt_dir/apt.conf" <<EOF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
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
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --download-only wine64 >&2
echo "arm64 Wine: $(ls "$apt_dir/archives"/*.deb | wc -l) packages downloaded in $((SECONDS - started)) s" >&2

rm -rf "$root"
mkdir -p "$root"
for deb in "$apt_dir/archives"/*.deb; do
  dpkg -x "$deb" "$root"
done

wrap() {  # wrap PROGRAM: PROGRAM.arm64 is the real one, PROGRAM starts it under qemu
  local program=$1
  mv "$program" "$program.arm64"
  cat > "$program" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "$root" -0 "$program" "$program.arm64" "\$@"
EOF
  chmod +x "$program"
}
wrap "$root/usr/lib/wine/wine64"
wrap "$root/usr/lib/wine/wineserver64"
# The package's wineserver may be a link that leads out of ROOT: it goes first, so that the
# script below is written in ROOT and nowhere else.
rm -f "$root/usr/lib/wine/wineserver"
cat > "$root/usr/lib/wine/wineserver" <<EOF
#!/bin/sh
exec "$root/usr/lib/wine/wineserver64" -p0 "\$@"
EOF
touch "$ready"
echo "$root/usr/lib/wine/wine64"
