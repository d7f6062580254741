#!/usr/bin/env bash
# What another user, or a failure, can do at the worst moment of a run,
# placed there by strace: a FIFO put in place of the table between its
# look-up and its open; a member of a group that the old file's ACL denies
# trying to open the new file before it is complete; a table whose read
# fails while a FIFO at the mapping name has a reader; a rename and a
# removal both refused. Each run must leave one honest message, the old
# file or a complete new one, and nothing behind that it does not name.
# race_test.sh TABULOR
set -euo pipefail
tool=$1
. "$(dirname "$0")/strace_test_setup.sh"
if [ "$(id -u)" != 0 ]; then
  echo "needs root, to act as two users: skipped"
  exit 77
fi

# The line number, in a trace of a run, of the first line matching
# `pattern` among the calls named `call`: the `when` of an injection.
nth_call() {
  grep "^$1(" trace | grep -n -m 1 -- "$2" | cut -d: -f1
}

# Waits until the trace shows a call of `call` begun.
await_call() {
  for _ in $(seq 200); do
    grep -q "^$1(" trace 2> /dev/null && return 0
    sleep 0.05
  done
  return 1
}

printf 'A 41 B 41\r\nA C1 B C1\r\n' > 300.cp

# Another user's FIFO put in place of the table while the run opens it,
# in a sticky directory open to all: the open must not wait for a writer
# that never comes, and the FIFO is refused. Renamed over the table, or
# made anew once their table is removed, which on ext4 gives the FIFO the
# number the table had.
chmod 1777 .
strace -o trace "$tool" 300 > /dev/null
table_open=$(nth_call openat '"300\.cp"')
for how in "renamed over it" "made where it was"; do
  rm -f "$mapping" 300.cp theirs
  printf 'A 41 B 41\r\nA C1 B C1\r\n' > 300.cp
  chown nobody: 300.cp
  status=0
  timeout 20 strace -o trace -e inject="openat:delay_enter=1000000:when=$table_open" \
    "$tool" 300 > output 2> errors &
  tracer=$!
  problem=""
  await_call openat || problem="never opened anything;"
  for _ in $(seq 200); do grep -q '"300\.cp"' trace && break; sleep 0.05; done
  if [ "$how" = "renamed over it" ]; then
    mkfifo theirs && chown nobody: theirs && mv theirs 300.cp
  else
    rm 300.cp && mkfifo 300.cp && chown nobody: 300.cp
  fi
  { wait "$tracer"; } 2> /dev/null || status=$?
  [ "$status" != 124 ] || problem="$problem waited in open for a writer;"
  [ "$(cat output)" = "$not_found" ] || problem="$problem said $(cat output)"
  grep -q "Another user's file" errors || problem="$problem; errors $(cat errors)"
  [ ! -e "$mapping" ] || problem="$problem; created the mapping file"
  record "another user's FIFO $how, as the table" "$problem"
done
rm -f 300.cp
printf 'A 41 B 41\r\nA C1 B C1\r\n' > 300.cp
chmod 755 .

# The user's own FIFO as the table waits for its writer, as a plain open
# would: it still converts what the writer writes.
mkfifo 301.cp
"$tool" 301 > output &
run=$!
sleep 0.5
problem=""
kill -0 "$run" 2> /dev/null || problem="did not wait for the writer;"
printf 'A 41 B 41\r\n' > 301.cp
wait "$run" || problem="$problem status $?"
[ "$(cat output)" = $'\nUCM File zel-301_p100-2006.ucm created' ] ||
  problem="$problem said $(cat output)"
record "the user's own FIFO as the table" "$problem"
rm -f 301.cp zel-301_p100-2006.ucm

# The old mapping file's ACL denies its owning group: group::--- under a
# mask of rw-. While the new file gets the old one's attributes, each
# attribute call held by strace, a member of that group tries to open it
# for writing: at no moment may they.
printf old > "$mapping"
chown root:4242 "$mapping"
if command -v setfacl > /dev/null && command -v setpriv > /dev/null &&
   setfacl -m u:nobody:rw,g::---,m::rw "$mapping" 2> /dev/null; then
  strace -o trace -e inject=fchmod:delay_enter=700000 \
    -e inject=fsetxattr:delay_enter=700000 "$tool" 300 > output &
  tracer=$!
  problem="" tries=0
  for call in fsetxattr fchmod; do
    if ! await_call "$call"; then
      problem="$problem never called $call;"
      continue
    fi
    temporary=$(ls -A | grep '^\.tabulor-' || true)
    [ -n "$temporary" ] || { problem="$problem no temporary file in $call;"; continue; }
    tries=$((tries + 1))
    if setpriv --reuid=4243 --regid=4242 --clear-groups \
         sh -c "exec 3>>'$temporary'" 2> /dev/null; then
      problem="$problem the group opened it during $call;"
    fi
  done
  wait "$tracer" || problem="$problem status $?"
  [ "$(cat output)" = "$created" ] || problem="$problem said $(cat output)"
  [ "$tries" = 2 ] || problem="$problem tried $tries times"
  getfacl -c "$mapping" 2> /dev/null | grep -q '^group::---' ||
    problem="$problem; the ACL was not kept"
  record "a group the ACL denies, while the attributes are set" "$problem"
else
  echo "no setfacl or setpriv, or no ACLs here: the ACL case is not run"
fi
rm -f "$mapping"

# A FIFO at the mapping name, with a reader, and a table whose second read
# fails: the reader gets nothing of the mapping from a run that says Not
# Found.
for i in $(seq 1 20000); do printf 'x %d u %d\r\n' "$i" "$i"; done > 302.cp
mkfifo zel-302_p100-2006.ucm
cat zel-302_p100-2006.ucm > got &
reader=$!
strace -o trace "$tool" 302 > /dev/null
table_fd=$(sed -n 's/^openat([0-9]*, "302\.cp".* = \([0-9]*\)$/\1/p' trace)
second_read=$(grep '^read(' trace | grep -n "^read($table_fd," | sed -n 2p | cut -d: -f1)
wait "$reader" || true
cat zel-302_p100-2006.ucm > got &
reader=$!
status=0
output=$(strace -o /dev/null -e inject="read:error=EIO:when=$second_read" \
  "$tool" 302) || status=$?
wait "$reader" || true
problem=""
[ "$output:$status" = $'\nFile 302.cp Not Found.:0' ] ||
  problem="said $output, status $status"
[ ! -s got ] || problem="$problem; the reader got $(wc -c < got) bytes"
record "a FIFO at the mapping name, when the table cannot be read" "$problem"
rm -f zel-302_p100-2006.ucm 302.cp got

# A rename refused, and the removal of the temporary file refused too:
# standard error names the file that stays.
printf old > "$mapping"
status=0
output=$(strace -o /dev/null -e inject=renameat:error=EPERM \
  -e inject=unlinkat:error=EPERM "$tool" 300 2> errors) || status=$?
left=$(ls -A | grep '^\.tabulor-' || true)
problem=""
[ "$output:$status" = "$not_written:1" ] || problem="said $output, status $status"
[ -n "$left" ] || problem="$problem; no temporary file stayed"
grep -qx "tabulor: $left: left: Operation not permitted" errors ||
  problem="$problem; errors $(cat errors)"
[ "$(cat "$mapping")" = old ] || problem="$problem; the old file changed"
record "a rename and a removal refused" "$problem"
rm -f -- "$left"

echo "race: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
