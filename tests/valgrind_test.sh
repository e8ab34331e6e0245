#!/usr/bin/env bash
# Runs quorvantile under valgrind memcheck on success and on every failure status: no invalid
# access, no leak, every file closed, and the one line the tool says on standard error.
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

check() {  # check EXIT "STDERR LINE" ARGUMENTS... (standard input from $stdin_from)
  local expected=$1 said=$2; shift 2
  local rc=0
  valgrind -q --log-file="$work/vg.txt" --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --suppressions="$(dirname "$(realpath "$0")")/valgrind.supp" \
    --errors-for-leak-kinds=all --track-fds=yes "$tool" "$@" <"${stdin_from:-/dev/null}" \
    >"$work/out.txt" 2>"$work/err.txt" || rc=$?
  # --track-fds lists the descriptors open at exit; those the tool itself opened are leaks.
  local leaked
  leaked=$(awk '/Open file descriptor/ { fd = $0; next }
                fd != "" { if ($0 !~ /inherited from parent/) print fd; fd = "" }' "$work/vg.txt")
  if [ "$rc" -ne "$expected" ] || [ -n "$leaked" ] || [ "$(cat "$work/err.txt")" != "$said" ]; then
    echo "FAILED: quorvantile $* exited $rc (expected $expected)"
    echo "standard error: $(cat "$work/err.txt")"; echo "expected:       $said"
    cat "$work/vg.txt"; exit 1
  fi
  echo "ok: exit $rc for $*"
}

cd "$work"
q="quorvantile:"
check 0 "" a.bmp b.bmp 0.5 out.bmp
check 0 "" b.bmp a.bmp 0.1 a.bmp
check 1 "$q ratio '1.5' is out of range: give a number from 0 to 1, such as 0.5" a.bmp b.bmp 1.5 out.bmp
check 1 "$q ratio '0,5' is not a number: write a decimal number from 0 to 1 with a dot, such as 0.5" \
  a.bmp b.bmp 0,5 out.bmp
check 2 "$q cannot open imagefile1 'missing.bmp': No such file or directory" missing.bmp b.bmp 0.5 out.bmp
check 3 "$q cannot read imagefile1 'p.bmp': not a supported BMP file: colour table does not fit before the pixels" \
  p.bmp b.bmp 0.5 out.bmp
check 21 "$q cannot open imagefile2 'missing.bmp': No such file or directory" b.bmp missing.bmp 0.5 out.bmp
check 22 "$q cannot read imagefile2 'cut.bmp': not a supported BMP file: file ends inside the pixel data" \
  b.bmp cut.bmp 0.5 out.bmp
check 31 "$q cannot write outputfile 'no-such-folder/out.bmp': No such file or directory" \
  b.bmp b.bmp 0.5 no-such-folder/out.bmp
check 31 "$q cannot write outputfile '.': Is a directory" b.bmp b.bmp 0.5 .
check 64 "$q missing arguments
Usage: quorvantile [options] imagefile1 imagefile2 ratio outputfile
Try 'quorvantile --help' for more information." a.bmp
check 0 "" --help
# Standard input, redirected from a file and copied from a pipe; standard output into a file.
stdin_from=a.bmp check 0 "" - b.bmp 0.5 -
mkfifo pipe
(cat a.bmp >pipe &)
stdin_from=pipe check 0 "" b.bmp - 0.5 out.bmp
(printf 'not a picture' >pipe &)
stdin_from=pipe check 3 "$q cannot read imagefile1 (standard input): not a supported BMP file: file ends inside the headers" \
  - b.bmp 0.5 out.bmp

# PNG, JPEG and WebP, where the tool has them: the readers (plain, interlaced, progressive,
# with alpha), the writers, the refusals, --frames and --each.
if "$tool" --help | grep -q "BMP, PNG, JPEG or WebP"; then
  /usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
img = Image.new("RGB", (11, 7))
img.putdata([((x * 23) & 255, (y * 37) & 255, (x * y) & 255) for y in range(7) for x in range(11)])
img.save(f"{d}/a.png")
img.convert("RGBA").save(f"{d}/alpha.png")
img.save(f"{d}/a.jpg", quality=85)
img.save(f"{d}/progressive.jpg", quality=85, progressive=True)
img.convert("CMYK").save(f"{d}/cmyk.jpg")
data = open(f"{d}/a.png", "rb").read()
open(f"{d}/cut.png", "wb").write(data[:20])
data = open(f"{d}/a.jpg", "rb").read()
open(f"{d}/cut.jpg", "wb").write(data[:len(data) * 2 // 3])
Image.new("RGB", (700, 600)).save(f"{d}/big.bmp")
img.save(f"{d}/a.webp", quality=80)
translucent = img.convert("RGBA")
translucent.putalpha(128)
translucent.save(f"{d}/alpha.webp", lossless=True)
data = open(f"{d}/a.webp", "rb").read()
open(f"{d}/cut.webp", "wb").write(data[:len(data) // 2])
PY
  convert a.png -interlace PNG -define png:color-type=2 interlaced.png
  check 0 "" a.png a.jpg 0.5 out.png
  check 0 "" interlaced.png progressive.jpg 0.5 out.bmp
  check 0 "$q warning: imagefile2 'alpha.png' has transparency, which is ignored: its colours are blended as they are stored" \
    b.bmp alpha.png 0.5 out.png
  stdin_from=a.png check 0 "" --format png - a.jpg 0.5 -
  check 3 "$q cannot read imagefile1 'cut.png': not a supported PNG file: damaged (end of stream)" cut.png b.bmp 0.5 out.png
  check 22 "$q cannot read imagefile2 'cmyk.jpg': not a supported JPEG file: a CMYK JPEG, whose colours need the printer's profile to become RGB: convert it to RGB first" \
    a.png cmyk.jpg 0.5 out.png
  check 0 "" --frames 3 a.png a.jpg 'frame-%02d.png'
  # Lines side by side, each loading what it reads and writes: PNG and JPEG in, PNG out.
  printf '%s\n' 'a.png a.jpg 0.5 o1.png' 'b.bmp a.png 0.3 o2.png' "b.bmp b.bmp 0.2 'o 3.png'" >pairs.txt
  check 0 "" -j 3 --batch pairs.txt
  cat a.bmp b.bmp >frames.bmp
  stdin_from=frames.bmp check 0 "" --each - a.png 0.3 -
  stdin_from=a.png check 3 "$q cannot read imagefile1 (standard input), frame 0: not a BMP file (--each reads a stream of BMP frames)" \
    --each - a.jpg 0.3 -
  check 3 "$q cannot read imagefile1 (standard input), frame 0: the stream is empty (--each reads a stream of BMP frames)" \
    --each - a.jpg 0.3 -
  check 3 "$q cannot read imagefile1 'cut.jpg': not a supported JPEG file: damaged (Premature end of JPEG file)" \
    cut.jpg cut.png 0.5 out.png
  check 0 "" --quality 75 a.webp a.png 0.5 out.jpg
  check 0 "" a.jpg b.bmp 0.5 out.webp
  check 0 "$q warning: imagefile1 'alpha.webp' has transparency, which is ignored: its colours are blended as they are stored" \
    --lossless alpha.webp a.jpg 0.5 out.webp
  check 22 "$q cannot read imagefile2 'cut.webp': not a supported WebP file: damaged (the file ends early)" \
    a.png cut.webp 0.5 out.jpg
  check 41 "$q not enough memory to write outputfile 'out.webp': needs 14.4 MiB, more than the memory limit of 1 MiB: raise it with --memory-limit" \
    --memory-limit 1M --lossless big.bmp a.png 0.5 out.webp
  check 64 "$q cannot write outputfile 'out.gif': the name ends in .gif, but quorvantile writes BMP, PNG, JPEG and WebP files, by the name's extension (.bmp, .png, .jpg or .jpeg, .webp, in any case; BMP without one) or by --format bmp, png, jpeg or webp
Try 'quorvantile --help' for more information." a.png b.bmp 0.5 out.gif
  check 41 "$q cannot hold imagefile1 'big.bmp' in memory: it takes 1260054 bytes, more than the memory limit of 1048576 bytes (--memory-limit)" \
    --memory-limit 1M --frames 2 big.bmp a.png 'f-%d.bmp'
fi
