#!/usr/bin/env bash
# The benchmarks' peers (bench/peer.awk, bench/plain_reader.cc) apply the
# tool's table rules their own way; a rule changed in the tool and not in
# them would make the benchmarks compare unlike work. Checks that both give
# the tool's mapping lines on the sample table and on a table of every
# separator of the tokenizer, with LF line ends and no line past 79
# characters, as the peers read them:
# bench_peers_test.sh TABULOR PLAIN_READER PEER_AWK SAMPLE SEPARATORS
set -euo pipefail
tool=$1 plain=$2 peer=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for table in "$4" "$5"; do
  tr -d '\r' < "$table" > "$work/1.cp"
  (cd "$work" && "$tool" 1 > /dev/null)
  sed -n '/^CHARMAP\r$/,/^END CHARMAP\r$/p' "$work/zel-1_p100-2006.ucm" |
    sed '1d;$d' > "$work/tool"
  "$plain" "$work/1.cp" > "$work/plain"
  awk -f "$peer" "$work/1.cp" > "$work/awk"
  for peer_output in plain awk; do
    if cmp -s "$work/tool" "$work/$peer_output"; then
      passed=$((passed + 1))
    else
      echo "$(basename "$table"): the $peer_output peer differs from the tool:"
      diff "$work/tool" "$work/$peer_output" | cat -A | head -n 10
      failed=$((failed + 1))
    fi
  done
done
echo "bench_peers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
