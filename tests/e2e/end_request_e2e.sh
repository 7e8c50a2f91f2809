#!/usr/bin/env bash
# The real program told to end from outside while it captures what the simulated device sends.
#
# Usage: end_request_e2e.sh CASE VEXTOEMU VEXTO_SIM X_CLOSE_WINDOW SEEDED_STREAM
set -euo pipefail

case_name=$1
VEXTOEMU=$2
VEXTO_SIM=$3
X_CLOSE_WINDOW=$4
SEEDED_STREAM=$5

# shellcheck source-path=SCRIPTDIR source=x_session.sh
source "$(dirname "$0")/x_session.sh"

OPEN_BUTTON=(288 8 97 25)
SEED=24
# Over one capture block (1 MiB), so a tail is still waiting for the write-through time when
# the signal comes; the device sends as fast as the program reads.
COUNT=1700000
# What the pseudo-terminal may still hold unread when the device has written its last byte.
PTY_SLACK=$((128 * 1024))

sent_all() {
    grep -qx sent "$WORK/sim.err"
}

capture_started() {
    [[ -e $WORK/capture.bin ]]
}

# A signal during a capture: the window closes as its close box closes it, so the capture holds
# everything the program had read, the settings are stored and the program ends normally.
end_signal_during_capture() {
    local signal=$1
    start_x
    start_device --random "$COUNT" --seed "$SEED" --exit-on-close
    write_settings
    # A key the store always writes, left out so that its coming back proves the store.
    sed -i '/^DataBits=/d' "$WORK/config/VextoCom.ini"
    printf '[Capture]\nFile=%s\nActive=1\nRaw=1\n' "$WORK/capture.bin" >>"$WORK/config/VextoCom.ini"
    start_program
    activate "$MAIN"
    wait_until "the capture to start" capture_started
    click_control "${OPEN_BUTTON[@]}"
    wait_until "the device to send everything" sent_all
    kill "-$signal" "$APP_PID"
    wait_until "the program to end" program_ended
    local status=0
    wait "$APP_PID" || status=$?
    APP_PID=
    ((status == 0)) || fail "the program ended with status $status after SIG$signal"

    grep -q '^DataBits=8' "$WORK/config/VextoCom.ini" || fail "the settings file was not stored"
    grep -q '^Active=1' "$WORK/config/VextoCom.ini" || fail "the capture's choice was lost"
    "$SEEDED_STREAM" "$SEED" "$COUNT" >"$WORK/expected.bin"
    local size
    size=$(stat -c %s "$WORK/capture.bin")
    cmp -n "$size" "$WORK/capture.bin" "$WORK/expected.bin" ||
        fail "the capture is not what the device sent"
    ((size >= COUNT - PTY_SLACK)) ||
        fail "the capture holds $size of $COUNT bytes: what the program had read was lost"
}

case $case_name in
    sigterm) end_signal_during_capture TERM ;;
    sighup) end_signal_during_capture HUP ;;
    *) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"
