# What the strace tests share, sourced by them after setting $tool: without
# strace the test is skipped (status 77); otherwise it runs in a scratch
# directory, removed at its exit, and without LeakSanitizer, which cannot
# work under ptrace (a sanitized build leaks no less for it, and its other
# tests look for leaks). $tool becomes a copy that any user may run, since
# the build may sit where only its owner may enter (root's home). The
# tests run code page 300: $mapping is its mapping file, and $created,
# $not_found and $not_written the tool's messages as $(...) gives them,
# without their final line ends. `record NAME PROBLEM` counts a case in
# $passed or $failed, and prints its problem if it has one.
if ! command -v strace > /dev/null; then
  echo "strace is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$tool" "$work/tabulor"
chmod 755 "$work/tabulor"
tool=$work/tabulor
mkdir "$work/run"
cd "$work/run"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
mapping=zel-300_p100-2006.ucm
created=$'\nUCM File '$mapping' created'
not_found=$'\nFile 300.cp Not Found.'
not_written=$'\nFile '$mapping' Not Written.'

# Records a case: its name, and the problem found, if any.
passed=0 failed=0
record() {
  if [ -z "$2" ]; then
    passed=$((passed + 1))
  else
    echo "$1: $2"
    failed=$((failed + 1))
  fi
}
