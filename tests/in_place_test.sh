#!/usr/bin/env bash
# The write in place and the failures around it, under strace: a signal
# before the old content is touched and while it is overwritten (for TERM,
# INT and HUP, and SIGTSTP, which stops it), a temporary file that cannot be created in a directory the
# user may write, and an access ACL that cannot be copied. Each run must
# leave the old mapping file or the complete new one, and nothing else.
# in_place_test.sh TABULOR
set -euo pipefail
tool=$1
. "$(dirname "$0")/strace_test_setup.sh"
if [ "$(id -u)" != 0 ]; then
  echo "needs root, to run the tool as nobody in a directory nobody may not write: skipped"
  exit 77
fi
for i in $(seq 1 3000); do printf 'x %d u %d\r\n' "$i" "$i"; done > 300.cp
"$tool" 300 > /dev/null
mv "$mapping" expected.ucm


# What the mapping file holds: old, new, or something else.
mapping_state() {
  if [ "$(cat "$mapping")" = old ]; then echo old
  elif cmp -s "$mapping" expected.ucm; then echo new
  else echo "neither ($(stat -c %s "$mapping") bytes)"
  fi
}

# In place: nobody may write the mapping file but not the directory.
prepare_in_place() {
  chmod 755 .
  rm -f trace
  printf old > "$mapping"
  chmod 666 "$mapping"
  chmod 555 .
}

# A signal while the run waits in `call`, which strace delays: before
# the write in place begins (its look at the file's holes, lseek) the old
# file stays; once it has begun (the flush after the growth, fsync) the
# signal waits for the new content to be complete.
for call in lseek fsync; do
  for signal in TERM INT HUP; do
    prepare_in_place
    # A background job starts with SIGINT ignored, which the tool keeps.
    env --default-signal=INT strace -u nobody -o trace \
      -e inject="$call:delay_enter=3000000" "$tool" 300 > output &
    tracer=$!
    for _ in $(seq 200); do
      grep -q "^$call(" trace 2> /dev/null && break
      sleep 0.05
    done
    problem=""
    grep -q "^$call(" trace || problem="never called $call;"
    kill -"$signal" "$(pgrep -P "$tracer")" 2> /dev/null || true
    status=0
    { wait "$tracer"; } 2> /dev/null || status=$?
    chmod 755 .
    expected=old
    [ "$call" = fsync ] && expected=new
    [ "$status" = $((128 + $(kill -l "$signal"))) ] || problem="status $status"
    [ "$(mapping_state)" = "$expected" ] || problem="$problem; $(mapping_state)"
    [ ! -s output ] || problem="$problem; said $(cat output)"
    record "SIG$signal in $call" "$problem"
  done
done

# Ctrl-Z during the overwrite, which strace holds at its write: the run
# stops only once the new content is complete, and a reader of the file
# while it is stopped finds the new content, not a mix. The old content is
# longer than the new, so that a mix would show.
prepare_long_old() {
  prepare_in_place
  chmod 755 . && head -c 200000 /dev/zero | tr '\0' o > "$mapping" && chmod 555 .
}
# The old content is the longer: the overwrite is the one write at an
# offset.
prepare_long_old
# A process group of its own, whose parent (this shell) is in another group
# of the same session: the kernel discards SIGTSTP sent to an orphaned one,
# as a process group with no such parent is, in CI.
set -m
strace -u nobody -o trace -e inject=pwrite64:delay_enter=2000000 \
  "$tool" 300 > output &
tracer=$!
set +m
for _ in $(seq 200); do
  grep -q '^pwrite64(' trace 2> /dev/null && break
  sleep 0.05
done
tracee=$(pgrep -P "$tracer")
kill -TSTP "$tracee"
for _ in $(seq 200); do
  grep -q 'stopped by SIGTSTP' trace && break
  sleep 0.05
done
problem=""
grep -q 'stopped by SIGTSTP' trace || problem="never stopped;"
cmp -s "$mapping" expected.ucm || problem="$problem while stopped: $(mapping_state)"
kill -CONT "$tracee" 2> /dev/null || true
status=0
{ wait "$tracer"; } 2> /dev/null || status=$?
chmod 755 .
[ "$status:$(mapping_state)" = 0:new ] || problem="$problem; status $status, $(mapping_state)"
record "SIGTSTP while overwriting" "$problem"

# The order of the write in place on tmpfs, whose blocks are overwritten
# where they are: the growth past the old 3 bytes written and flushed before
# any old byte is overwritten, and no room set aside.
mkdir order
if mount -t tmpfs -o size=1m tmpfs order 2> /dev/null; then
  (
    cd order
    cp ../300.cp .
    printf old > "$mapping" && chmod 666 "$mapping" && chmod 555 .
    strace -u nobody -o ../trace -e trace=pwrite64,fsync,ftruncate,fallocate \
      "$tool" 300 > /dev/null
  )
  calls=$(sed -n 's/^\(pwrite64\|fsync\|ftruncate\|fallocate\)(\([0-9]*\), .*, \([0-9]*\)) .*/\1 at \3/p; s/^fsync(.*/fsync/p' trace |
          tr '\n' ',')
  expected="pwrite64 at 3,fsync,pwrite64 at 0,fsync,"
  problem=""
  [ "$calls" = "$expected" ] || problem="calls $calls"
  cmp -s order/"$mapping" expected.ucm || problem="$problem; not the new content"
  record "the order of the write in place on tmpfs" "$problem"
  umount order
else
  echo "no tmpfs can be mounted here: the order on tmpfs is not checked"
fi

# A temporary file that cannot be created in a writable directory: the
# run says so, and never turns to the write in place.
chmod 755 .
printf old > "$mapping"
strace -o trace "$tool" 300 > /dev/null
temporary_open=$(grep '^openat(' trace | grep -n '\.tabulor-' | cut -d: -f1)
for errno in EACCES EPERM ENAMETOOLONG ELOOP EIO; do
  printf old > "$mapping"
  status=0
  output=$(strace -o trace -e inject="openat:error=$errno:when=$temporary_open" \
    "$tool" 300) || status=$?
  expected="$not_found:0"
  [ "$errno" = EIO ] && expected="$not_written:1"
  problem=""
  [ "$output:$status" = "$expected" ] || problem="said $output, status $status"
  [ "$(mapping_state)" = old ] || problem="$problem; $(mapping_state)"
  ! grep -q '^pwrite64' trace || problem="$problem; wrote in place"
  ! ls -A | grep -q '^\.tabulor-' || problem="$problem; left a temporary file"
  record "creating the temporary file fails with $errno" "$problem"
done

# An access ACL that cannot be set on the new file: with a mask above the
# group's own entry, its mode shows the mask, and the file would open to
# its group. Not written, and the old file keeps its ACL.
printf old > "$mapping"
if command -v setfacl > /dev/null &&
   setfacl -m u:4242:rw,g::---,m::rw "$mapping" 2> /dev/null; then
  acl=$(getfacl -c "$mapping")
  for errno in EOPNOTSUPP EACCES EPERM EIO; do
    status=0
    output=$(strace -o /dev/null -e inject="fsetxattr:error=$errno" \
      "$tool" 300) || status=$?
    problem=""
    [ "$output:$status" = "$not_written:1" ] ||
      problem="said $output, status $status"
    [ "$(mapping_state)" = old ] || problem="$problem; $(mapping_state)"
    [ "$(getfacl -c "$mapping")" = "$acl" ] || problem="$problem; ACL changed"
    ! ls -A | grep -q '^\.tabulor-' || problem="$problem; left a temporary file"
    record "setting the ACL fails with $errno" "$problem"
  done
else
  echo "no setfacl, or no ACLs here: the ACL cases are not run"
fi

echo "in_place: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
