#!/bin/sh
# End-to-end checks of what ships around bandsway: the plot, batch and
# near helpers, the manual pages and the installation. One group per run.
#
# usage: companions.sh plot|page|batch|near|man|install SOURCE_DIR BUILD_DIR
#
# "check && ok || fail" is meant: ok and fail themselves never fail.
# shellcheck disable=SC2015
set -u
group=$1
# Absolute, so that they still name the same folders after a cd.
src=$(cd "$2" && pwd) || exit 2
build=$(cd "$3" && pwd) || exit 2
tmp=$(mktemp -d)
mounted=""
trap '[ -z "$mounted" ] || umount "$mounted"; rm -rf "$tmp"' EXIT
passed=0 failed=0

ok() {
  passed=$((passed + 1))
}
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}
# expect NAME STATUS MESSAGE-PATTERN: checks $status and $tmp/err.
expect() {
  if [ "$status" -ne "$2" ]; then
    fail "$1: status $status, expected $2; stderr: $(cat "$tmp/err")"
  elif [ -n "$3" ] && ! grep -q -- "$3" "$tmp/err"; then
    fail "$1: stderr lacks \"$3\": $(cat "$tmp/err")"
  else
    ok
  fi
}
# is_png FILE W H: PNG signature and the size in its header.
is_png() {
  sig=$(od -A n -t x1 -N 8 "$1" | tr -d ' \n')
  size=$(od -A n -t u1 -j 16 -N 8 "$1" | awk '{ print $3 * 256 + $4, $7 * 256 + $8 }')
  [ "$sig" = 89504e470d0a1a0a ] && [ "$size" = "$2 $3" ]
}
raw2() { sox -t raw -e signed-integer -b 16 -c 2 -r 44100 -L "$@"; }

PATH="$build:$src/tools:$PATH"
export PATH

case $group in
plot)
  "$build/make_example" 20 | bandsway >"$tmp/curves" 2>/dev/null
  bandsway-plot <"$tmp/curves" >"$tmp/stdout.png" 2>"$tmp/err"
  status=$?
  expect "plot to stdout" 0 ""
  is_png "$tmp/stdout.png" 800 900 && ok || fail "plot to stdout: not an 800x900 PNG"
  bandsway-plot -o "$tmp/file.png" <"$tmp/curves" 2>"$tmp/err"
  status=$?
  expect "plot -o" 0 ""
  cmp -s "$tmp/stdout.png" "$tmp/file.png" && ok || fail "plot -o differs from stdout (or from an earlier run)"
  # -o over an earlier file keeps its mode.
  echo earlier >"$tmp/mode.png" && chmod 600 "$tmp/mode.png"
  bandsway-plot -o "$tmp/mode.png" <"$tmp/curves" 2>"$tmp/err"
  [ -n "$(find "$tmp/mode.png" -perm 600)" ] && cmp -s "$tmp/stdout.png" "$tmp/mode.png" &&
    ok || fail "plot -o over a 0600 file: $(ls -l "$tmp/mode.png") $(cat "$tmp/err")"
  # One row of the batch table, after its header line, with a UTF-8 name.
  { printf 'path\tchunks\tsum_000\n/music/Bj\303\266rk a song.flac\t80\t'; paste -s -d '\t' "$tmp/curves"; } >"$tmp/row"
  bandsway-plot <"$tmp/row" >"$tmp/row.png" 2>"$tmp/err"
  status=$?
  expect "plot of a table row" 0 ""
  is_png "$tmp/row.png" 800 900 && ok || fail "plot of a table row: not an 800x900 PNG"
  # SVG and PDF by their magic bytes, and the same bytes on a second run
  # (a PDF but for the time cairo writes into it).
  for f in 1 2; do
    bandsway-plot -o "$tmp/$f.svg" <"$tmp/row" && bandsway-plot -o "$tmp/$f.pdf" <"$tmp/row"
  done 2>"$tmp/err"
  [ "$(head -c 5 "$tmp/1.pdf")" = "%PDF-" ] && grep -q '^<svg' "$tmp/1.svg" && ok || fail "plot: not an SVG and a PDF: $(cat "$tmp/err")"
  cmp -s "$tmp/1.svg" "$tmp/2.svg" && ok || fail "plot: two SVGs of the same curves differ"
  grep -av /CreationDate "$tmp/1.pdf" >"$tmp/1.pdfm" && grep -av /CreationDate "$tmp/2.pdf" | cmp -s - "$tmp/1.pdfm" &&
    ok || fail "plot: two PDFs of the same curves differ beyond their date"
  grep -q "<text>$(printf 'Bj\303\266rk') a song.flac</text>" "$tmp/1.svg" && ok || fail "plot: the UTF-8 title is not drawn as it is"
  # A collection: 3 rows of different lengths, whose sums peak at values
  # 200, 50 and 120 of 256: like rows together, slower first, named in that
  # order.
  row() { # NAME CHUNKS PEAK
    awk -v n="$1" -v c="$2" -v p="$3" 'BEGIN { printf "%s\t%s", n, c
      for (i = 0; i < 768; i++) printf "\t%s", (i == p ? 5 : 1); print "" }'
  }
  { printf 'path\tchunks\tsum_000\n'; row lib/late 80 200; row lib/early 800 50; row lib/middle 240 120; } >"$tmp/t3.tsv"
  bandsway-plot -o "$tmp/t3.svg" "$tmp/t3.tsv" 2>"$tmp/err"
  status=$?
  expect "plot of a table" 0 ""
  bandsway-plot -o "$tmp/t3b.svg" "$tmp/t3.tsv" && cmp -s "$tmp/t3.svg" "$tmp/t3b.svg" && ok || fail "plot: two SVGs of the same table differ"
  [ "$(grep -Eo '<text>(early|middle|late)</text>' "$tmp/t3.svg" | tr '\n' ' ')" = "<text>early</text> <text>middle</text> <text>late</text> " ] &&
    ok || fail "plot of a table: rows not named in the order of their peaks: $(grep -Eo '<text>(early|middle|late)</text>' "$tmp/t3.svg" | tr '\n' ' ')"
  # The page: whole, the same bytes on every run, and naming no server: its
  # policy lets it load nothing but the audio files.
  bandsway-plot -o "$tmp/t3.html" "$tmp/t3.tsv" 2>"$tmp/err"
  status=$?
  expect "a page of a table" 0 ""
  bandsway-plot -o "$tmp/t3b.html" "$tmp/t3.tsv" && cmp -s "$tmp/t3.html" "$tmp/t3b.html" &&
    [ "$(head -c 15 "$tmp/t3.html")" = "<!DOCTYPE html>" ] && [ "$(tail -n 1 "$tmp/t3.html")" = "</html>" ] &&
    ok || fail "a page: not whole, or two runs differ"
  grep -q "content=\"default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]*='; style-src 'sha256-[A-Za-z0-9+/]*='; media-src 'self' file:;" "$tmp/t3.html" &&
    ! grep -Eq 'https?:' "$tmp/t3.html" && ok || fail "a page: its policy is not the one expected, or it names a server"
  # Damaged rows are named and skipped; the rest is drawn, and the run fails.
  { cat "$tmp/t3.tsv"; echo 'lib/cut	80	1'; row lib/nan 80 3 | sed 's/	1	/	nan	/'; } >"$tmp/bad.tsv"
  bandsway-plot "$tmp/bad.tsv" <&- >"$tmp/t.png" 2>"$tmp/err"
  status=$?
  expect "plot of a damaged table" 1 "line 5: 3 tab-separated fields"
  grep -q "line 6, value 1 is not a number" "$tmp/err" && is_png "$tmp/t.png" 1200 900 && ok || fail "plot of a damaged table: $(cat "$tmp/err")"
  # 2,000 rows within a bound on memory (not under AddressSanitizer, which
  # reserves far more address space than it uses).
  awk 'NR > 1 { r[NR - 2] = $0 } END { for (i = 0; i < 2000; i++) print r[i % 3] }' "$tmp/t3.tsv" >"$tmp/2k.tsv"
  if grep -q '^BANDSWAY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "plot: a sanitizer build: the memory bound is not checked"
  else
    # The bound is on the plot's own memory: gnuplot's address space,
    # which its fonts and libraries set, is a stand-in's here.
    mkdir "$tmp/gp" && printf '#!/bin/sh\ncat >/dev/null\ncat "%s"\n' "$tmp/stdout.png" >"$tmp/gp/gnuplot" && chmod +x "$tmp/gp/gnuplot"
    # shellcheck disable=SC3045 # dash and FreeBSD's sh both have ulimit -v
    (ulimit -v 300000 && PATH="$tmp/gp:$PATH" bandsway-plot -o "$tmp/2k.png" - <"$tmp/2k.tsv") 2>"$tmp/err"
    status=$?
    expect "plot of 2,000 rows in 300 MB" 0 ""
  fi
  # Flat curves draw, whatever their size.
  for v in 0 1e16 -3e99; do
    awk -v v="$v" 'BEGIN { for (i = 0; i < 768; i++) print v }' | bandsway-plot -o "$tmp/flat.png" 2>"$tmp/err"
    status=$?
    expect "plot of curves flat at $v" 0 ""
  done
  # -o onto a file in a folder the user may not write to. Root may write
  # anywhere: as root the case runs as nobody, with a copy of the program
  # that nobody can reach.
  mkdir "$tmp/ro" && echo earlier >"$tmp/ro/p.png" && chmod 555 "$tmp/ro"
  as_user="" prog=bandsway-plot
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 711 "$tmp" && cp "$build/bandsway-plot" "$tmp/bsp" && chmod 755 "$tmp/bsp"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups" prog=$tmp/bsp
  fi
  if [ "$(id -u)" -eq 0 ] && [ -z "$as_user" ]; then
    echo "plot: root without setpriv: the read-only folder case is skipped"
  else
    # shellcheck disable=SC2086 # as_user is a command of several words
    $as_user "$prog" -o "$tmp/ro/p.png" <"$tmp/curves" 2>"$tmp/err"
    status=$?
    expect "plot -o in a read-only folder" 1 "^bandsway-plot: cannot write $tmp/ro/p.png: Permission denied$"
    [ "$(cat "$tmp/ro/p.png")" = earlier ] && ok || fail "plot -o in a read-only folder changed the file"
  fi
  # A full disk under -o: the earlier file stays, no partial file is left.
  if [ "$(id -u)" -ne 0 ]; then
    echo "plot: not root, so no tmpfs: the full-disk case is skipped"
  else
    mkdir "$tmp/full" && mount -t tmpfs -o size=64k tmpfs "$tmp/full" && mounted=$tmp/full
    echo earlier >"$tmp/full/p.png"
    dd if=/dev/zero of="$tmp/full/fill" bs=1024 count=64 2>/dev/null
    bandsway-plot -o "$tmp/full/p.png" <"$tmp/curves" 2>"$tmp/err"
    status=$?
    expect "plot -o on a full disk" 1 "cannot write .*No space left"
    bandsway-plot -o "$tmp/full/p.html" "$tmp/2k.tsv" 2>"$tmp/err"
    status=$?
    expect "a page on a full disk" 1 "cannot write .*p.html: No space left"
    left=$(find "$tmp/full" -type f ! -name fill ! -name p.png)
    [ "$(cat "$tmp/full/p.png")" = earlier ] && [ -z "$left" ] &&
      ok || fail "plot -o on a full disk: the earlier file changed or a partial file is left: $left"
  fi
  # Bad input and output (name:command:status:message): each message is
  # one short line of printable text, whatever the input.
  # Stand-ins for gnuplot: one prints 25 bytes of text, one a PNG cut to
  # 1,000 bytes, one a PNG's first and last bytes around junk, one a whole
  # picture after a warning.
  for gp in text cut junk warn; do
    mkdir "$tmp/gp-$gp"
    case $gp in
    text) body='printf "set terminal pngcairo\\n12\\n"' ;;
    cut) body="head -c 1000 '$tmp/stdout.png'" ;;
    junk) body="head -c 33 '$tmp/stdout.png'; echo junk; tail -c 12 '$tmp/stdout.png'" ;;
    warn) body="echo 'Could not find/open font when opening font \"Sans\"' >&2; cat '$tmp/stdout.png'" ;;
    esac
    printf '#!/bin/sh\ncat >/dev/null\n%s\n' "$body" >"$tmp/gp-$gp/gnuplot"
    chmod +x "$tmp/gp-$gp/gnuplot"
  done
  # with_gnuplot NAME COMMAND...: runs COMMAND with that stand-in.
  with_gnuplot() {
    gp=$1
    shift
    PATH="$tmp/gp-$gp:$PATH" "$@"
  }
  head -n 767 "$tmp/curves" >"$tmp/short"
  sed '300s/.*/12 34/' "$tmp/curves" >"$tmp/two"
  sed '5s/.*/nan/' "$tmp/curves" >"$tmp/nan"
  sed '5s/.*/1e999/' "$tmp/curves" >"$tmp/huge"
  sed '5s/.*/-1e308/' "$tmp/curves" >"$tmp/big"
  sed '4s/.*//' "$tmp/curves" >"$tmp/empty4"
  sed '2s/^[^	]*//' "$tmp/row" >"$tmp/nopath"
  ln -s file.png "$tmp/link.png" && mkfifo "$tmp/fifo"
  "$build/make_example" 1 >"$tmp/pcm"
  { cat "$tmp/row"; tail -n 1 "$tmp/row"; } >"$tmp/rows"
  head -n 1 "$tmp/row" >"$tmp/hdr"
  row 'lib/100%d%s.flac' 80 20 >"$tmp/pct.tsv"
  while IFS=: read -r name cmd want msg; do
    eval "$cmd" <"$tmp/curves" 2>"$tmp/err"
    status=$?
    expect "plot: $name" "$want" "$msg"
    [ "$(wc -c <"$tmp/err")" -le 300 ] && ! tr -d '\n' <"$tmp/err" | LC_ALL=C grep -q '[^ -~]' &&
      ok || fail "plot: $name: stderr is not a short printable message: $(od -c "$tmp/err" | head -n 4)"
  done <<'EOF'
short input:bandsway-plot -o "$tmp/bad.png" <"$tmp/short":1:got 767
endless input:yes 1 | bandsway-plot -o "$tmp/bad.png":1:more than 768 values; stopped at line 769
endless line:bandsway-plot -o "$tmp/bad.png" </dev/zero:1:line 1 is not a number: "\\x00\\x00.*stopped reading after
binary input:bandsway-plot -o "$tmp/bad.png" <"$tmp/pcm":1:line 1
two numbers on a line:bandsway-plot -o "$tmp/bad.png" <"$tmp/two":1:line 300 is not a number
nan:bandsway-plot -o "$tmp/bad.png" <"$tmp/nan":1:line 5 is not a number
1e999:bandsway-plot -o "$tmp/bad.png" <"$tmp/huge":1:line 5 is not a finite number
-1e308:bandsway-plot -o "$tmp/bad.png" <"$tmp/big":1:line 5 is out of range
an empty line:bandsway-plot -o "$tmp/bad.png" <"$tmp/empty4":1:line 4 is empty
empty lines at the end:{ cat "$tmp/curves"; echo; echo; } | bandsway-plot -o "$tmp/blank.png":0:
an empty path:bandsway-plot -o "$tmp/bad.png" <"$tmp/nopath":1:line 2: the path is empty
empty input:bandsway-plot -o "$tmp/bad.png" </dev/null:1:got 0
two table rows:bandsway-plot -o "$tmp/bad.png" <"$tmp/rows":1:line 3: more than one row
closed standard output:bandsway-plot >&-:1:standard output is not open for writing
a folder as -o:bandsway-plot -o "$tmp":1:names a folder
a symbolic link as -o:bandsway-plot -o "$tmp/link.png":1:is a symbolic link
a FIFO as -o:bandsway-plot -o "$tmp/fifo":1:is not a regular file
another format:bandsway-plot -o "$tmp/bad.jpg":1:must end in .png, .svg, .pdf or .html
two tables:bandsway-plot a b:2:one table at a time
a missing table:bandsway-plot "$tmp/none.tsv":1:cannot read .*none.tsv: No such file
only a header:bandsway-plot - <"$tmp/hdr":1:no rows to draw in standard input
a wrong option:bandsway-plot -z:2:no option "-z"
a long option:bandsway-plot --out:2:no option "--out"
--help:bandsway-plot --help | grep -q '^  -o, --output FILE  *write to FILE':0:
--version:[ "$(bandsway-plot --version)" = "bandsway-plot $(bandsway --version | cut -d ' ' -f 2)" ]:0:
the table as -o:cp "$tmp/t3.tsv" "$tmp/same.png" && { bandsway-plot -o "$tmp/same.png" "$tmp/same.png"; [ $? -eq 1 ]; } && cmp -s "$tmp/t3.tsv" "$tmp/same.png":0:is the table itself
the table on standard input as -o:{ bandsway-plot -o "$tmp/same.png" - <"$tmp/same.png"; [ $? -eq 1 ]; } && cmp -s "$tmp/t3.tsv" "$tmp/same.png":0:is the table itself
-o ending in a slash:bandsway-plot -o "$tmp/none.png/":1:ends in a slash
escapes in a table's name:bandsway-plot "$tmp/$(printf 'e\033]0;T\007\302\233[2J.tsv')":1:cannot read .*e\\x1b\]0;T\\x07\\xc2\\x9b\[2J.tsv
a spreadsheet's table:{ printf '\357\273\277'; sed 's/$/\r/' "$tmp/t3.tsv"; } >"$tmp/sheet.tsv" && bandsway-plot -o "$tmp/sheet.png" "$tmp/sheet.tsv":0:
curves with CRLF:sed 's/$/\r/' "$tmp/curves" | bandsway-plot -o "$tmp/crlf.png":0:
a gnuplot that prints text:with_gnuplot text bandsway-plot -o "$tmp/bad.png":1:gnuplot wrote no whole picture (25 bytes)
a cut picture:with_gnuplot cut bandsway-plot -o "$tmp/bad.png":1:gnuplot wrote no whole picture (1000 bytes)
junk between a picture's ends:with_gnuplot junk bandsway-plot -o "$tmp/bad.png":1:gnuplot wrote no whole picture (50 bytes)
a gnuplot that warns:with_gnuplot warn bandsway-plot -o "$tmp/warn.png":0:gnuplot. Could not find/open font
an option after the table:bandsway-plot "$tmp/t3.tsv" --output "$tmp/c.png" && is_png "$tmp/c.png" 1200 900:0:
-o without a file:bandsway-plot -o:2:-o takes a value (FILE)
a file size limit:(ulimit -f 8 && bandsway-plot -o "$tmp/bad.png"):1:cannot write .*bad.png: File too large
a % in a name:bandsway-plot -o "$tmp/pct.svg" "$tmp/pct.tsv" && grep -q '<text>100%d%s.flac</text>' "$tmp/pct.svg":0:
the curves as a table:bandsway-plot -o "$tmp/bad.png" "$tmp/curves":1:holds one file's curves, as bandsway prints them, not a table
two tables joined by cat:cat "$tmp/t3.tsv" "$tmp/t3.tsv" | bandsway-plot -o "$tmp/c.png" -:0:
the C locale:LC_ALL=C bandsway-plot -o "$tmp/c.png":0:
a full standard output:bandsway-plot >/dev/full:1:cannot write the picture to standard output: No space left
like rows together:{ cat "$tmp/t3.tsv"; row lib/late2 80 198; row lib/early2 800 52; } >"$tmp/t5.tsv" && bandsway-plot -o "$tmp/t5.svg" "$tmp/t5.tsv" && grep -Eo '<text>[a-z2]*</text>' "$tmp/t5.svg" | tr -d '\n' | grep -Eq "^(<text>early2?</text>){2}<text>middle</text>(<text>late2?</text>){2}<text>sum":0:
a page of one file's curves:bandsway-plot -o "$tmp/bad.html":1:a page is made of a table
a page of a table on standard input:bandsway-plot -o "$tmp/stdin.HTML" - <"$tmp/t3.tsv" && grep -q '^</html>$' "$tmp/stdin.HTML":0:
an apostrophe in a row's name:{ sed 1q "$tmp/row"; printf "lib/Don't Stop.flac\t80\t"; paste -s -d '\t' "$tmp/curves"; } >"$tmp/apos.tsv" && bandsway-plot -o "$tmp/apos.svg" <"$tmp/apos.tsv" && grep -q "<text>Don't Stop.flac</text>" "$tmp/apos.svg":0:
an apostrophe in a collection:bandsway-plot -o "$tmp/apos2.svg" "$tmp/apos.tsv" && grep -q "<text>Don't Stop.flac</text>" "$tmp/apos2.svg":0:
a GNUTERM this gnuplot lacks:GNUTERM=nosuchterm bandsway-plot -o "$tmp/c.png":0:
EOF
  [ ! -e "$tmp/bad.png" ] && [ -z "$(find "$tmp" -name '.bandsway-plot.*')" ] &&
    ok || fail "plot: a failed run left $tmp/bad.png or a temporary file: $(find "$tmp" -name '.bandsway-plot.*')"
  [ -L "$tmp/link.png" ] && [ -p "$tmp/fifo" ] && ok || fail "plot: -o replaced a link or a FIFO"
  ;;
page)
  # The page in a real browser (tests/page_test.py): a small library whose
  # names would be markup, or would end a script element, were they not
  # kept as data; one page beside it, one in a folder of its own.
  py=/usr/bin/python3
  if [ ! -x "$py" ]; then
    echo "page: $py is missing: the browser checks are skipped"
  else
    lib="$tmp/lib"
    mkdir -p "$lib/<"
    synth() { # NAME SECONDS SOX-EFFECTS...
      name=$1 len=$2
      shift 2
      sox -q -R -n -r 44100 -c 2 -b 16 "$lib/$name" synth "$len" "$@" 2>/dev/null
    }
    for rate in 0.5 0.9 1.3 1.7; do
      synth "tone $rate.wav" 8 sine 220 tremolo "$rate" 90
      synth "noise $rate.flac" 10 pinknoise tremolo "$rate" 60
    done
    synth '<img src=x onerror=alert(1)>.flac' 8 sine 330 tremolo 1.1 80
    synth '</script>.ogg' 8 brownnoise tremolo 0.7 80
    synth "\"'><svg onload=alert(1)>.wav" 8 sine 500 tremolo 1.5 80
    # What a URL must percent-encode: a % (an escape), a # (a fragment) and
    # a ? (a query).
    synth '100% #1?.wav' 8 sine 700 tremolo 1.2 80
    # Two files exactly as near to every other: the nearest come in the
    # table's order.
    cp "$lib/tone 0.9.wav" "$lib/tone 0.9 again.wav"
    mkdir "$tmp/out"
    (cd "$tmp" && bandsway-batch -q -o lib.db lib && bandsway-plot -o page.html lib.db &&
      bandsway-plot -o out/page.html lib.db) 2>"$tmp/err"
    status=$?
    expect "page: the library and its pages" 0 ""
    # A time limit, besides ctest's, in case the browser hangs.
    timeout 240 "$py" "$src/tests/page_test.py" check "$tmp" "$build/bandsway-near" \
      "$build/page-screenshot.png" 2>"$tmp/err"
    status=$?
    cat "$tmp/err" >&2
    expect "page: in the browser" 0 ""
  fi
  ;;
batch)
  # A library with odd names, an m4a made by ffmpeg, Ogg and MP3 files,
  # and damaged files, some cut short where their decoders do not notice.
  lib="$tmp/lib"
  tab=$(printf '\t') nl=$(printf '\nx') nl=${nl%x}
  mkdir -p "$lib/sub dir" "$lib/-music"
  # Files that give a row last longer than the 8 s a curve needs; damaged
  # ones fail whatever their length.
  "$build/make_example" 9 >"$tmp/a.raw"
  "$build/make_example" 10 >"$tmp/b.raw"
  raw2 "$tmp/a.raw" "$lib/first song.wav"
  raw2 "$tmp/b.raw" "$lib/sub dir/second.flac"
  raw2 "$tmp/a.raw" "$lib/tab${tab}here.wav"
  raw2 "$tmp/b.raw" "$lib/new${nl}line.wav"
  # 24 bits: decoded to 16 the same way on every run.
  raw2 "$tmp/a.raw" -b 24 "$lib/-music/-dash.flac" vol 0.9
  ffmpeg -nostdin -v error -f s16le -ac 2 -ar 44100 -i "$tmp/b.raw" "$lib/sub dir/third.m4a"
  "$build/make_example" 5 | raw2 - "$tmp/five.flac"
  head -c 180000 "$tmp/five.flac" >"$lib/cut.flac"
  sox "$tmp/five.flac" "$tmp/five.wav" && head -c 396919 "$tmp/five.wav" >"$lib/cut.wav"
  raw2 "$tmp/b.raw" "$lib/fourth.ogg"
  printf 'TAG%-125s' "an ID3v1 tag, as some taggers append" >>"$lib/fourth.ogg"
  # A name that, taken as a pattern, matches -dash.flac (so not made in
  # place: sox takes its output name as a pattern too).
  raw2 "$tmp/b.raw" "$tmp/b.flac" && mv "$tmp/b.flac" "$lib/-music/[-]dash.flac"
  ffmpeg -nostdin -v error -f s16le -ac 2 -ar 44100 -i "$tmp/a.raw" "$lib/fifth.mp3"
  raw2 "$tmp/five.flac" "$tmp/five.ogg"
  ffmpeg -nostdin -v error -i "$tmp/five.flac" "$tmp/five.mp3"
  head -c 40000 "$tmp/five.ogg" >"$lib/cut.ogg"
  head -c 40000 "$tmp/five.mp3" >"$lib/cut.mp3"
  echo "not audio" >"$lib/broken.wav"
  echo "ignored" >"$lib/notes.txt"
  # The table from direct runs: decoded length, then bandsway's values.
  {
    printf 'path\tchunks'
    for c in sum tilt alt; do
      i=0
      while [ $i -lt 256 ]; do printf '\t%s_%03d' $c $i && i=$((i + 1)); done
    done
    echo
    for f in "first song.wav:first song.wav" "sub dir/second.flac:sub dir/second.flac" \
      "tab${tab}here.wav:tab\\there.wav" "new${nl}line.wav:new\\nline.wav" \
      "-music/-dash.flac:-music/-dash.flac" "sub dir/third.m4a:sub dir/third.m4a" \
      "fourth.ogg:fourth.ogg" "fifth.mp3:fifth.mp3" "-music/[-]dash.flac:-music/[-]dash.flac"; do
      case $f in
      *.m4a:*) ffmpeg -nostdin -v error -i "$lib/${f%%:*}" -f s16le -ac 2 -ar 44100 - ;;
      *) sox -D --no-glob "$lib/${f%%:*}" -t raw -e signed-integer -b 16 -c 2 -r 44100 -L - ;;
      esac >"$tmp/d.raw"
      printf '%s\t%s\t%s\n' "$lib/${f#*:}" $(($(wc -c <"$tmp/d.raw") / 44100)) \
        "$(bandsway <"$tmp/d.raw" | paste -s -d '\t' -)"
    done | LC_ALL=C sort
  } >"$tmp/want"

  # (Files of 3 to 5 s: --min-seconds 1 gives each its row.)
  bandsway-batch -j 2 --min-seconds 1 "$lib" >"$tmp/rows" 2>"$tmp/err"
  status=$?
  expect "batch with damaged files" 1 "broken.wav: cannot decode"
  grep -q "cut.flac: cannot decode: sox FAIL" "$tmp/err" && ok || fail "batch: a truncated FLAC is not a failure: $(cat "$tmp/err")"
  grep -q "cut.wav: cannot decode: .*Premature EOF" "$tmp/err" && ok || fail "batch: a truncated WAV is not a failure: $(cat "$tmp/err")"
  grep -q "cut.ogg: cut short: it does not end with a whole Ogg page" "$tmp/err" && ok || fail "batch: a truncated Ogg file is not a failure: $(cat "$tmp/err")"
  grep -q "cut.mp3: cut short: it decodes to .* of the 5.0 s its header gives" "$tmp/err" && ok || fail "batch: a truncated MP3 is not a failure: $(cat "$tmp/err")"
  cmp -s "$tmp/want" "$tmp/rows" && ok || fail "batch: table differs from direct runs: $(diff "$tmp/want" "$tmp/rows" | cut -c1-100 | head -n 4)"
  # The table, and one of its rows, drawn.
  bandsway-plot -o "$tmp/lib.png" "$tmp/rows" 2>"$tmp/err" && sed -n '1p;3p' "$tmp/rows" | bandsway-plot -o "$tmp/row.png" 2>>"$tmp/err" &&
    is_png "$tmp/lib.png" 1200 900 && is_png "$tmp/row.png" 800 900 && ok || fail "batch: its table is not drawn by bandsway-plot: $(cat "$tmp/err")"

  # (name, arguments, status, message, rows it must print or "-")
  ln -s "$lib" "$tmp/link"
  mkdir "$tmp/loop" "$tmp/none"
  cp "$lib/first song.wav" "$tmp/loop/one.wav"
  ln -s . "$tmp/loop/self"
  mkdir "$tmp/dang" "$tmp/two" "$tmp/m" "$tmp/m2"
  for f in "#bsw 1 h 5 0" "${tab}bsw3 9${tab}ok${tab}1" "${tab}bsw end 2 h 5 0"; do cp "$lib/sub dir/second.flac" "$tmp/$f"; done
  cp "$lib/first song.wav" "$tmp/m/one.wav"
  cp "$lib/first song.wav" "$tmp/m2/one.wav"
  cp "$lib/first song.wav" "$tmp/dang/one.wav"
  cp "$lib/first song.wav" "$tmp/two/one.wav"
  ln -s /nonexistent/unmounted.flac "$tmp/dang/gone.flac"
  ln -s /nonexistent/folder "$tmp/dang/gone"
  mkdir "$tmp/links" "$tmp/case" "$tmp/short" "$tmp/dec"
  ln -s l1.wav "$tmp/links/l2.wav" && ln -s l2.wav "$tmp/links/l1.wav"
  cp "$lib/first song.wav" "$tmp/case/LOUD.WAV" && cp "$lib/sub dir/second.flac" "$tmp/case/x.FLAC"
  # Short files, which are named but do not fail: 3 s, and 0.5 s, which
  # bandsway itself refuses (under 4 chunks).
  head -c 529200 "$tmp/a.raw" | raw2 - "$tmp/short/three.wav"
  head -c 88200 "$tmp/a.raw" | raw2 - "$tmp/short/half.wav"
  # Cut at 60%, where the decoder's word or the stated length tells: WAVs
  # of IMA and MS ADPCM and GSM, whose lengths lie in fact, a WAV with a
  # 100 KB LIST chunk before fmt and an AIFF with a 100 KB ANNO chunk before
  # COMM; and the whole ones, which keep their rows.
  for e in ima-adpcm ms-adpcm gsm-full-rate; do
    raw2 "$tmp/a.raw" -c 1 -e "$e" "$tmp/dec/whole-$e.wav"
  done
  raw2 "$tmp/a.raw" "$tmp/plain.wav" && raw2 "$tmp/a.raw" "$tmp/plain.aiff"
  # shellcheck disable=SC2016 # perl's variables
  chunk_first='open(F, "<", shift) or die; binmode F; local $/; my $d = <F>; my ($id, $pack, $n) = @ARGV;
    my $c = $id . pack($pack, $n) . ("x" x $n); my $rest = substr($d, 12);
    print substr($d, 0, 4), pack($pack, length($rest) + 4 + length($c)), substr($d, 8, 4), $c, $rest'
  perl -e "$chunk_first" "$tmp/plain.wav" LIST V 100000 >"$tmp/dec/whole-list.wav"
  perl -e "$chunk_first" "$tmp/plain.aiff" ANNO N 100000 >"$tmp/dec/whole-anno.aiff"
  for f in "$tmp/dec/whole-"*; do
    head -c $(($(wc -c <"$f") * 6 / 10)) "$f" >"$tmp/dec/cut-${f#*/whole-}"
  done
  # A WAV of 8-bit mono that states 1 Hz.
  perl -e 'print "RIFF", pack("V", 29992), "WAVEfmt ", pack("VvvVVvv", 16, 1, 1, 1, 1, 1, 8), "data", pack("V", 29956), "\x80" x 29956' >"$tmp/dec/onehz.wav"
  cd "$tmp" || exit 1
  while IFS=: read -r name args want_status pattern want_rows; do
    eval "set -- $args"
    bandsway-batch --min-seconds 1 "$@" >"$tmp/out" 2>"$tmp/err"
    status=$?
    expect "batch $name" "$want_status" "$pattern"
    [ "$want_rows" = - ] || [ "$(($(wc -l <"$tmp/out") - 1))" -eq "$want_rows" ] ||
      fail "batch $name: expected $want_rows rows, got $(($(wc -l <"$tmp/out") - 1))"
  done <<EOF2
folder given twice:lib ./lib/. "lib/sub dir" "lib/first song.wav":1:broken.wav:9
link to a folder:"\$tmp/link/sub dir":0::2
link loop:"\$tmp/loop":1:loop:1
no audio files:"\$tmp/none":1:no audio files:-
missing file:"\$lib/missing.wav" "\$lib/first song.wav":1:no such file:1
-j 0:-j 0 "\$lib":2:usage:-
-j abc:-j abc "\$lib":2:not 'abc':-
-j too large:-j 99999999999999999999 "\$lib":2:usage:-
no arguments::2:usage:-
empty argument:"":1:empty argument:-
-o onto a link to a folder:-o "\$tmp/link" lib:1:link. not a regular file:-
dangling links:"\$tmp/dang":1:dang/gone.flac. a symbolic link to nothing:1
one file named twice:two/ "\$tmp/two/one.wav" ./two/one.wav:0::1
names like a job's own lines:"#bsw 1 h 5 0" "\${tab}bsw3 9\${tab}ok\${tab}1" "\${tab}bsw end 2 h 5 0":0::3
sibling folders, one name the start of the other's:m m2:0::2
-j at the end:-j:2:-j takes a value:-
an unknown option:-+ lib:2:no option "-+":-
-j far above the files:-j 9999 "\$lib/first song.wav" lib/fifth.mp3:0::2
-o new, no audio files:-o "\$tmp/new.db" "\$tmp/none":1:no audio files:-
options after the operands:lib/fifth.mp3 -j 1 -o "\$tmp/late.db" --min-seconds=1 -q:0::-1
--:-- -q:1:-q. no such file:-
--min-seconds 0.5:--min-seconds 0.5 lib:2:--min-seconds takes seconds from 1 to 16384, not '0.5':-
--min-seconds abc:--min-seconds abc lib:2:not 'abc':-
a loop of links under a folder:links:1:links/l1.wav. a loop of symbolic links:-
a loop of links named:links/l2.wav:1:links/l2.wav. a loop of symbolic links:-
endings in capitals under a folder:case:0::2
a short file:--min-seconds 8 short/three.wav:0:three.wav. short, no row. 3.0 s long, shorter than the 8 s that a curve needs (--min-seconds):0
under 4 chunks:short/half.wav:0:half.wav. short, no row. 0.5 s long, shorter than the 1 s:0
whole files with fact or long chunks:dec/whole-ima-adpcm.wav dec/whole-ms-adpcm.wav dec/whole-gsm-full-rate.wav dec/whole-list.wav dec/whole-anno.aiff:0::5
IMA ADPCM WAV cut:dec/cut-ima-adpcm.wav:1:cut-ima-adpcm.wav. cannot decode. .*Premature EOF:0
MS ADPCM WAV cut:dec/cut-ms-adpcm.wav:1:cut-ms-adpcm.wav. cannot decode. .*Premature EOF:0
GSM WAV cut:dec/cut-gsm-full-rate.wav:1:cut-gsm-full-rate.wav. cannot decode. .*Premature EOF:0
WAV with a long chunk before fmt cut:dec/cut-list.wav:1:cut-list.wav. cannot decode. .*Premature EOF:0
AIFF with a long chunk before COMM cut:dec/cut-anno.aiff:1:cut-anno.aiff. cut short. it decodes to 5.2 s of the 9.0 s:0
a WAV that states 1 Hz:dec/onehz.wav:1:onehz.wav. its header states 1 Hz, a rate that no audio has:0
EOF2
  [ "$(bandsway-batch --help | head -n 1 | cut -c 1-21)" = "usage: bandsway-batch" ] &&
    [ "$(bandsway-batch --version lib)" = "bandsway-batch $(bandsway --version | cut -d ' ' -f 2)" ] &&
    ok || fail "batch: --help and --version do not answer on standard output"
  [ ! -e "$tmp/new.db" ] && ok || fail "batch -o new, no audio files: left an empty $tmp/new.db"
  [ "$(sqlite3 "$tmp/late.db" 'SELECT path, status FROM files')" = "lib/fifth.mp3|ok" ] && ok || fail "batch: options after the operands were not taken"
  bandsway-batch "$lib/first song.wav" >&- 2>"$tmp/err"
  status=$?
  expect "batch to a closed stdout" 1 "cannot write to standard output"

  # The store (-o). q DB SQL: what sqlite3 prints; curves_of DB: the store
  # as the table (sqlite3 prints 0 as 0.0); same_table A B: the same rows,
  # paths as they are, values as numbers.
  q() { sqlite3 "$1" "$2"; }
  curves_of() { sqlite3 -header -tabs "$1" 'SELECT * FROM curves ORDER BY path'; }
  same_table() { # A B [subset]: every row of B is A's, and each of A's unless subset
    awk -F "$tab" -v subset="${3-}" 'NR == FNR { a[$1] = $0; n++; next }
      { m++; k = split(a[$1], x, "\t"); if (k != NF) bad = 1
        for (i = 2; i <= NF; i++) if (x[i] != $i && x[i] + 0 != $i + 0) bad = 1 }
      END { exit bad || (subset == "" && m != n) }' "$1" "$2"
  }
  if ! command -v sqlite3 >/dev/null; then
    echo "note: no sqlite3 here: the store's rows are skipped" >&2
  else
    timeout 120 bandsway-batch -j 2 --min-seconds 1 -o "$tmp/lib.db" "$lib" 2>"$tmp/err"
    status=$?
    expect "batch -o" 1 "broken.wav: cannot decode"
    curves_of "$tmp/lib.db" >"$tmp/lib.tsv"
    same_table "$tmp/want" "$tmp/lib.tsv" && ok || fail "batch -o: the store's curves differ from the table: $(diff "$tmp/want" "$tmp/lib.tsv" | cut -c 1-80 | head -n 4)"
    # A library of its own, and a sox that notes each file it decodes.
    sl=$tmp/sl
    mkdir -p "$sl/sub" "$tmp/logsox"
    cp "$lib/first song.wav" "$sl/three.wav"
    cp "$lib/sub dir/second.flac" "$sl/sub/four.flac"
    cp "$lib/fifth.mp3" "$sl/five.mp3"
    cp "$lib/broken.wav" "$sl/bad.wav"
    # Other names of sl/sub/four.flac: a link to its folder, a link to it,
    # and two hard links in a folder of their own.
    mkdir "$tmp/hl" && ln "$sl/sub/four.flac" "$tmp/hl/x.flac" && ln "$sl/sub/four.flac" "$tmp/hl/y.flac"
    ln -s sl/sub "$tmp/slink" && ln -s sl/sub/four.flac "$tmp/flink.flac"
    # shellcheck disable=SC2016 # the stand-in's own variables
    printf '#!/bin/sh\n[ "$1" = -h ] || echo "$*" >>"%s/decoded"\nexec "%s" "$@"\n' "$tmp" "$(command -v sox)" >"$tmp/logsox/sox"
    chmod +x "$tmp/logsox/sox"
    : >"$tmp/decoded"
    # bs ARGS: a run on s.db that notes what it decodes; decoded: how many
    # files it decoded; st: each entry's path and status.
    bs() { PATH="$tmp/logsox:$PATH" timeout 120 bandsway-batch -o "$tmp/s.db" --min-seconds 1 "$@"; }
    decoded() { wc -l <"$tmp/decoded" | tr -d ' '; }
    st() { q "$tmp/s.db" "SELECT group_concat(path || '=' || status, ' ') FROM (SELECT * FROM files ORDER BY path)"; }
    sh -c 'exit 0' &
    dead=$!
    wait "$dead"
    printf 'tab\tseparated\n' >"$tmp/a.tsv"
    head -c 3000 /dev/urandom >"$tmp/random.bin"
    sqlite3 "$tmp/other.db" "CREATE TABLE t (a); INSERT INTO t VALUES (1)"
    # (name:command:status:message:check), one after another on s.db.
    while IFS=: read -r name cmd want_status pattern check; do
      : >"$tmp/decoded"
      eval "$cmd" >"$tmp/out" 2>"$tmp/err"
      status=$?
      expect "batch store: $name" "$want_status" "$(eval "printf '%s' \"$pattern\"")"
      eval "$check" && ok || fail "batch store: $name: $check: $(st); $(cat "$tmp/err")"
    done <<'EOF2'
new files:bs --min-seconds 9.5 sl:1:bad.wav. cannot decode:[ "$(decoded)" = 4 ] && [ "$(st)" = "sl/bad.wav=failed sl/five.mp3=short sl/sub/four.flac=ok sl/three.wav=short" ]
the same again, a failure of an earlier run:bs --min-seconds 9.5 sl:0:nothing to do. 4 files unchanged:[ "$(decoded)" = 0 ] && tail -n 1 "$tmp/err" | grep -qF "s.db holds 1 failed file; to list them: sqlite3 $tmp/s.db \"SELECT path, reason FROM files WHERE status = 'failed'\""
one file under other names:bs --min-seconds 9.5 "$tmp/hl" "$tmp/flink.flac" sl//sub/four.flac "$tmp/sl/sub/four.flac" "$tmp/slink/four.flac" ./sl/sub/four.flac:0:nothing to do. 1 files unchanged:[ "$(decoded)" = 0 ] && [ "$(q "$tmp/s.db" "SELECT count(*) FROM entries")" = 4 ]
one file under other names in a new store:timeout 120 bandsway-batch --min-seconds 11 -o "$tmp/s2.db" ./sl/sub/ "$tmp/hl" sl//sub/four.flac "$tmp/sl/sub/four.flac" "$tmp/slink/four.flac" "$tmp/flink.flac":0:1 files. 1 new:[ "$(q "$tmp/s2.db" "SELECT path || ' ' || status FROM files")" = "sl/sub/four.flac short" ]
a lower --min-seconds:bs sl:0::[ "$(decoded)" = 2 ] && [ "$(st)" = "sl/bad.wav=failed sl/five.mp3=ok sl/sub/four.flac=ok sl/three.wav=ok" ]
a file changed in place:cp "$lib/-music/-dash.flac" "$sl/sub/four.flac" && bs sl:0:0 new, 1 analysed again, 3 unchanged:[ "$(decoded)" = 1 ] && [ "$(q "$tmp/s.db" "SELECT chunks FROM curves WHERE path = 'sl/sub/four.flac'")" = 36 ]
a file touched:TZ=UTC touch -t 200101010000 "$sl/three.wav" && bs sl:0::[ "$(decoded)" = 1 ] && [ "$(q "$tmp/s.db" "SELECT mtime FROM files WHERE path = 'sl/three.wav'")" = "2001-01-01 00:00:00" ]
a new file:cp "$lib/fifth.mp3" "$sl/sub/new.mp3" && bs sl:0:1 new, 0 analysed again, 4 unchanged:[ "$(decoded)" = 1 ] && [ "$(q "$tmp/s.db" "SELECT count(*) FROM curves")" = 4 ]
--retry, failing again:bs --retry sl:0:bad.wav. cannot decode:[ "$(decoded)" = 1 ] && grep -q '1 failed (1 of them in earlier runs)' "$tmp/err"
a file that fails for the first time:cp "$lib/broken.wav" "$sl/bad2.wav" && bs sl:1:bad2.wav. cannot decode:[ "$(decoded)" = 1 ] && grep -q 's.db holds 2 failed files' "$tmp/err"
a file deleted:rm "$sl/bad2.wav" && bs sl:0:1 entries have no file any more (--prune removes them):[ "$(decoded)" = 0 ] && [ "$(q "$tmp/s.db" "SELECT count(*) FROM entries")" = 6 ]
--prune:bs --prune sl:0:1 entries of gone files removed:[ "$(q "$tmp/s.db" "SELECT count(*) FROM entries WHERE path = 'sl/bad2.wav'")" = 0 ] && [ "$(q "$tmp/s.db" "SELECT count(*) FROM entries")" = 5 ]
a folder gone missing:mv "$sl" "$tmp/sl.away" && bs --prune sl:1:sl. 5 entries under it are kept (is its drive mounted?):[ "$(q "$tmp/s.db" "SELECT count(*) FROM entries")" = 5 ]
the folder back:mv "$tmp/sl.away" "$sl" && bs --prune sl:0:nothing to do:[ "$(decoded)" = 0 ]
another run's note:q "$tmp/s.db" "INSERT INTO runs VALUES ($$, '$(uname -n)', 'then'), (5, 'elsewhere', 'then'), ($dead, '$(uname -n)', 'then')" && bs sl:0:another run (pid $$ on $(uname -n), since then) is writing $tmp/s.db too:grep -q 'another run (pid 5 on elsewhere, since then)' "$tmp/err" && ! grep -q "pid $dead" "$tmp/err" && [ "$(q "$tmp/s.db" "SELECT count(*) FROM runs")" = 2 ]
a table as the store:cp "$tmp/want" "$tmp/f" && bs -o "$tmp/f" sl:1:f. a table of bandsway-batch, not a store:cmp -s "$tmp/want" "$tmp/f"
a tab-separated file as the store:cp "$tmp/a.tsv" "$tmp/f" && bs -o "$tmp/f" sl:1:f. not a store of bandsway-batch (not an SQLite database):cmp -s "$tmp/a.tsv" "$tmp/f"
a picture as the store:cp "$tmp/lib.png" "$tmp/f" && bs -o "$tmp/f" sl:1:not an SQLite database:cmp -s "$tmp/lib.png" "$tmp/f"
random bytes as the store:cp "$tmp/random.bin" "$tmp/f" && bs -o "$tmp/f" sl:1:not an SQLite database:cmp -s "$tmp/random.bin" "$tmp/f"
another program's database:cp "$tmp/other.db" "$tmp/f" && bs -o "$tmp/f" sl:1:an SQLite database of another program:cmp -s "$tmp/other.db" "$tmp/f"
a store of a later version:cp "$tmp/s.db" "$tmp/f" && q "$tmp/f" "PRAGMA user_version = 2" && cp "$tmp/f" "$tmp/later" && bs -o "$tmp/f" sl:1:a store of a later version of bandsway-batch (schema 2; this one knows 1):cmp -s "$tmp/later" "$tmp/f"
a file size limit that stops the start:cp "$tmp/s.db" "$tmp/f" && cp "$lib/fifth.mp3" "$sl/new2.mp3" && (ulimit -f 40 && bs -o "$tmp/f" sl):1:f. cannot be opened. .*(File too large):[ "$(q "$tmp/f" "SELECT count(*) FROM entries")" = 5 ] && [ "$(q "$tmp/f" "PRAGMA integrity_check")" = ok ]
a file size limit in mid-run:cp "$tmp/s.db" "$tmp/f" && cp "$lib/fifth.mp3" "$sl/new3.mp3" && (ulimit -f 80 && bs -o "$tmp/f" sl):1:cannot write .*/f. disk I/O error:[ "$(q "$tmp/f" "SELECT count(*) FROM entries")" = 5 ] && [ "$(q "$tmp/f" "PRAGMA integrity_check")" = ok ] && ! grep -q 'got no result' "$tmp/err"
EOF2
    # A read-only store: a folder mounted read-only for root, whom no
    # file's mode stops; the mode of the file for anyone else.
    cp "$tmp/s.db" "$tmp/ro.db"
    if [ "$(id -u)" -eq 0 ] && mkdir "$tmp/rofs" && mount -t tmpfs -o size=1m tmpfs "$tmp/rofs"; then
      cp "$tmp/s.db" "$tmp/rofs/s.db" && mount -o remount,ro "$tmp/rofs"
      bs -o "$tmp/rofs/s.db" sl >/dev/null 2>"$tmp/err"
      status=$?
      cmp -s "$tmp/ro.db" "$tmp/rofs/s.db" && [ "$(ls "$tmp/rofs")" = s.db ] || status=99
      umount "$tmp/rofs"
      expect "batch store: a store in a read-only folder" 1 "rofs/s.db: cannot be written: Read-only file system"
    else
      chmod 444 "$tmp/ro.db" && bs -o "$tmp/ro.db" sl >/dev/null 2>"$tmp/err"
      status=$?
      cmp -s "$tmp/s.db" "$tmp/ro.db" || status=99
      expect "batch store: a read-only store" 1 "ro.db: cannot be written: Permission denied"
    fi
    # A store on a full disk: a message, and what it held is all there.
    if [ "$(id -u)" -eq 0 ] && mkdir "$tmp/sfull" && mount -t tmpfs -o size=512k tmpfs "$tmp/sfull"; then
      cp "$tmp/s.db" "$tmp/sfull/s.db"
      dd if=/dev/zero of="$tmp/sfull/fill" bs=4096 count=200 2>/dev/null
      bs -o "$tmp/sfull/s.db" sl >/dev/null 2>"$tmp/err"
      status=$?
      expect "batch store on a full disk" 1 "sfull/s.db: .*(No space left on device)"
      rm "$tmp/sfull/fill"
      [ "$(q "$tmp/sfull/s.db" "SELECT count(*) FROM entries")" = 5 ] && [ "$(q "$tmp/sfull/s.db" "PRAGMA integrity_check")" = ok ] &&
        ok || fail "batch store on a full disk: it lost what it held: $(q "$tmp/sfull/s.db" "SELECT count(*) FROM entries")"
      umount "$tmp/sfull"
    else
      echo "note: the full-disk store case needs root (a tmpfs mount); skipped" >&2
    fi
    rm -f "$sl/new2.mp3" "$sl/new3.mp3"
    # Folders that cannot be read (not for root, whom no mode stops): their
    # entries are never taken for gone.
    if [ "$(id -u)" -ne 0 ]; then
      chmod 000 "$sl/sub"
      bs --prune sl >/dev/null 2>"$tmp/err"
      status=$?
      chmod 755 "$sl/sub"
      expect "batch store: a subfolder that cannot be read" 1 "sl/sub: Permission denied"
      [ "$(q "$tmp/s.db" "SELECT count(*) FROM entries")" = 5 ] && ok || fail "batch store: a subfolder that cannot be read lost its entries"
    else
      echo "note: as root every folder can be read: the unreadable subfolder row is skipped" >&2
    fi
  fi

  # The status line, through a pty (util-linux script): drawn with the
  # files done, cleared at the end, never sharing a line with a message;
  # off a terminal only with --progress, and never with -q.
  if script -qfec true /dev/null >/dev/null 2>&1; then
    # screen FILE: the lines a terminal shows once the bytes are drawn.
    screen() {
      # shellcheck disable=SC2016 # perl's variables
      perl -e 'local $/; $_ = <STDIN>; s/\r\n/\n/g;
        for my $l (split /\n/, $_, -1) { my ($s, $c) = ("", 0);
          for my $p (split /(\r|\e\[K)/, $l) {
            if ($p eq "\r") { $c = 0 } elsif ($p eq "\e[K") { $s = substr($s, 0, $c) if length($s) > $c }
            else { $s .= " " x ($c - length($s)); substr($s, $c, length($p), $p); $c += length($p) } }
          print "$s\n" }' <"$1"
    }
    script -qfec "timeout 120 bandsway-batch -j 2 --min-seconds 1 -o '$tmp/pty.db' '$lib'" /dev/null >"$tmp/pty" 2>&1
    status=$?
    screen "$tmp/pty" | grep -v '^$' >"$tmp/screen"
    [ $status -eq 1 ] && grep -q "$(printf '\r')14 of 14 files, 0 short, 5 failed, " "$tmp/pty" &&
      ! grep -v '^bandsway-batch: ' "$tmp/screen" >/dev/null && [ "$(grep -c 'cannot decode\|cut short' "$tmp/screen")" -eq 5 ] &&
      tail -n 2 "$tmp/screen" | head -n 1 | grep -q '^bandsway-batch: 14 files: 14 new, 0 analysed again, 0 unchanged; 0 short, 5 failed; ' &&
      tail -n 1 "$tmp/screen" | grep -q 'pty.db holds 5 failed files' && ok ||
      fail "batch on a terminal: $status; the screen: $(cat "$tmp/screen")"
    script -qfec "timeout 120 bandsway-batch -q --min-seconds 1 '$lib/first song.wav'" /dev/null >"$tmp/pty" 2>&1
    [ "$(screen "$tmp/pty" | grep -v '^$' | cut -f 1 | tr '\n' ' ')" = "path $lib/first song.wav " ] &&
      ok || fail "batch -q on a terminal: $(od -c "$tmp/pty" | head -n 5)"
  else
    echo "note: no util-linux script here: the rows on a terminal are skipped" >&2
  fi
  timeout 120 bandsway-batch --progress --min-seconds 1 "$lib/first song.wav" "$lib/fifth.mp3" >/dev/null 2>"$tmp/err"
  grep -q "$(printf '\r')2 of 2 files, 0 short, 0 failed, " "$tmp/err" && ok || fail "batch --progress off a terminal: $(od -c "$tmp/err" | head -n 3)"
  bandsway-batch --min-seconds 1 "$lib/first song.wav" >/dev/null 2>"$tmp/err"
  ! grep -q "$(printf '\r')" "$tmp/err" && grep -q '^bandsway-batch: 1 files: 1 analysed; 0 short, 0 failed; 0:0' "$tmp/err" &&
    ok || fail "batch off a terminal: a status line, or no summary: $(od -c "$tmp/err" | head -n 3)"

  # Names as pandas and R read the table with their defaults: quotes at
  # the start, middle and end, a tab, a newline, a backslash, letters
  # beyond ASCII, a leading dash; each path as the table escapes it. And
  # the store read by pandas is the table.
  mkdir "$tmp/qn"
  for n in '"start.wav' 'mid"dle.wav' 'end".wav' "t${tab}ab.wav" "new${nl}line.wav" 'back\slash.wav' \
    "$(printf 'Bj\303\266rk.wav')" -dash.wav "'single'.wav"; do
    cp "$lib/first song.wav" "$tmp/qn/$n"
  done
  timeout 120 bandsway-batch --min-seconds 1 qn >"$tmp/qn.tsv" 2>"$tmp/err"
  status=$?
  expect "batch, names with quotes" 0 ""
  printf 'qn/%s\n' '"start.wav' 'mid"dle.wav' 'end".wav' 't\tab.wav' 'new\nline.wav' 'back\\slash.wav' \
    "$(printf 'Bj\303\266rk.wav')" -dash.wav "'single'.wav" | LC_ALL=C sort >"$tmp/qn.want"
  if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
    /usr/bin/python3 -c 'import sys, pandas; print("\n".join(pandas.read_csv(sys.argv[1], sep="\t")["path"]))' "$tmp/qn.tsv" |
      LC_ALL=C sort | cmp -s - "$tmp/qn.want" && ok || fail "batch: pandas reads other names: $(cut -f 1 "$tmp/qn.tsv" | tr '\n' ' ')"
    timeout 120 bandsway-batch -q --min-seconds 1 -o "$tmp/qn.db" qn 2>/dev/null
    # shellcheck disable=SC2016 # python's text
    /usr/bin/python3 -c 'import sys, sqlite3, numpy, pandas
s = pandas.read_sql("SELECT * FROM curves ORDER BY path", sqlite3.connect(sys.argv[1]))
t = pandas.read_csv(sys.argv[2], sep="\t")
sys.exit(not (list(s.columns) == list(t.columns) and list(s.path) == list(t.path) and
  (s.chunks.values == t.chunks.values).all() and numpy.allclose(s.iloc[:, 2:].values, t.iloc[:, 2:].values, rtol=1e-12, atol=0)))' \
      "$tmp/qn.db" "$tmp/qn.tsv" && ok || fail "batch: the store that pandas reads is not the table"
  else
    echo "note: no pandas in /usr/bin/python3: the rows read by pandas are skipped" >&2
  fi
  if command -v Rscript >/dev/null; then
    # shellcheck disable=SC2016 # R's text
    LC_ALL=C.UTF-8 Rscript -e 'cat(read.delim(commandArgs(TRUE)[1])$path, sep = "\n")' "$tmp/qn.tsv" 2>"$tmp/err" |
      LC_ALL=C sort | cmp -s - "$tmp/qn.want" && ok || fail "batch: R reads other names: $(cat "$tmp/err")"
  else
    echo "note: no Rscript here: the row read by R is skipped" >&2
  fi

  # More files: cut where only their headers tell (AIFF, WavPack, a FLAC
  # cut at a frame's start, where sox only warns of its MD5), a WAV
  # streamed with unknown (all-ones) sizes, a FLAC named .ogg, and a name
  # that a terminal would take for an escape sequence.
  more="$tmp/more"
  mkdir "$more"
  raw2 "$tmp/five.flac" "$tmp/five.aiff" && head -c 400000 "$tmp/five.aiff" >"$more/cut.aiff"
  # FreeBSD's sox port writes no WavPack by default: ffmpeg's encoder then.
  if raw2 "$tmp/five.flac" "$tmp/five.wv" 2>/dev/null ||
    ffmpeg -nostdin -v error -i "$tmp/five.flac" -c:a wavpack "$tmp/five.wv"; then
    head -c 300000 "$tmp/five.wv" >"$more/cut.wv"
  else
    echo "note: neither sox nor ffmpeg writes WavPack here; the cut WavPack row is skipped" >&2
  fi
  ffmpeg -nostdin -v error -f s16le -ac 2 -ar 44100 -i "$tmp/a.raw" -f wav - >"$more/streamed.wav"
  cp "$lib/sub dir/second.flac" "$more/flac.ogg"
  frame=$(od -A d -t x1 -v "$tmp/five.flac" | awk '{ for (i = 2; i <= NF; i++) { if (p == "ff" && $i == "f8") print $1 + i - 3; p = $i } }' | sed -n 15p)
  head -c "$frame" "$tmp/five.flac" >"$more/frame.flac"
  esc=$(printf 'esc\033]0;retitled\007.wav')
  echo "not audio" >"$more/$esc"
  {
    sed -n 1p "$tmp/want"
    sed -n '/first song.wav/p;/second.flac/p' "$tmp/want" |
      sed "s|$lib/first song.wav|$more/streamed.wav|; s|$lib/sub dir/second.flac|$more/flac.ogg|" | LC_ALL=C sort
  } >"$tmp/want.more"
  bandsway-batch -j 2 --min-seconds 1 "$more" >"$tmp/rows" 2>"$tmp/err"
  status=$?
  expect "batch, more files" 1 "cut.aiff: cut short"
  [ ! -e "$more/cut.wv" ] || grep -q "cut.wv: cut short" "$tmp/err" && ok || fail "batch: a cut WavPack file is not a failure: $(cat "$tmp/err")"
  grep -Eq "frame.flac: (cannot decode|cut short)" "$tmp/err" && ok || fail "batch: a FLAC cut at a frame is not a failure: $(cat "$tmp/err")"
  cmp -s "$tmp/want.more" "$tmp/rows" && ok || fail "batch, more files: rows differ: $(diff "$tmp/want.more" "$tmp/rows" | cut -c1-80 | head -n 4)"
  grep -q 'esc\\x1b\]0;retitled\\x07.wav: cannot decode' "$tmp/err" && ! tr -d '\n' <"$tmp/err" | LC_ALL=C grep -q '[^ -~]' &&
    ok || fail "batch: a control byte of a name reached stderr: $(od -c "$tmp/err" | grep -m 1 033)"
  # C1 controls, in UTF-8 and as raw bytes, and a newline, in the names of
  # files that fail: each name is shown whole, escaped, in the decoder's
  # message too.
  mkdir "$tmp/names"
  echo "not audio" >"$tmp/names/$(printf 'c1\302\233[2J\235.wav')"
  echo "not audio" >"$tmp/names/bad${nl}name.wav"
  bandsway-batch "$tmp/names" >/dev/null 2>"$tmp/err"
  status=$?
  expect "batch, control bytes in names" 1 'c1\\xc2\\x9b\[2J\\x9d.wav: cannot decode'
  grep -q 'bad\\nname.wav: cannot decode: .*bad\\nname.wav' "$tmp/err" && ! tr -d '\n' <"$tmp/err" | LC_ALL=C grep -q '[^ -~]' &&
    ok || fail "batch, control bytes in names: $(cat "$tmp/err")"

  # Cut by a few bytes, where only the stated length tells: an AIFF by 1,
  # 7, 100 and 1000 bytes, which sox decodes without a word, and an MP3
  # with ffmpeg's LAME tag by 1,500 bytes (0.09 s).
  cuts="$tmp/cuts"
  mkdir "$cuts"
  "$build/make_example" 6 >"$tmp/six.raw"
  raw2 "$tmp/six.raw" "$tmp/six.aiff"
  ffmpeg -nostdin -v error -f s16le -ac 2 -ar 44100 -i "$tmp/six.raw" "$tmp/six.mp3"
  for n in 1 7 100 1000; do
    head -c $(($(wc -c <"$tmp/six.aiff") - n)) "$tmp/six.aiff" >"$cuts/by$n.aiff"
  done
  head -c $(($(wc -c <"$tmp/six.mp3") - 1500)) "$tmp/six.mp3" >"$cuts/by1500.mp3"
  bandsway-batch -j 2 --min-seconds 1 "$cuts" >/dev/null 2>"$tmp/err"
  status=$?
  expect "batch, files cut by a few bytes" 1 ""
  for f in by1.aiff by7.aiff by100.aiff by1000.aiff by1500.mp3; do
    grep -q "/$f: cut short" "$tmp/err" && ok || fail "batch: $f, cut by a few bytes, is not cut short: $(cat "$tmp/err")"
  done

  # A stop while a file is being decoded, by a sox that never ends: a
  # SIGTERM to the run's process group (timeout, systemd) ends it as such,
  # and after a SIGKILL of the driver alone its job and decoder end, and
  # the next run on its store goes on without a word of it.
  mkdir "$tmp/slow"
  cat >"$tmp/slow/sox" <<EOF2
#!/bin/sh
[ "\$1" != -h ] || exec "$(command -v sox)" -h
echo \$\$ >"$tmp/slow/started"
exec sleep 60
EOF2
  chmod +x "$tmp/slow/sox"
  started() {
    i=0
    while [ ! -s "$tmp/slow/started" ] && [ $i -lt 600 ]; do sleep 0.1 && i=$((i + 1)); done
  }
  PATH="$tmp/slow:$PATH" perl -e 'setpgrp(0, 0); exec @ARGV or die' bandsway-batch "$lib/first song.wav" >/dev/null 2>"$tmp/err" &
  pid=$!
  started
  kill -TERM "-$pid"
  wait "$pid"
  status=$?
  expect "batch, SIGTERM to its process group" 143 "stopped by SIGTERM"
  rm -f "$tmp/slow/started"
  PATH="$tmp/slow:$PATH" bandsway-batch -q -o "$tmp/k0.db" "$lib/first song.wav" 2>/dev/null &
  pid=$!
  started
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  bandsway-batch -q --min-seconds 1 -o "$tmp/k0.db" "$lib/first song.wav" 2>"$tmp/err"
  status=$?
  expect "batch -o after a SIGKILL of the driver alone" 0 ""
  [ ! -s "$tmp/err" ] && ok || fail "batch -o after a SIGKILL of the driver alone: $(cat "$tmp/err")"
  slow=$(cat "$tmp/slow/started")
  i=0
  while kill -0 "$slow" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1 && i=$((i + 1)); done
  kill -0 "$slow" 2>/dev/null && fail "batch: a job's decoder outlived its killed driver" || ok
  # Stopped while c.wav is decoded (by SIGINT or SIGTERM to the driver, or
  # a SIGKILL of its process group), one job at a time: the store holds
  # whole entries only, no temporary file is left, and the next run
  # decodes just the files without an entry. After the SIGKILL the
  # store's log is also cut in two, as a power cut in mid-write leaves it.
  if command -v sqlite3 >/dev/null; then
    mkdir "$tmp/kl" "$tmp/slowc" "$tmp/td"
    for f in a b c d; do cp "$lib/first song.wav" "$tmp/kl/$f.wav"; done
    # c.wav's decoder waits until a.wav and b.wav are in the store, then
    # never ends.
    cat >"$tmp/slowc/sox" <<EOF2
#!/bin/sh
case "\$*" in
*/c.wav*)
  i=0
  while [ "\$(sqlite3 "$tmp/k.db" 'SELECT count(*) FROM entries')" != 2 ] && [ \$i -lt 600 ]; do sleep 0.1 && i=\$((i + 1)); done
  echo \$\$ >"$tmp/slowc/started"
  exec sleep 60 ;;
esac
exec "$(command -v sox)" "\$@"
EOF2
    chmod +x "$tmp/slowc/sox"
    whole() { # DB: the entries whole
      [ "$(q "$1" "PRAGMA integrity_check")" = ok ] &&
        [ "$(q "$1" "SELECT count(*) FROM entries e LEFT JOIN curve_values c ON c.entry = e.id LEFT JOIN vectors v ON v.entry = e.id WHERE e.status = 'ok' AND (c.entry IS NULL OR v.entry IS NULL)")" = 0 ]
    }
    for sig in INT TERM KILL; do
      rm -f "$tmp/k.db"* "$tmp/slowc/started"
      TMPDIR="$tmp/td" PATH="$tmp/slowc:$PATH" perl -e 'setpgrp(0, 0); exec @ARGV or die' \
        bandsway-batch -j 1 --min-seconds 1 -o "$tmp/k.db" "$tmp/kl" >/dev/null 2>"$tmp/err" &
      pid=$!
      i=0
      while [ ! -s "$tmp/slowc/started" ] && [ $i -lt 600 ]; do sleep 0.1 && i=$((i + 1)); done
      if [ $sig = KILL ]; then kill -KILL "-$pid"; else kill -$sig "$pid"; fi
      wait "$pid"
      status=$?
      case $sig in INT) want=130 ;; TERM) want=143 ;; KILL) want=137 ;; esac
      [ $sig = KILL ] || expect "batch -o stopped by SIG$sig" "$want" "stopped by SIG$sig"
      [ $sig != KILL ] || expect "batch -o, its process group killed" "$want" ""
      [ $sig = KILL ] || [ -z "$(ls -A "$tmp/td")" ] && ok || fail "batch -o stopped by SIG$sig left a temporary file: $(ls -A "$tmp/td")"
      whole "$tmp/k.db" && ok || fail "batch -o stopped by SIG$sig: the store is not whole"
      if [ $sig = KILL ] && [ -s "$tmp/k.db-wal" ]; then
        cp "$tmp/k.db" "$tmp/pc.db" && head -c $(($(wc -c <"$tmp/k.db-wal") / 2)) "$tmp/k.db-wal" >"$tmp/pc.db-wal"
        whole "$tmp/pc.db" && ok || fail "batch -o: a store whose log was cut is not whole"
      fi
      kept=$(q "$tmp/k.db" "SELECT count(*) FROM entries")
      [ "$kept" = 2 ] && ok || fail "batch -o stopped by SIG$sig: $kept entries kept, not a.wav's and b.wav's"
      : >"$tmp/decoded"
      PATH="$tmp/logsox:$PATH" timeout 120 bandsway-batch -j 1 --min-seconds 1 -o "$tmp/k.db" "$tmp/kl" 2>"$tmp/err"
      status=$?
      expect "batch -o resumed after SIG$sig" 0 ""
      [ "$(decoded)" -eq $((4 - kept)) ] && [ "$(q "$tmp/k.db" "SELECT count(*) FROM curves")" = 4 ] && ! grep -q 'another run' "$tmp/err" &&
        ok || fail "batch -o resumed after SIG$sig: $kept kept, $(decoded) decoded again: $(cat "$tmp/err")"
    done
  fi

  # Without /proc, as on FreeBSD: local jobs still run this program, not
  # a bandsway-batch that comes first on the PATH.
  if grep -q '^BANDSWAY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "note: a sanitizer build, whose LeakSanitizer needs /proc: the row without /proc is skipped" >&2
  elif [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
    mkdir "$tmp/wrong" && printf '#!/bin/sh\nexit 9\n' >"$tmp/wrong/bandsway-batch" &&
      chmod +x "$tmp/wrong/bandsway-batch" && ln -s "$build/bandsway" "$tmp/wrong/"
    # shellcheck disable=SC2016 # the inner shell's arguments
    unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && PATH="$1:/usr/bin:/bin" exec "$2" --min-seconds 1 "$3"' \
      sh "$tmp/wrong" "$build/bandsway-batch" "$lib/first song.wav" >"$tmp/out" 2>"$tmp/err"
    status=$?
    expect "batch without /proc" 0 ""
    [ "$(wc -l <"$tmp/out")" -eq 2 ] && ok || fail "batch without /proc: no row"
  else
    echo "note: a mount namespace needs root and unshare; the row without /proc is skipped" >&2
  fi

  # A current folder deeper than PATH_MAX: the run fails before it prints
  # or creates anything.
  # (perl goes there: sh's cd stops at PATH_MAX.)
  deep() {
    # shellcheck disable=SC2016 # perl's variables
    perl -e 'my $d = "0" x 200; for (1 .. 22) { mkdir $d; chdir $d or die "chdir: $!" } exec @ARGV or die' "$@"
  }
  deep bandsway-batch "$lib/first song.wav" >"$tmp/out" 2>"$tmp/err"
  status=$?
  expect "batch in a folder deeper than PATH_MAX" 1 "cannot tell the current folder"
  deep bandsway-batch -o t.db "$lib/first song.wav" 2>/dev/null
  [ ! -s "$tmp/out" ] && deep sh -c '[ ! -e t.db ]' && ok || fail "batch in a folder deeper than PATH_MAX printed or made a store: $(head -c 30 "$tmp/out")"
  rm -rf "$tmp/0000"*
  # A decoder that would write 4 GB, past bandsway's 65,536 chunks, of a
  # sparse WAV said to hold 97,000: cut off at the cap, the row has the
  # cap's chunks and bandsway's warning, and the plot draws it.
  mkdir "$tmp/endless"
  cat >"$tmp/endless/sox" <<EOF2
#!/bin/sh
[ "\$1" != -h ] || exec "$(command -v sox)" -h
head -c 4000000000 /dev/zero && touch "$tmp/endless/finished"
EOF2
  chmod +x "$tmp/endless/sox"
  n=$((97000 * 44100))
  perl -e 'print "RIFF", pack("V", 36 + $ARGV[0]), "WAVEfmt ", pack("VvvVVvv", 16, 1, 2, 44100, 176400, 4, 16), "data", pack("V", $ARGV[0])' "$n" >"$tmp/long.wav"
  dd if=/dev/null of="$tmp/long.wav" bs=1 seek=$((n + 44)) 2>/dev/null
  PATH="$tmp/endless:$PATH" bandsway-batch "$tmp/long.wav" >"$tmp/long.tsv" 2>"$tmp/err"
  status=$?
  expect "batch, a file past the cap" 0 "long.wav: bandsway: warning: input longer than 65536 chunks"
  [ "$(sed -n 2p "$tmp/long.tsv" | cut -f 2)" = 65536 ] && [ ! -e "$tmp/endless/finished" ] &&
    bandsway-plot -o "$tmp/long.png" <"$tmp/long.tsv" && ok || fail "batch, a file past the cap: $(cut -f 1-3 "$tmp/long.tsv")"
  rm -f "$tmp/long.wav"

  # A decoder starts with its memory bounded, 2 GiB of address space: a
  # stand-in sox says what it got, which the job passes on as a warning.
  mkdir "$tmp/bounded"
  cat >"$tmp/bounded/sox" <<EOF2
#!/bin/sh
[ "\$1" = -h ] || echo "address space: \$(ulimit -v)" >&2
exec "$(command -v sox)" "\$@"
EOF2
  chmod +x "$tmp/bounded/sox"
  PATH="$tmp/bounded:$PATH" bandsway-batch "$lib/first song.wav" >"$tmp/out" 2>"$tmp/err"
  status=$?
  expect "batch, a decoder's memory bounded" 0 "first song.wav: address space: 2097152$"
  [ "$(wc -l <"$tmp/out")" -eq 2 ] && ok || fail "batch, a decoder's memory bounded: no row"
  # Files that ffmpeg would take for playlists (a live HLS one, named .mp4,
  # and an ended one that names a FIFO) are read as one media file each,
  # and fail at once; sox, which reads a .m3u as a playlist, never gets
  # one. The time limit turns a hang into a failure.
  mkdir "$tmp/hls"
  ffmpeg -nostdin -v error -f lavfi -i sine=f=300:d=4 -ac 2 -c:a aac -f mpegts "$tmp/hls/seg.ts"
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:4,\nseg.ts\n' >"$tmp/hls/live.mp4"
  mkfifo "$tmp/hls/fifo.ts"
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nfifo.ts\n#EXT-X-ENDLIST\n' >"$tmp/hls/ended.m3u"
  cp "$tmp/hls/ended.m3u" "$tmp/hls/ended.mp4"
  timeout 120 bandsway-batch "$tmp/hls" "$tmp/hls/ended.m3u" >/dev/null 2>"$tmp/err"
  status=$?
  expect "batch, playlists" 1 "live.mp4: cannot decode"
  grep -q "ended.m3u: cannot decode" "$tmp/err" && grep -q "ended.mp4: cannot decode" "$tmp/err" &&
    ok || fail "batch, playlists: $(cat "$tmp/err")"

  # A full TMPDIR, or one with room for the list of files only.
  if [ "$(id -u)" -eq 0 ] && mkdir "$tmp/full" && mount -t tmpfs -o size=16k tmpfs "$tmp/full"; then
    mounted="$tmp/full"
    dd if=/dev/zero of="$tmp/full/fill" bs=1024 count=64 2>/dev/null
    TMPDIR="$tmp/full" bandsway-batch "$lib" >"$tmp/out" 2>"$tmp/err"
    status=$?
    expect "batch with a full TMPDIR" 1 "temporary file in $tmp/full: No space left"
    [ ! -s "$tmp/out" ] && ok || fail "batch with a full TMPDIR printed: $(head -c 40 "$tmp/out")"
    # Room for the list of files but not for parallel's copy of a job's
    # output: parallel names the full disk, and nothing blames the PATH.
    rm -f "$tmp/full/fill"
    dd if=/dev/zero of="$tmp/full/fill" bs=1024 count=8 2>/dev/null
    TMPDIR="$tmp/full" bandsway-batch "$lib" >/dev/null 2>"$tmp/err"
    status=$?
    expect "batch with a TMPDIR too small for parallel" 1 "parallel failed"
    ! grep -q PATH "$tmp/err" && ok || fail "batch with a TMPDIR too small for parallel blames the PATH: $(cat "$tmp/err")"
  else
    echo "note: the full-disk case needs root (a tmpfs mount); skipped" >&2
  fi

  # Two machines through a stand-in ssh that runs the command here, from
  # /, with sh as the login shell, and logs the host: the same table
  # (relative paths kept as typed), and both hosts had jobs. With CUT_HOST
  # set, that host's connection drops 6 bytes into a job's output.
  cat >"$tmp/ssh" <<EOF2
#!/bin/sh
while [ \$# -gt 0 ]; do case \$1 in -[lop]) shift 2 ;; -*) shift ;; *) break ;; esac; done
host=\$1
echo "\$host" >>"$tmp/hosts"
shift
[ "\${1-}" != -- ] || shift
SHELL=/bin/sh
[ -z "\${REMOTE_PATH-}" ] || PATH=\$REMOTE_PATH
export SHELL PATH
cd / || exit 255
if [ "\$host" = "\${CUT_HOST-}" ]; then sh -c "\$*" | head -c 6; exit 0; fi
exec sh -c "\$*"
EOF2
  chmod +x "$tmp/ssh"
  PARALLEL_SSH="$tmp/ssh" bandsway-batch -S 1/hostA,1/hostB --min-seconds 1 lib >"$tmp/rows" 2>"$tmp/err"
  status=$?
  expect "batch -S" 1 "broken.wav: cannot decode"
  sed "s|^$tmp/||" "$tmp/want" | cmp -s - "$tmp/rows" && ok || fail "batch -S: table differs from one machine's"
  [ "$(sort -u "$tmp/hosts" | tr '\n' ' ')" = "hostA hostB " ] && ok || fail "batch -S: hosts used: $(sort -u "$tmp/hosts" | tr '\n' ' ')"
  # A connection cut in mid-line: no part of a line reaches the store (one
  # job's "\tbsw3" would run into another's next line), and a rerun
  # completes it.
  sed "s|^$tmp/||" "$tmp/want" >"$tmp/want.rel"
  CUT_HOST=hostA PARALLEL_SSH="$tmp/ssh" timeout 120 bandsway-batch -S 1/hostA,1/hostB --min-seconds 1 -o cut.db lib >/dev/null 2>"$tmp/err"
  status=$?
  expect "batch -S, a connection cut" 1 "files got no result (their jobs did not run or were cut off). run again"
  if command -v sqlite3 >/dev/null; then
    curves_of cut.db >"$tmp/cut.tsv"
    same_table "$tmp/want.rel" "$tmp/cut.tsv" subset && ok || fail "batch -S, a connection cut: rows not in the table: $(cut -c 1-60 "$tmp/cut.tsv")"
    PARALLEL_SSH="$tmp/ssh" timeout 120 bandsway-batch -S 1/hostA,1/hostB --min-seconds 1 -o cut.db lib 2>/dev/null
    curves_of cut.db >"$tmp/cut.tsv"
    same_table "$tmp/want.rel" "$tmp/cut.tsv" && ok || fail "batch -S, a connection cut: the rerun differs from one whole run"
  fi
  # A machine without bandsway (perl, which parallel runs remotely, is in
  # /usr/local/bin on FreeBSD).
  mkdir "$tmp/nobsw" && ln -s "$build/bandsway-batch" "$(command -v perl)" "$tmp/nobsw/"
  REMOTE_PATH="$tmp/nobsw:/usr/bin:/bin" PARALLEL_SSH="$tmp/ssh" bandsway-batch -S 1/hostA "lib/first song.wav" >/dev/null 2>"$tmp/err"
  status=$?
  expect "batch -S, a machine without bandsway" 1 "bandsway (or sox, ffmpeg, spline) was not found on $(uname -n)"
  # Machines that answer otherwise, each a stand-in job given --job --cwd
  # DIR --min-seconds S BATCH that answers for the first file of its
  # batch only: with this version's line for it (some), or one of a wrong
  # length (length), or the lines of the version before (old) or a later
  # one (later); and a machine without this program (none). Nothing but
  # whole lines of this version reach the store.
  for v in some length old later none; do
    mkdir "$tmp/v-$v" && ln -s "$(command -v perl)" "$tmp/v-$v/"
    [ $v = none ] || cat >"$tmp/v-$v/bandsway-batch" <<EOF2
#!/bin/sh
first=\$(printf '%s\\n' "\$6" | cut -f 1)
body=\$(printf 'failed\\t-\\t%s\\tno decoder\\033[2J here' "\$first")
case $v in
some) printf '\\tbsw3 %s\\t%s\\n' \${#body} "\$body" ;;
length) printf '\\tbsw3 %s\\t%s\\n' \$((\${#body} - 1)) "\$body" ;;
old) printf '\\tbsw start 2 oldhost\\t%s\\n\\tbsw end 2 oldhost 1 1\\t%s\\n' "\$first" "\$first" ;;
later) printf '\\tbsw4 %s\\t%s\\n' \${#body} "\$body" ;;
esac
EOF2
    [ $v = none ] || chmod +x "$tmp/v-$v/bandsway-batch"
    rm -f "$tmp/v.db"
    REMOTE_PATH="$tmp/v-$v:/usr/bin:/bin" PARALLEL_SSH="$tmp/ssh" timeout 120 bandsway-batch -S 1/hostA -j 1 -o "$tmp/v.db" \
      "lib/first song.wav" lib/fifth.mp3 lib/fourth.ogg "lib/sub dir/second.flac" 2>"$tmp/err"
    status=$?
    case $v in
    some) msg="lib/fifth.mp3: no decoder.x1b\[2J here" n=3 ;;
    length) msg="3 lines of the jobs' output came damaged" n=0 ;;
    old | later) msg="a job of another version of bandsway-batch answered" n=0 ;;
    none) msg="a job on hostA exited with status 127" n=0 ;;
    esac
    expect "batch -S, a machine that answers otherwise ($v)" 1 "$msg"
    ! command -v sqlite3 >/dev/null || [ "$(q "$tmp/v.db" "SELECT count(*) FROM entries")" = $n ] &&
      ok || fail "batch -S, a machine that answers otherwise ($v): $(q "$tmp/v.db" "SELECT count(*) FROM entries") entries, not $n"
    [ $v != some ] || { grep -q "lib/first song.wav: missing: no result came for it" "$tmp/err" && ! tr -d '\n' <"$tmp/err" | LC_ALL=C grep -q '[^ -~]'; } &&
      ok || fail "batch -S, a machine that answers otherwise ($v): $(cat "$tmp/err")"
  done
  grep -q 'got no result' "$tmp/err" && ok || fail "batch -S, a machine without this program: no file named missing"
  # A machine that runs nothing and says all went well.
  printf '#!/bin/sh\nexit 0\n' >"$tmp/ssh"
  PARALLEL_SSH="$tmp/ssh" bandsway-batch -S 1/hostA lib >"$tmp/rows" 2>"$tmp/err"
  status=$?
  expect "batch -S, jobs not run" 1 "14 of 14 files got no result"
  ;;
near)
  # A table of real rows (the example at 10, 30 and 60 s: a pulse of
  # 1 Hz) and of made ones whose curves are 0 but for a peak at one point
  # (about 0.5, 1.5 and 1.8 Hz), with a tab in one path; the files are
  # here, under lib/, and the store holds the same rows with their files'
  # identities.
  cd "$tmp" || exit 1
  row() { # NAME CHUNKS PEAK
    awk -v n="$1" -v c="$2" -v p="$3" 'BEGIN { printf "%s\t%s", n, c
      for (i = 0; i < 768; i++) printf "\t%s", (i % 256 == p ? 5 : 0); print "" }'
  }
  mkdir lib
  for s in 10 30 36 45 60; do
    "$build/make_example" "$s" >"ex$s.raw"
    bandsway <"ex$s.raw" >"ex$s.curves"
    cp "ex$s.raw" "lib/ex$s.wav"
  done
  touch lib/fast.flac lib/faster.flac "$(printf 'lib/tab\there.flac')"
  ln -s lib/ex30.wav link.wav && ln lib/ex30.wav hard.wav
  {
    printf 'path\tchunks\tsum_000\n'
    for s in 10 30 60; do
      printf 'lib/ex%s.wav\t%s\t' "$s" $((s * 4))
      paste -s -d '\t' "ex$s.curves"
    done
    row 'lib/tab\\there.flac' 120 64
    row lib/fast.flac 240 196
    row lib/faster.flac 400 233
  } >t.tsv
  "$build/bench/make_store" t.tsv s.db >/dev/null
  rows() { tail -n +2 "$1" | cut -f "$2" | tr '\n' ' '; }
  # by path: the nearest are the other examples, the query's own row left
  # out; nothing is left beside the table
  bandsway-near -k 2 t.tsv lib/ex30.wav >out 2>err
  status=$?
  expect "near by path" 0 ""
  [ "$(head -n 1 out)" = "$(printf 'query\trank\tdistance\tpath')" ] &&
    [ "$(rows out 1,2,4)" = "$(printf 'lib/ex30.wav\t1\tlib/ex60.wav lib/ex30.wav\t2\tlib/ex10.wav ')" ] &&
    [ -z "$(find . -maxdepth 1 -name 't.tsv?*')" ] && ok || fail "near by path: $(cat out err; ls -A)"
  # one file under any name, in the table and in the store: the same
  # answers, for the entry they hold
  for c in t.tsv s.db; do
    for p in lib/ex30.wav ./lib/ex30.wav lib//ex30.wav "$tmp/lib/ex30.wav" link.wav hard.wav; do
      bandsway-near -k 2 "$c" "$p" >out2 2>err
      status=$?
      expect "near in $c by $p" 0 ""
      cmp -s out out2 && ok || fail "near in $c by $p: other answers: $(cat out2)"
    done
  done
  # by a row on standard input, with the header; a path with a tab, as
  # the table writes it
  sed -n '1p;5p' t.tsv | bandsway-near -k 1 t.tsv >out 2>err
  status=$?
  expect "near by a row on standard input" 0 ""
  [ "$(rows out 1,2)" = "$(printf 'lib/tab\\there.flac\t1 ')" ] && ! grep -q 'tab.*tab' out &&
    ok || fail "near by a row: $(od -c out | head -n 4)"
  bandsway-near -k 1 s.db "$(printf 'lib/tab\there.flac')" >out2 2>err
  cmp -s out out2 && ok || fail "near by a path with a tab differs from its row: $(cat out2 err)"
  # by bandsway's curves on standard input: the file's own row first, at
  # a distance near 0
  bandsway-near -k 2 s.db <ex30.curves >out 2>err
  status=$?
  expect "near by curves on standard input" 0 ""
  sed -n 2p out | awk -F '\t' '$1 == "-" && $2 == 1 && $3 < 0.1 && $4 == "lib/ex30.wav" { ok = 1 } END { exit !ok }' &&
    ok || fail "near by curves: $(cat out)"
  # by curves, among rows of the same music at other lengths: each file's
  # own row first, near 0, though its lines carry no chunk count
  for s in 30 36 45; do
    printf 'lib/ex%s.wav\t%s\t' "$s" $((s * 4))
    paste -s -d '\t' "ex$s.curves"
  done >l.tsv
  for s in 30 36 45; do
    bandsway-near -k 1 l.tsv <"ex$s.curves" >out 2>err
    status=$?
    expect "near by the curves of ex$s" 0 ""
    sed -n 2p out | awk -F '\t' -v p="lib/ex$s.wav" '$3 < 0.01 && $4 == p { ok = 1 } END { exit !ok }' &&
      ok || fail "near by the curves of ex$s: not its own row first, near 0: $(cat out)"
  done
  # k larger than the table: every other row; -d keeps those near enough
  bandsway-near -k 99 t.tsv lib/fast.flac >out 2>err
  status=$?
  expect "near, k larger than the table" 0 ""
  [ "$(rows out 2)" = "1 2 3 4 5 " ] && ok || fail "near, k larger than the table: $(cat out)"
  # (-d compares the distance as printed: 0.0627 and 0.2271 here)
  for d in 0.0627:ex60 0.2271:ex60,ex10; do
    bandsway-near --max-distance="${d%:*}" s.db lib/ex30.wav >out 2>err
    status=$?
    expect "near -d ${d%:*}" 0 ""
    [ "$(rows out 4)" = "$(echo "${d#*:}" | sed 's|\([a-z0-9]*\),*|lib/\1.wav |g')" ] &&
      ok || fail "near -d ${d%:*}: $(cat out)"
  done
  # a path not in the table: named, with the way to analyse it; the other
  # path answered
  bandsway-near -k 1 t.tsv lib/none.wav lib/ex10.wav >out 2>err
  status=$?
  expect "near, a path not in the table" 1 "lib/none.wav: no row in t.tsv; analyse it first: bandsway-batch lib/none.wav | bandsway-near t.tsv"
  [ "$(rows out 1)" = "lib/ex10.wav " ] && ok || fail "near, a path not in the table: the other is not answered: $(cat out)"
  # a playlist: the query, then its neighbours, each by a path that opens
  # from here, also where the store's own path is relative to another folder
  for from in "$tmp" /; do
    (cd "$from" && bandsway-near -f m3u -k 2 "$tmp/s.db" "$tmp/lib/ex30.wav") >out 2>err
    status=$?
    expect "near -f m3u from $from" 0 ""
    [ "$(head -n 1 out)" = "#EXTM3U" ] && [ "$(grep -c '^#EXTINF:' out)" -eq 3 ] &&
      sed -n 2p out | grep -qx '#EXTINF:30,ex30.wav' &&
      (cd "$from" && grep -v '^#' "$tmp/out" | while read -r f; do [ -f "$f" ] || exit 1; done) &&
      ok || fail "near -f m3u from $from: $(cat out err)"
  done
  # names a playlist would take amiss: one that starts with # (a comment to
  # a player), one with a line break (named, left out, status 1)
  : >"#x.wav"
  {
    head -n 1 t.tsv && sed -n 3p t.tsv && sed -n 2p t.tsv | sed 's|^lib/ex10.wav|#x.wav|'
    sed -n 4p t.tsv | sed 's|^lib/ex60.wav|lib/new\\nline.wav|'
    sed -n 6p t.tsv | sed "s|^lib/fast.flac|$(printf 'lib/caf\351.flac')|"
  } >p.tsv
  bandsway-near -f m3u p.tsv lib/ex30.wav >out 2>err
  status=$?
  expect "near -f m3u, names a playlist cannot hold" 1 "lib/new.nline.wav: a name with a line break cannot be in a playlist; left out"
  grep -qx './#x.wav' out && ! grep -q new out && ok || fail "near -f m3u of odd names: $(cat out)"
  # JSON, one object a query, as a JSON library reads it; a byte of a name
  # that is not UTF-8 is U+FFFD
  if [ -x /usr/bin/python3 ]; then
    bandsway-near -f json p.tsv lib/ex30.wav | /usr/bin/python3 -c 'import json, sys
assert "lib/caf\ufffd.flac" in [a["path"] for a in json.load(sys.stdin)["answers"]]' 2>err &&
      ok || fail "near -f json of a name that is not UTF-8: $(cat err)"
    bandsway-near -f json -k 2 t.tsv lib/ex30.wav lib/ex10.wav >out 2>err
    status=$?
    expect "near -f json" 0 ""
    /usr/bin/python3 -c 'import json, sys
q = [json.loads(l) for l in sys.stdin]
assert [o["query"] for o in q] == ["lib/ex30.wav", "lib/ex10.wav"], q
assert [a["rank"] for a in q[0]["answers"]] == [1, 2] and q[0]["answers"][0]["path"] == "lib/ex60.wav", q' <out 2>err &&
      ok || fail "near -f json: $(cat out err)"
  else
    echo "near: no /usr/bin/python3: the JSON case is skipped"
  fi
  # -r: the nearest rows, which bandsway-plot draws: the table's own lines,
  # and from the store, the same rows
  for c in t.tsv s.db; do
    bandsway-near -r -k 3 "$c" lib/ex30.wav >"r.$c" 2>err
    status=$?
    expect "near -r on $c" 0 ""
    head -n 1 "r.$c" | awk -F '\t' '$1 == "path" && $3 == "sum_000" && NF == 770 { ok = 1 } END { exit !ok }' &&
      [ "$(wc -l <"r.$c")" -eq 4 ] &&
      ! tail -n +2 "r.$c" | grep -vxF -f t.tsv >/dev/null && ok || fail "near -r on $c: a row is not the table's: $(tail -n +2 "r.$c" | grep -vxF -f t.tsv | cut -c 1-80; cat err)"
    bandsway-plot -o r.png "r.$c" 2>err && is_png r.png 1200 900 && ok ||
      fail "near -r on $c: bandsway-plot does not draw it: $(cat err)"
  done
  # -r with a huge k, 3 queries over 6,000 rows (39 MB): the rows written
  # as they come, in 50 MB (one query's would take 39, all 118); not under
  # AddressSanitizer, which reserves far more address space than it uses
  awk 'NR > 1 { r[NR - 2] = $0 } END { for (i = 0; i < 6000; i++) { x = r[i % 3]; sub(/^[^\t]*/, "big/" i, x); print x } }' t.tsv >big.tsv
  if grep -q '^BANDSWAY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "near: a sanitizer build: the memory bound is not checked"
  else
    # shellcheck disable=SC3045 # dash and FreeBSD's sh both have ulimit -v
    (ulimit -v 50000 && head -n 3 big.tsv | bandsway-near -r -k 999999999 big.tsv | wc -l >out) 2>err
    status=$?
    expect "near -r -k 999999999 in 50 MB" 0 ""
    [ "$(cat out)" -eq $((3 * 5999 + 1)) ] && ok || fail "near -r, huge k: $(cat out) lines"
  fi
  # a damaged row: named and skipped, the rest answered
  { cat t.tsv; printf 'lib/cut.wav\t80\t1\n'; } >d.tsv
  bandsway-near -k 1 d.tsv lib/ex10.wav >out 2>err
  status=$?
  expect "near, a damaged row" 1 "d.tsv: line 8: 3 tab-separated fields, not 770 .*; skipped"
  [ "$(rows out 4)" = "lib/ex30.wav " ] && ok || fail "near, a damaged row: $(cat out)"
  # the arguments swapped, a file of sound as TABLE: refused in one line
  bandsway-near ex10.raw t.tsv >out 2>err
  status=$?
  expect "near, a file of sound as TABLE" 1 "ex10.raw is not a table of bandsway-batch"
  [ "$(wc -l <err)" -eq 1 ] && ok || fail "near, a file of sound as TABLE: more than a line: $(head -c 300 err)"
  # no file beside a table or the store but SQLite's own
  [ -z "$(find . -maxdepth 1 \( -name '*.tsv?*' -o -name 's.db?*' \) ! -name s.db-wal ! -name s.db-shm)" ] &&
    ok || fail "near: a file was left beside a table or store: $(ls -A)"
  # the rest (name:command:status:message), standard input empty
  if command -v sqlite3 >/dev/null 2>&1; then
    sqlite3 other.db 'CREATE TABLE t (x)'
    sqlite3 later.db 'PRAGMA application_id = 1112758105; PRAGMA user_version = 99; CREATE TABLE entries (x)'
  else
    echo "near: no sqlite3: a foreign database and a later store are not made; their rows fail"
  fi
  while IFS=: read -r name cmd want msg; do
    eval "$cmd" </dev/null >out 2>err
    status=$?
    expect "near: $name" "$want" "$msg"
  done <<'EOF2'
no table:bandsway-near:2:no STORE or TABLE given
-k 0:bandsway-near -k 0 t.tsv lib/ex10.wav:2:-k takes a whole number from 1
-k without a number:bandsway-near t.tsv -k:2:-k takes a value (N)
-d above 1:bandsway-near -d 1.5 t.tsv lib/ex10.wav:2:-d takes a distance from 0 to 1, not "1.5"
-f of no form:bandsway-near -f csv t.tsv lib/ex10.wav:2:-f takes tsv, m3u or json, not "csv"
options after the table:bandsway-near t.tsv --count 1 lib/ex10.wav && [ "$(wc -l <out)" -eq 2 ]:0:
-r after -f, the last counts:bandsway-near -f json -r t.tsv lib/ex10.wav && [ "$(cut -f 1 out | head -n 1)" = path ]:0:
a wrong option:bandsway-near -z t.tsv:2:no option "-z"
--help:bandsway-near --help && grep -q '^usage' out && grep -q -- '--max-distance MAX' out:0:
--version:bandsway-near --version && grep -qx 'bandsway-near [0-9.]*' out:0:
a missing table:bandsway-near none.tsv lib/ex10.wav:1:cannot read none.tsv: No such file
a folder as the table:bandsway-near lib lib/ex10.wav:1:cannot read lib: Is a directory
the curves as the table:bandsway-near ex10.curves <ex10.curves:1:ex10.curves holds one file's curves, as bandsway prints them, not a table
a table with no row:head -n 1 t.tsv >e.tsv && bandsway-near e.tsv lib/ex10.wav:1:lib/ex10.wav: no row in e.tsv
a table with no row, asked by curves:head -n 1 t.tsv >e.tsv && bandsway-near e.tsv <ex10.curves:1:e.tsv has no rows to search
a database of another program:bandsway-near other.db lib/ex10.wav:1:other.db: an SQLite database of another program
a store of a later schema:bandsway-near later.db lib/ex10.wav:1:later.db: a store of a later version of bandsway-batch (schema 99
nothing on standard input:bandsway-near t.tsv:1:standard input holds no query
767 lines:head -n 767 ex10.curves | bandsway-near t.tsv:1:standard input: line 768: missing
a damaged row on standard input:{ sed -n 2p t.tsv; printf 'lib/x\t80\t1\n'; } | bandsway-near t.tsv:1:standard input: line 2: 3 tab-separated fields
150 damaged rows on standard input:{ sed -n 2p t.tsv; awk 'BEGIN { for (i = 0; i < 150; i++) printf "lib/x\t80\t1\n" }'; } | bandsway-near t.tsv && false || [ "$(wc -l <err)" -eq 101 ]:0:150 damaged rows in all were skipped; only the first 100 are named
standard output full:bandsway-near t.tsv lib/ex10.wav >/dev/full:1:cannot write to standard output: No space left
standard output closed:bandsway-near t.tsv lib/ex10.wav >&-:1:standard output is not open for writing
EOF2
  cd / || exit 1
  ;;
man)
  for page in bandsway.1 bandsway-plot.1 bandsway-batch.1 bandsway-near.1; do
    groff -man -ww -z "$src/man/$page" 2>"$tmp/err"
    status=$?
    [ ! -s "$tmp/err" ] || status=99
    expect "manual page $page renders without warnings" 0 ""
  done
  ;;
install)
  cmake --install "$build" --prefix "$tmp/p" >/dev/null 2>"$tmp/err"
  status=$?
  expect "cmake --install" 0 ""
  for f in bin/bandsway bin/bandsway-plot bin/bandsway-batch bin/bandsway-near; do
    [ -x "$tmp/p/$f" ] && ok || fail "install: $f missing or not executable"
  done
  for f in bandsway.1 bandsway-plot.1 bandsway-batch.1 bandsway-near.1; do
    [ -f "$tmp/p/share/man/man1/$f" ] && ok || fail "install: man page $f missing"
  done
  "$build/make_example" 2 | "$tmp/p/bin/bandsway" | "$tmp/p/bin/bandsway-plot" >"$tmp/i.png" 2>"$tmp/err"
  is_png "$tmp/i.png" 800 900 && ok || fail "installed pieces do not make a plot: $(cat "$tmp/err")"
  ;;
*)
  echo "usage: companions.sh plot|page|batch|near|man|install SOURCE_DIR BUILD_DIR" >&2
  exit 2
  ;;
esac

echo "$group: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
