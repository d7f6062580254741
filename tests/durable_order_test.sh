#!/usr/bin/env bash
# Checks, with strace, that a run flushes the new mapping file to disk
# before it renames it into place, and syncs the directory after: both for a
# new file and for one it replaces. durable_order_test.sh TABULOR
set -euo pipefail
tool=$1
. "$(dirname "$0")/strace_test_setup.sh"
printf 'A 41 B 41\r\n' > 300.cp
for round in new replaced; do
  strace -o trace -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 \
    "$tool" 300 > /dev/null
  # The calls in order, each descriptor named by the last file opened on it.
  order=$(awk '
    /^openat\(.*"\.tabulor-[0-9]+-[0-9a-f]+\.tmp"/ { file[$NF] = "file" }
    /^openat\([^,]*, "\.", O_RDONLY.*O_DIRECTORY/ { file[$NF] = "directory" }
    /^f(data)?sync\(/ {
      fd = $0; sub(/^f(data)?sync\(/, "", fd); sub(/\).*/, "", fd)
      if ($NF == 0) printf "sync-%s ", file[fd]
    }
    /^rename.*\.tmp", ([0-9]+, )?"zel-300_p100-2006\.ucm"\) += 0$/ {
      printf "rename "
    }
  ' trace)
  if [ "$order" != "sync-file rename sync-directory " ]; then
    echo "$round file: expected sync-file rename sync-directory, got: $order"
    cat trace
    exit 1
  fi
done
echo "durable_order: 1 passed, 0 failed"
