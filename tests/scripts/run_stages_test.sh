#!/usr/bin/env bash
# scripts/run with its setup and build stubbed: each stage says so on standard error, in order;
# standard output is the program's alone; on a terminal the build's own lines show, off one they
# stay in a log that a failed build shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build"
cp "$root/scripts/run" "$work/scripts/run"
printf '#!/usr/bin/env bash\n[ -n "${LUMAVANT_STAGES:-}" ] && echo "scripts/setup: stub stage" >&2; exit 0\n' >"$work/scripts/setup"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/scripts/build_ui"
printf '#!/usr/bin/env bash\necho "[2/2] Linking CXX executable lumavant-studio"\n[ -z "${FAIL_BUILD:-}" ] || { echo "error: stub failure"; exit 1; }\n' >"$work/scripts/build"
printf '#!/usr/bin/env bash\necho "LUMAVANT_IPC http://127.0.0.1:1/ $*"\n' >"$work/build/lumavant-studio"
chmod +x "$work/scripts/"* "$work/build/lumavant-studio"
export LUMAVANT_BUILD_DIR="$work/build"
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$work/scripts/run" --headless 2>"$work/err")
[ "$out" = "LUMAVANT_IPC http://127.0.0.1:1/ --headless" ] || fail "standard output: $out"
expected="scripts/run: checking the Debian and npm packages (scripts/setup)
scripts/setup: stub stage
scripts/run: building the web UI when its sources changed
scripts/run: building the program (C++; minutes on a fresh clone, seconds after)
scripts/run: starting $work/build/lumavant-studio"
[ "$(cat "$work/err")" = "$expected" ] || fail "stages off a terminal: $(cat "$work/err")"

if FAIL_BUILD=1 "$work/scripts/run" >/dev/null 2>"$work/err"; then fail "a failed build started the program"; fi
grep -q "error: stub failure" "$work/err" || fail "the failed build's reason is not shown: $(cat "$work/err")"

# On a terminal (script gives one) the build's own lines come through.
script -qec "$work/scripts/run --headless" /dev/null >"$work/tty" </dev/null || fail "run under a terminal"
grep -q "\[2/2\] Linking CXX executable lumavant-studio" "$work/tty" || fail "no build line on a terminal: $(cat "$work/tty")"
grep -q "scripts/run: starting" "$work/tty" || fail "no stage lines on a terminal"
echo "run_stages_test: ok"
