#!/usr/bin/env bash
# The real window on a private X server, worked with xdotool as a user works it,
# against the simulated device.
#
# Usage: window_e2e.sh CASE VEXTOEMU VEXTO_SIM X_CLOSE_WINDOW
set -euo pipefail

case_name=$1
VEXTOEMU=$2
VEXTO_SIM=$3
X_CLOSE_WINDOW=$4

# shellcheck source-path=SCRIPTDIR source=x_session.sh
source "$(dirname "$0")/x_session.sh"

# Control places within the window: left top width height.
SEND_MEMO=(8 176 273 137)
SEND_BUTTON=(288 176 97 25)
OPEN_BUTTON=(288 8 97 25)
SETTINGS_BUTTON=(288 32 97 25)
PC_REC=(408 184 97 17)
BIT1=(488 296 17 17)
SEND_BITS_BUTTON=(288 272 97 25)
OPEN_BUTTON=(288 8 97 25)
REC_MEMO=(8 16 273 137)

settings_value() {
    sed -n "s/^$1=//p" "$WORK/config/VextoCom.ini" | tr -d '\r'
}

expect_setting() {
    local got
    got=$(settings_value "$1")
    [[ $got == "$2" ]] || fail "settings file has $1=\"$got\", expected \"$2\""
}

# The window comes up where it belongs with its caption; its close stores the
# settings only once its first activation has loaded them.
caption_and_close() {
    start_x
    start_program
    local name
    name=$(xdo getwindowname "$MAIN")
    [[ $name == "Vexto Serial Emulator" ]] || fail "caption is \"$name\""
    [[ "$WX,$WY" == "191,108" ]] || fail "window at $WX,$WY, expected 191,108"
    close_program
    [[ ! -e $WORK/config/VextoCom.ini ]] || fail "a window never activated stored its settings"

    start_program
    activate "$MAIN"
    close_program
    [[ -f $WORK/config/VextoCom.ini ]] || fail "closing the window stored no settings file"
    grep -q '^\[ComPort\]' "$WORK/config/VextoCom.ini" || fail "no [ComPort] section"
    expect_setting Port ttyS1
    expect_setting BaudRate 9600
}

# Two typed lines go out without their line break; the device's answer comes
# back decoded.
send_lines() {
    start_x
    start_device
    write_settings
    start_program
    activate "$MAIN"
    click_control "${SEND_MEMO[@]}"
    xdo type --delay 5 "xyz"
    xdo key Return
    xdo type --delay 5 "AB"
    click_control "${SEND_BUTTON[@]}"
    expect_received "xyz<AVR_REC:1><AVR_REC:2>"
    close_program
}

# pc_rec with bit 1 set sends 0xC2; the device answers 0x42.
send_bits() {
    start_x
    start_device
    write_settings
    start_program
    activate "$MAIN"
    click_control "${PC_REC[@]}"
    click_control "${BIT1[@]}"
    click_control "${SEND_BITS_BUTTON[@]}"
    expect_received "<AVR_REC:2>"
    close_program
}

# Settings chosen in the setup dialog reach the settings file at close. The
# dialog opens on the loaded values, so the file's own values move one step.
setup_dialog() {
    start_x
    start_device
    write_settings BaudRate=19200 Parity=Even
    start_program
    activate "$MAIN"
    click_control "${SETTINGS_BUTTON[@]}"
    local dialog
    dialog=$(find_window Setup)
    xdo windowfocus --sync "$dialog"
    # The port list has the focus: on to the baud rate, one down; on to the
    # parity, one down.
    xdo key Tab Down Tab Tab Tab Down
    place_of "$dialog"
    click_at $((X + 70 + 75 / 2)) $((Y + 184 + 25 / 2))
    wait_until "the setup dialog to close" window_gone Setup
    close_program
    expect_setting BaudRate 38400
    expect_setting Parity Mark
    expect_setting Port "$WORK/device"
    expect_setting DataBits 8
}

# The device is pulled out and plugged in again under the same link: the
# program opens the port again by itself, while its box about the departure is
# still up, and what the device sends at start arrives a second time.
unplug_replug() {
    start_x
    printf 'up' >"$WORK/banner"
    start_device --file "$WORK/banner"
    write_settings
    start_program
    activate "$MAIN"
    click_control "${OPEN_BUTTON[@]}"
    expect_received "up"

    kill -USR1 "$SIM_PID"
    local box
    box=$(find_window VextoEmu)
    kill -USR2 "$SIM_PID"
    wait_until "the device to be opened again" device_opened_again
    xdo windowfocus --sync "$box"
    xdo key Return
    wait_until "the box to close" window_gone VextoEmu
    expect_received "upup"
    close_program
}

# The device prints a terminal's path at each plug-in; the second one in use
# by the program means it was opened again.
device_opened_again() {
    local second fd
    second=$(sed -n 2p "$WORK/sim.out")
    [[ -n $second ]] || return 1
    for fd in /proc/"$APP_PID"/fd/*; do
        [[ $(readlink "$fd") == "$second" ]] && return 0
    done
    return 1
}

# colour_count IMAGE RRGGBB: how many pixels of IMAGE have exactly that colour.
colour_count() {
    convert "$1" -format %c histogram:info:- |
        sed -n "s/^ *\([0-9]*\):.*#$2\b.*/\1/p" | head -n1 | grep . || echo 0
}

# The device's signals are drawn in their kinds' colours beside their arrival
# times; Find by keys selects a tag, and Ctrl+C copies exactly it: pasted into
# the send pane and sent, it comes back echoed.
reading_aids() {
    start_x
    printf '\x41\x42\x6F\xF3\r\n' >"$WORK/greeting.bin"
    start_device --file "$WORK/greeting.bin"
    write_settings
    printf '[View]\r\nArrivalTimes=1\r\n' >>"$WORK/config/VextoCom.ini"
    start_program
    activate "$MAIN"
    click_control "${OPEN_BUTTON[@]}"
    local greeting='<AVR_REC:1><AVR_REC:2><AVR_SEND15><END3>'$'\r\n'
    expect_received "$greeting"

    place_of "$MAIN"
    import -window root -crop "${REC_MEMO[2]}x${REC_MEMO[3]}+$((X + REC_MEMO[0]))+$((Y + REC_MEMO[1]))" \
        +repage "$WORK/received.png"
    local kind colour
    for kind in REC:006CA9 SEND:C05500 END:2B5A74; do
        colour=${kind#*:}
        (($(colour_count "$WORK/received.png" "$colour") > 0)) ||
            fail "no pixel in the colour of ${kind%%:*} tags (#$colour) in the receive pane"
    done
    # The margin holds the chunk's time where the text began without it: the first
    # row's left end has ink but none of the tag colours.
    convert "$WORK/received.png" -crop 60x12+4+3 +repage "$WORK/margin.png"
    (($(colour_count "$WORK/margin.png" 006CA9) == 0)) || fail "text drawn where the margin belongs"
    (($(convert "$WORK/margin.png" -format %k info:) > 1)) || fail "no arrival time in the margin"

    click_control "${REC_MEMO[@]}"
    xdo key ctrl+f
    xdo type --delay 5 "<END3>"
    xdo key Escape ctrl+c
    click_control "${SEND_MEMO[@]}"
    xdo key ctrl+v
    click_control "${SEND_BUTTON[@]}"
    expect_received "${greeting}<AVR_EPAR12><AVR_REC:5><AVR_REC:14><AVR_REC:4><AVR_EPAR3><AVR_EPAR14>"
    close_program
    grep -q '^ArrivalTimes=1' "$WORK/config/VextoCom.ini" || fail "the [View] section was lost"
}

# A key sends a prepared sequence and the device's REC is answered with the ack of its number,
# both read from the settings file; the tool window opens from the send pane's menu beside the
# main window, which stays where it was.
sequences() {
    start_x 1600x900x24
    start_device
    write_settings
    printf '%s\r\n' '[Sequences]' 'Count=2' 'Sequence1=Rec2|F2|send pc_rec:2' \
        'Sequence2=Ack||send pc_ack:*' '[Answers]' 'On=1' 'Count=1' 'Answer1=1|Ack|<AVR_REC:*>' \
        >>"$WORK/config/VextoCom.ini"
    start_program
    activate "$MAIN"
    click_control "${OPEN_BUTTON[@]}"
    click_control "${SEND_MEMO[@]}"
    xdo key F2
    expect_received "<AVR_REC:2><AVR_ACK2>"

    place_of "$MAIN"
    local right=$((X + WIDTH))
    xdo mousemove --sync $((WX + SEND_MEMO[0] + 20)) $((WY + SEND_MEMO[1] + 20)) click 3
    sleep 0.5
    xdo key Up Return
    local tool
    tool=$(find_window "Sequences")
    place_of "$tool"
    ((X >= right)) || fail "the tool window is at x=$X, over the main window (right edge $right)"
    place_of "$MAIN"
    [[ "$X,$Y" == "$WX,$WY" ]] || fail "the main window moved to $X,$Y"
    close_program
    grep -q '^Sequence1=Rec2|F2|send pc_rec:2' "$WORK/config/VextoCom.ini" ||
        fail "the [Sequences] section was lost"
}

case $case_name in
    caption_and_close | send_lines | send_bits | setup_dialog | unplug_replug | reading_aids | sequences)
        "$case_name"
        ;;
    *) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"
