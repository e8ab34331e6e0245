#!/usr/bin/env bash
# Runs quorvantile under valgrind memcheck on success and on every failure status: no invalid
# access, no leak, every file closed.
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two small 24-bit files of different sizes, a palettized one and a truncated one.
# (p.bmp has 24-bit rows but says 8 bits and has no colour table.)
/usr/bin/python3 - "$work" "$(dirname "$0")/support" <<'PY'
import sys
d = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import bmp
def ramp(w, h, bits=24, cut=0):
    stride = bmp.stride(w, 24)
    data = bmp.encode(w, h, bits, bytes((x * 7 + y * 13) & 0xFF for y in range(h) for x in range(stride)))
    return data[:len(data) - cut]
for name, data in {"a.bmp": ramp(13, 7), "b.bmp": ramp(9, 11), "p.bmp": ramp(4, 4, bits=8),
                   "cut.bmp": ramp(5, 5, cut=9)}.items():
    open(f"{d}/{name}", "wb").write(data)
PY

check() {
  local expected=$1; shift
  local rc=0
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all --track-fds=yes "$tool" "$@" >"$work/out.txt" 2>"$work/vg.txt" || rc=$?
  # --track-fds lists the descriptors open at exit; those the tool itself opened are leaks.
  local leaked
  leaked=$(awk '/Open file descriptor/ { fd = $0; next }
                fd != "" { if ($0 !~ /inherited from parent/) print fd; fd = "" }' "$work/vg.txt")
  if [ "$rc" -ne "$expected" ] || [ -n "$leaked" ]; then
    echo "FAILED: quorvantile $* exited $rc (expected $expected)"; cat "$work/vg.txt"; exit 1
  fi
  echo "ok: exit $rc for $*"
}

cd "$work"
check 0 a.bmp b.bmp 0.5 out.bmp
check 0 b.bmp a.bmp 0.1 a.bmp
check 1 a.bmp b.bmp 1.5 out.bmp
check 2 missing.bmp b.bmp 0.5 out.bmp
check 3 p.bmp b.bmp 0.5 out.bmp
check 21 b.bmp missing.bmp 0.5 out.bmp
check 22 b.bmp cut.bmp 0.5 out.bmp
check 31 b.bmp b.bmp 0.5 no-such-folder/out.bmp
check 31 b.bmp b.bmp 0.5 .
check 64 a.bmp
