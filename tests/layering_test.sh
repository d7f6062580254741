#!/usr/bin/env bash
# Holds the line between the rooms of src/: only src/platform includes a
# system header, and each room includes only from itself and the rooms
# below it (conversion and platform below front_end, nothing below them).
# layering_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
system_headers='#include <(unistd|fcntl|signal|windows|io|dirent|poll|pwd|grp|termios|dlfcn|spawn|sys/[a-z_]+)\.h>'
failures=0
complain() { echo "$1"; failures=$((failures + 1)); }

while IFS= read -r line; do
  complain "a system header outside src/platform: $line"
done < <(grep -rnE "$system_headers" --include='*.h' --include='*.cc' . |
         grep -v '^\./platform/' || true)

# Which rooms each room may include from.
declare -A allowed=(
  [conversion]='conversion'
  [platform]='platform'
  [front_end]='conversion|platform|front_end'
)
for room in "${!allowed[@]}"; do
  while IFS= read -r line; do
    complain "$room includes from above it: $line"
  done < <(grep -rnE '#include "[a-z_]+/' --include='*.h' --include='*.cc' "$room" |
           grep -vE "#include \"(${allowed[$room]})/" |
           grep -v '_test\.cc:' || true)
done
echo "layering: $((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
[ "$failures" -eq 0 ]
