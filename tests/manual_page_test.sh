#!/usr/bin/env bash
# The installed manual page renders without a warning, says what --help says (every option and
# the operands), and adds the exit codes and examples.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
page="$work/prefix/share/man/man1/quorvantile.1"
test -f "$page"
MANWIDTH=200 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt"
if [ -s "$work/warnings.txt" ]; then echo "man warned:"; cat "$work/warnings.txt"; exit 1; fi

# groff may set hyphens and quotes as other characters: compare in plain ASCII.
plain() { iconv -f UTF-8 -t ASCII//TRANSLIT | sed 's/\xe2\x80\x90/-/g'; }
plain <"$work/page.txt" >"$work/page.ascii"
missing=0
expect() {
  if ! grep -qF -- "$1" "$work/page.ascii"; then echo "the page lacks: $1"; missing=1; fi
}
version=$("$work/prefix/bin/quorvantile" --version)
expect "${version#quorvantile (Varnelith) }"
# Every option and operand line of --help.
while read -r word; do expect "$word"; done < <("$work/prefix/bin/quorvantile" --help |
  sed -n 's/^  \(-[-a-z]*\).*/\1/p')
for text in "imagefile1 imagefile2 ratio outputfile" "EXIT STATUS" "EXAMPLES" "LC_ALL=C seq" \
    "0,5" "5e-1" " 31" " 41" " 64"; do
  expect "$text"
done
[ "$missing" -eq 0 ]
echo "the manual page renders and covers the help"
