# What the strace tests share, sourced by them: without strace the test is
# skipped (status 77); otherwise it runs in a scratch directory, removed at
# its exit, and without LeakSanitizer, which cannot work under ptrace (a
# sanitized build leaks no less for it, and its other tests look for
# leaks).
if ! command -v strace > /dev/null; then
  echo "strace is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
