#!/usr/bin/env bash
# The three programs' answers without a display: --help and --version (-V) print and succeed,
# each with the one version of the project, and the window without a graphical session says so
# in one line and fails.
# Usage: command_line_test.sh VEXTOEMU VEXTO-SIM VEXTO-TERM VERSION
set -uo pipefail
emu=$1
sim=$2
term=$3
version=$4
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs a program with no display of any kind; sets out, err and status.
run_without_display() {
    local errfile
    errfile=$(mktemp)
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$@" 2>"$errfile")
    status=$?
    err=$(cat "$errfile")
    rm -f "$errfile"
}

for program in "$emu" "$sim" "$term"; do
    name=$(basename "$program")
    for option in --help -h; do
        run_without_display "$program" "$option"
        [[ $status -eq 0 ]] || fail "$name $option: exit $status ($err)"
        [[ $out == Usage:\ $name* ]] || fail "$name $option: no usage text: $out"
        [[ -z $err ]] || fail "$name $option: wrote to stderr: $err"
    done
    options=(--version -V)
    # The window took -v before the three agreed on -V; scripts may rely on it.
    [[ $program == "$emu" ]] && options+=(-v)
    for option in "${options[@]}"; do
        run_without_display "$program" "$option"
        [[ $status -eq 0 && $out == "$name $version" ]] ||
            fail "$name $option: exit $status, '$out', expected '$name $version'"
    done
done

# The window without a display: one line naming the way out, exit 1, and no abort.
run_without_display "$emu"
[[ $status -eq 1 ]] || fail "vextoemu without a display: exit $status, expected 1"
[[ -z $out ]] || fail "vextoemu without a display wrote to stdout: $out"
[[ $(wc -l <<<"$err") -eq 1 && $err == *"graphical session"*"xvfb-run"* ]] ||
    fail "vextoemu without a display: '$err'"

((failures == 0)) && echo "command line answers as expected"
exit $((failures > 0))
