#!/usr/bin/env bash
# Checks, with strace, that a run flushes the new mapping file to disk
# before it renames it into place, and syncs the directory after: for a new
# file and for one it replaces; and in a drop box, a directory the user may
# write but not read (as nobody, where the test runs as root), flushes the
# file system through the renamed file instead. durable_order_test.sh TABULOR
set -euo pipefail
tool=$1
. "$(dirname "$0")/strace_test_setup.sh"
printf 'A 41 B 41\r\n' > 300.cp
rounds=(new replaced)
[ "$(id -u)" = 0 ] && rounds+=(drop_box)
for round in "${rounds[@]}"; do
  as=() expected="sync-file rename sync-directory "
  if [ "$round" = drop_box ]; then
    rm -f "$mapping" && chmod 733 . && chmod 644 300.cp
    as=(-u nobody) expected="sync-file rename sync-file-system "
  fi
  strace "${as[@]}" -o trace \
    -e trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2 \
    "$tool" 300 > /dev/null
  # The calls in order, each descriptor named by the last file opened on it.
  order=$(awk '
    /^openat\(.*"\.tabulor-[0-9]+-[0-9a-f]+\.tmp"/ { file[$NF] = "file" }
    /^openat\([^,]*, "\.", O_RDONLY.*O_DIRECTORY/ { file[$NF] = "directory" }
    /^openat\([^,]*, "zel-300_p100-2006\.ucm"/ { file[$NF] = "file-system" }
    /^f(data)?sync\(|^syncfs\(/ {
      fd = $0; sub(/^[a-z]+\(/, "", fd); sub(/\).*/, "", fd)
      if ($NF == 0) printf "sync-%s ", file[fd]
    }
    /^rename.*\.tmp", ([0-9]+, )?"zel-300_p100-2006\.ucm"\) += 0$/ {
      printf "rename "
    }
  ' trace)
  if [ "$order" != "$expected" ]; then
    echo "$round file: expected $expected, got: $order"
    cat trace
    exit 1
  fi
done
echo "durable_order: 1 passed, 0 failed"
