# shellcheck shell=bash
# Shared by the end-to-end tests and the screenshot script (sourced, not run):
# a private X server, the simulated device and the program, all ended on exit,
# and the few moves a user makes on the window.
#
# Needs: VEXTOEMU, VEXTO_SIM (paths of the built programs); sets WORK, DISPLAY.

: "${DEADLINE:=20}"  # seconds any one wait may take

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexto-e2e.XXXXXX")
XVFB_PID=
SIM_PID=
APP_PID=

x_session_cleanup() {
    local pid
    for pid in "$APP_PID" "$SIM_PID" "$XVFB_PID"; do
        if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$WORK"
}
trap x_session_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f $WORK/app.log ]] && sed 's/^/  program: /' "$WORK/app.log" >&2
    show_windows >&2
    exit 1
}

# What was on the screen when a step failed: every mapped window with its place and title
# (a box or a tooltip over a control explains a click that did nothing), and the pointer.
show_windows() {
    [[ -n ${DISPLAY:-} ]] || return 0
    echo "  windows on the screen:"
    xwininfo -root -tree 2>/dev/null | grep -E '^ +0x[0-9a-f]+ ' | while read -r id rest; do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "    $id $rest"
    done
    echo "  pointer: $(xdotool getmouselocation 2>/dev/null)"
}

# wait_until DESCRIPTION COMMAND...: runs COMMAND until it succeeds or DEADLINE passes.
wait_until() {
    local what=$1
    shift
    local end=$((SECONDS + DEADLINE))
    until "$@"; do
        ((SECONDS < end)) || fail "timed out waiting for $what"
        sleep 0.05
    done
}

# xdotool bounded by the deadline: a --sync that never sees its change fails
# the test instead of hanging it.
xdo() {
    timeout "$DEADLINE" xdotool "$@" || fail "xdotool $* did not finish"
}

# Starts a private X server on a display number it picks itself, so parallel
# runs never meet.
start_x() {
    local screen=${1:-1024x768x24}
    Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp 5>"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    wait_until "the X server" test -s "$WORK/display"
    DISPLAY=":$(head -n1 "$WORK/display")"
    export DISPLAY
}

# Starts the simulated device (extra arguments go to it) with a link at
# $WORK/device.
start_device() {
    "$VEXTO_SIM" --link "$WORK/device" "$@" >"$WORK/sim.out" 2>"$WORK/sim.err" &
    SIM_PID=$!
    wait_until "the simulated device" test -L "$WORK/device"
}

# Writes the program's settings file naming the simulated device; extra
# KEY=VALUE arguments replace the defaults.
write_settings() {
    mkdir -p "$WORK/config"
    declare -A values=([Port]="$WORK/device" [BaudRate]=9600 [StopBits]=1 [DataBits]=8
        [Parity]=None [FlowControl]=None)
    local pair
    for pair in "$@"; do
        values[${pair%%=*}]=${pair#*=}
    done
    {
        echo "[ComPort]"
        local key
        for key in Port BaudRate StopBits DataBits Parity FlowControl; do
            echo "$key=${values[$key]}"
        done
    } >"$WORK/config/VextoCom.ini"
}

# Starts the program with the settings folder and home of this run only, and
# sets MAIN to its window and WX, WY to the window's place.
start_program() {
    mkdir -p "$WORK/config" "$WORK/home" "$WORK/runtime"
    chmod 700 "$WORK/runtime"
    env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" \
        XDG_RUNTIME_DIR="$WORK/runtime" "$VEXTOEMU" >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    MAIN=$(find_window "Vexto Serial Emulator")
    place_of "$MAIN"
    WX=$X
    WY=$Y
}

# Prints the id of the visible window titled exactly $1, waiting for it (at most $2 seconds,
# the deadline unless given).
find_window() {
    local id
    id=$(timeout "${2:-$DEADLINE}" xdotool search --sync --onlyvisible --name "^$1\$" |
        head -n1) || fail "no window \"$1\""
    [[ -n $id ]] || fail "no window \"$1\""
    echo "$id"
}

# Prints the id of the visible window titled exactly $1 if it shows within $2 seconds, else
# nothing.
window_within() {
    timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true
}

# Other windows of the program on the screen besides the main one: a box or a dialog that
# would take a click meant for the main window.
other_windows() {
    xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | grep -vx "$MAIN" || true
}

window_gone() {
    ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# Sets X, Y, WIDTH, HEIGHT of window $1.
place_of() {
    local geometry
    geometry=$(xdo getwindowgeometry --shell "$1")
    eval "$geometry"
}

# click_at LEFT TOP: a left click at a screen position.
click_at() {
    # A --sync move to where the pointer already is waits for a motion that
    # never comes (a second Save in a row).
    local X Y SCREEN WINDOW
    eval "$(xdo getmouselocation --shell)"
    if [[ "$X,$Y" == "$1,$2" ]]; then
        xdo click 1
    else
        xdo mousemove --sync "$1" "$2" click 1
    fi
}

# click_control LEFT TOP WIDTH HEIGHT: a click in the middle of a control of the
# main window, given by its place in the window.
click_control() {
    click_at $((WX + $1 + $3 / 2)) $((WY + $2 + $4 / 2))
}

# The first activation loads the settings file; without a window manager only
# focus or a click activates a window.
activate() {
    xdo windowfocus --sync "$1"
}

# Closes window $1 as its close box does and waits for the program to end;
# fails unless it ends with status 0.
close_program() {
    "$X_CLOSE_WINDOW" "$MAIN" || fail "cannot send the close request"
    wait_until "the program to end" program_ended
    local status=0
    wait "$APP_PID" || status=$?
    APP_PID=
    ((status == 0)) || fail "the program ended with status $status"
}

program_ended() {
    ! kill -0 "$APP_PID" 2>/dev/null
}

# save_receive_pane PATH: Save, then the file name typed into Qt's own save
# dialog and confirmed with Return.
save_receive_pane() {
    click_control 288 104 97 25
    local dialog
    dialog=$(window_within "Export Recieve Text" 5)
    # A click that reached no window of the program (the main window not yet taking input under
    # a loaded machine) is made once more; a box in the way is a failure, shown with the rest.
    if [[ -z $dialog && -z $(other_windows) ]]; then
        echo "save_receive_pane: no save dialog 5 s after the click; clicking Save again" >&2
        show_windows >&2
        click_control 288 104 97 25
    fi
    [[ -n $dialog ]] || dialog=$(find_window "Export Recieve Text")
    xdo windowfocus --sync "$dialog"
    xdo type --delay 5 "$1"
    xdo key Return
    wait_until "the save dialog to close" window_gone "Export Recieve Text"
}

# The saves of a run are numbered across calls, so that no save has to
# answer the dialog's question about replacing an earlier one.
RECEIVED_SAVES=0

# expect_received TEXT: saves the receive pane until it holds exactly TEXT
# (the answers may still be on their way at the first save).
expect_received() {
    local end=$((SECONDS + DEADLINE)) file
    while true; do
        RECEIVED_SAVES=$((RECEIVED_SAVES + 1))
        file=$WORK/received$RECEIVED_SAVES.txt
        save_receive_pane "$file"
        printf '%s' "$1" | cmp -s - "$file" && return 0
        ((SECONDS < end)) ||
            fail "the receive pane holds \"$(cat "$file" 2>/dev/null)\", expected \"$1\""
        sleep 0.2
    done
}
