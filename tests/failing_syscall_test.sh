#!/usr/bin/env bash
# Fails each system call of a run in turn, with each plausible errno, by
# strace's fault injection, and checks what every run leaves: one honest
# message with its status, the old mapping file or the complete new one
# (with its mode), and no temporary file. For a new mapping file and for
# one it replaces. failing_syscall_test.sh TABULOR
set -euo pipefail
tool=$1
. "$(dirname "$0")/strace_test_setup.sh"
errnos=(EIO ENOSPC EDQUOT EINTR EACCES EPERM ENOMEM EOPNOTSUPP)

# The table, and the old mapping file when there is one. In place, the
# run is nobody's, in a directory that nobody may not write, with a
# mapping file that nobody may.
prepare() {
  chmod 755 .
  rm -f -- "$mapping" .tabulor-*
  printf 'A 41 B 41\r\nA C1 B C1\r\n' > 300.cp
  case $1 in
    replaced) printf old > "$mapping" && chmod 640 "$mapping" ;;
    in_place) printf old > "$mapping" && chmod 666 "$mapping" && chmod 555 . ;;
  esac
}

# Whether a run may pass over the failure of a call and still create the
# file: a call repeated after EINTR, an attribute out of the user's reach,
# another way taken (in place, another random source), or the table and
# the directories closed once all is done. In place, the temporary file's
# creation and the directory's access check fail as they do anyway.
passed_over() {
  local call=$1 errno=$2
  case "$errno:$call" in
    E*:"close($table_fd)"*) return 0 ;;
    E*:close\(*)
      local fd=${call#close(}
      [[ " $directory_fds " == *" ${fd%%)*} "* ]] && return 0 ;;
    EINTR:close*) return 1 ;;
    EINTR:*) return 0 ;;
    E*:getrandom* | E*:rt_sigprocmask* | E*:prlimit64*) return 0 ;;
    # A directory's append-only flag unknown, a file's No_COW flag unknown
    # (its blocks then count as copied), extents that cannot be mapped.
    E*:statx* | E*:ioctl*FS_IOC_GETFLAGS* | EOPNOTSUPP:ioctl*FS_IOC_FIEMAP*)
      return 0 ;;
    EPERM:fchown* | EACCES:f*xattr* | EPERM:f*xattr* | EOPNOTSUPP:f*xattr*) return 0 ;;
    EACCES:openat\(*\"\.\"*O_RDONLY*) return 0 ;;  # a drop box
    EACCES:openat\(*.tabulor-* | EPERM:openat\(*.tabulor-* | EACCES:faccessat*)
      [ "$way" = in_place ] && return 0 ;;
  esac
  return 1
}

tool_calls='^(openat|newfstatat|fstat|fstatat64|statx|fcntl|poll|ppoll|ioctl|rt_sigprocmask|read|write|pwrite64|fchown|fchmod|fgetxattr|flistxattr|fsetxattr|fremovexattr|fsync|close|renameat|renameat2|unlinkat|readlinkat|ftruncate|lseek|getrandom|fallocate|faccessat|faccessat2|prlimit64|fstatfs|fstatfs64|syncfs)$'
runs=0 failures=0
ways=(new replaced)
if [ "$(id -u)" = 0 ]; then
  ways+=(in_place)
else
  echo "not root, so not run as nobody: the write in place is not tested"
fi
for way in "${ways[@]}"; do
  as=()
  [ "$way" = in_place ] && as=(-u nobody)
  prepare new
  "$tool" 300 > /dev/null
  cp "$mapping" expected.ucm
  new_content=$(od -An -tx1 "$mapping")
  prepare "$way"
  output=$(strace "${as[@]}" -o trace "$tool" 300)
  [ "$output" = "$created" ] || { echo "$way file: not created: $output"; exit 1; }
  grep -q '^pwrite64' trace || [ "$way" != in_place ] ||
    { echo "in place, but no write at an offset"; exit 1; }
  # Closed once all is done, whatever the test runner left open before.
  table_fd=$(sed -n 's/^openat([0-9]*, "300\.cp".* = \([0-9]*\)$/\1/p' trace)
  directory_fds=$(sed -n 's/^openat(AT_FDCWD, "\.", .*O_PATH.* = \([0-9]*\)$/\1/p' trace |
                  tr '\n' ' ')
  # Each call of the tool's own from the table's opening on, as NAME:N (its
  # Nth occurrence in the run) and the call as traced, but for the message.
  # A sanitizer's runtime makes calls of its own, which are not failed.
  mapfile -t calls < <(awk -v calls="$tool_calls" '
    { name = $1; sub(/\(.*/, "", name); count[name]++ }
    /^openat\(AT_FDCWD, "\.", .*O_PATH/ { started = 1 }
    started && name ~ calls && !/^write\(1,/ { print name ":" count[name] " " $0 }
  ' trace)
  for entry in "${calls[@]}"; do
    call=${entry%% *} traced=${entry#* }
    for errno in "${errnos[@]}"; do
      prepare "$way"
      status=0
      output=$(strace "${as[@]}" -o /dev/null -e inject="${call%%:*}:error=$errno:when=${call##*:}" \
        "$tool" 300) || status=$?
      runs=$((runs + 1))
      problem=""
      leftovers=$(ls -A | grep '^\.tabulor-' || true)
      content=$( [ -e "$mapping" ] && od -An -tx1 "$mapping" || echo missing)
      old_content=$( [ "$way" != new ] && printf old | od -An -tx1 || echo missing)
      case "$output:$status" in
        "$created:0")
          [ "$content" = "$new_content" ] || problem="created, but not the new content"
          passed_over "$traced" "$errno" || problem="created, though $traced failed"
          if [ "$way" = replaced ] && [ "$(stat -c %a "$mapping")" != 640 ]; then
            problem="created without the old mode"
          fi ;;
        "$not_found:0")
          [ "$content" = "$old_content" ] || problem="not found, but the file changed" ;;
        "$not_written:1")
          # In place, an overwrite that failed part of the way leaves the
          # new content past the old one's 3 bytes, and any of the two
          # before.
          [ "$content" = "$old_content" ] || [ "$content" = "$new_content" ] ||
            { [ "$way" = in_place ] && cmp -s -i 3 "$mapping" expected.ucm; } ||
            problem="neither the old file nor the new one" ;;
        *) problem="output or status: $(printf %q "$output") $status" ;;
      esac
      [ -z "$leftovers" ] || problem="$problem; left $leftovers"
      if [ -n "$problem" ]; then
        echo "$way file, $call fails with $errno: $problem"
        failures=$((failures + 1))
      fi
    done
  done
done
echo "failing_syscall: $((runs - failures)) passed, $failures failed"
[ "$runs" -gt 0 ] && [ "$failures" -eq 0 ]
