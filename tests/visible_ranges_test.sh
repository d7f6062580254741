#!/usr/bin/env bash
# Regenerates the table of visible code points from the Unicode data of
# this machine and compares it with the committed one:
# visible_ranges_test.sh SOURCE_DIR
# Skips without perl, without the data (Debian's package unicode-data), or
# with data of another release than the table's.
set -euo pipefail
source=$1
table=$source/src/platform/visible_ranges.inc
ucd=/usr/share/unicode
command -v perl > /dev/null || { echo "perl is missing: skipped"; exit 77; }
for file in UnicodeData.txt PropList.txt DerivedCoreProperties.txt; do
  [ -r "$ucd/$file" ] || {
    echo "$ucd/$file is missing (package unicode-data): skipped"; exit 77; }
done
ours=$(sed -n 's/^\/\/ Database \([0-9.]*\);.*/\1/p' "$table")
theirs=$(sed -n '1s/^# PropList-\([0-9.]*\)\.txt.*/\1/p' "$ucd/PropList.txt")
[ -n "$ours" ] || { echo "$table names no Unicode release"; exit 1; }
[ "$ours" = "$theirs" ] || {
  echo "the table is from Unicode $ours, $ucd holds ${theirs:-another}: skipped"
  exit 77; }
generated=$(mktemp)
trap 'rm -f "$generated"' EXIT
perl "$source/src/platform/visible_ranges.pl" "$ucd" > "$generated"
diff -u "$table" "$generated" || {
  echo "the table differs from what visible_ranges.pl makes of $ucd"; exit 1; }
echo "visible_ranges: 1 passed, 0 failed"
