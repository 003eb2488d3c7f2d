#!/usr/bin/env bash
# The program in a real X server: runs build/app/nendaro under Xvfb, drives it with xdotool
# through its real dialogs and keyboard, and takes screenshots to look at:
#
#   01-main-empty       the main window at start ("Ready")
#   02-open-dialog      File > Open's dialog with the record file's path typed in
#   03-main-with-data   the table after the open, columns fitted, counts in the status bar
#   04-menu-file, 05-menu-edit, 06-menu-help   the three menus
#   07-help             the help window
#   08-about            the about box
#   11-save-dialog      File > Save As's dialog
#   12-save-box         the first box the save showed, if any (the spreadsheet route's notice)
#   13-after-save       the window after the save
#   14-progress-a, 14-progress-b   the "Processing..." window twice during a long load
#   15-main-large       the large table afterwards, at its last row (Ctrl+End)
#   16-start-with-file  a second run, started with a file named on the command line
#   17-open-recent      File > Open Recent, most recent first
#   18-drop             the window after a file was dragged onto it from another program
#   19-help-with-wm     the help window shown a third time under a window manager (openbox)
#   20-main-xml         a windows-1250 feed with attributes, read with Edit > Read as XML
#   21-evdev-hint       evdev.xml named at start, read by tags: the status bar's hint to read records
#   22-save-proposed    Save As after it: evdev.xls proposed beside evdev.xml
#   23-save-filters     the dialog's list of file types, Text (Tab delimited) among them
#   24-save-replace     the question before an existing file is replaced
#   25-saved-text       the status after saving evdev.txt: tab-separated text, named
#   26-reading-xml      Edit > Read as XML chosen: the file read again, the hint to read records
#   27-progress-with-cancel   the progress window with its Cancel button, under openbox
#   28-load-cancelled   the window after Escape cancelled that load
#   29-close-while-loading    closing the main window during a load asks whether to cancel
#   30-record-chooser   Edit > Read Records...: the kinds of records evdev.xml repeats, the guess
#                       selected
#   31-records          OK: the file read as records of the guess, the record and the values left
#                       out in the status bar
#   32-selection        rows chosen with Shift+Down and Ctrl+Space: a run of rows and one more
#   33-sorted-ascending a click on the first column's header: sorted by it, marked so
#   34-sorted-descending  a second click: the other way
#   35-find-dialog      Edit > Find (Ctrl+F) with a text typed
#   36-found            Find Next, then F3: the row found selected, the status bar saying which
#   37-not-found        a text in no row: the status bar says so
#   38-drop-two         two files dropped together: one table, a first column naming each file
#   39-sheet-tabs       Edit > Read Records... with two kinds chosen: a tab per sheet
#
# NENDARO_CANCEL_MB=3072 makes the cancelled load one of a file that size (made, then
# removed) instead of the large file of 14 and 15 (the load of 27 and 28).
# It also checks, and fails if not: keys pressed during the long load (Ctrl+O, F5) ran
# nothing, then or afterwards; Save As added the default extension; Exit ended the program
# with status 0; the file named at start and the dropped file were opened (they head the
# recent files); the windows wrote nothing to Qt's shared configuration; under a window
# manager the help window comes back where it was each time it is shown; the window's class is
# the one the desktop entry names (StartupWMClass) and it carries an icon; Save As proposes
# the open file's name, asks before replacing a file, and a .txt name saves text; Read as XML
# is kept in the configuration; Escape in the progress window cancels a load at once, and Yes
# to the question asked when the main window is closed during a load ends the program; Edit >
# Read Records... shows its chooser, and Enter there reads the records; a sort by two clicks on
# a header is the order a save writes.
#
#   tests/gui/xvfb_screenshots.sh [BUILD_DIR] [OUT_DIR]     (defaults: build, BUILD_DIR/screenshots)
#
# Needs Xvfb, xdotool and ImageMagick's import (./dev.sh setup installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
out=${2:-$build/screenshots}
app=$build/app/nendaro
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "xvfb_screenshots: $tool is missing" >&2; exit 2; }
done
[ -x "$app" ] || { echo "xvfb_screenshots: $app is not built" >&2; exit 2; }
mkdir -p "$out"
rm -f "$out"/*.png

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- Record files --------------------------------------------------------------------------
small=$work/books.xml
{
    printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<catalog>\r\n'
    authors=("Ada Lovelace" "Alan Turing" "Grace Hopper" "Edsger Dijkstra" "Barbara Liskov")
    for i in $(seq 1 40); do
        printf '\t<book>\r\n\t\t<id>%d</id>\r\n\t\t<title>Collected notes, volume %d</title>\r\n' "$i" "$i"
        printf '\t\t<author>%s</author>\r\n\t\t<year>%d</year>\r\n' "${authors[$((i % 5))]}" $((1950 + i))
        printf '\t\t<price>%d.%02d</price>\r\n' $((10 + i % 17)) $((i * 7 % 100))
        [ $((i % 3)) -eq 0 ] && printf '\t\t<note>Caf\xc3\xa9 edition, \xe2\x82\xac %d</note>\r\n' "$i"
        printf '\t</book>\r\n'
    done
    printf '</catalog>\r\n'
} >"$small"

# An Atom-like feed in windows-1250, space-indented, with attributes and references.
feed=$work/feed.xml
{
    printf '<?xml version="1.0" encoding="windows-1250"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n'
    printf '  <!-- countries -->\n'
    for c in 'T\xf6r\xf6korsz\xe1g' 'Magyarorsz\xe1g' '\x8aved &amp; Nor' '\xc8esko'; do
        printf '  <entry lang="hu">\n    <title>%b</title>\n    <link href="http://example.org/"/>\n  </entry>\n' "$c"
    done
    printf '</feed>\n'
} >"$feed"

large=$work/large.xml
large_mb=${NENDARO_SCREENSHOT_MB:-400}
if [ -x "$build/bench/gen_records" ]; then
    "$build/bench/gen_records" "$large_mb" "$large" >/dev/null
else
    # A plainer record file of about the same size.
    awk -v mb="$large_mb" 'BEGIN {
        printf "<?xml version=\"1.0\"?>\r\n<root>\r\n";
        for (n = 1; bytes < mb * 1000000; n++) {
            line = sprintf("\t<rec>\r\n\t\t<id>%d</id>\r\n\t\t<name>name %d</name>\r\n\t\t<value>%d</value>\r\n\t</rec>\r\n", n, n * 7, n * 13);
            printf "%s", line; bytes += length(line);
        }
        printf "</root>\r\n" }' >"$large"
fi

# --- X server and program ------------------------------------------------------------------
# The server picks a free display itself and writes its number once it accepts clients, so
# neither another server on a guessed number nor a slow start can catch the program out.
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -s "$work/display" ] || { fail "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
export QT_QPA_PLATFORM=xcb
# A configuration of its own: a first run, and nothing of the user's touched.
export XDG_CONFIG_HOME=$work/config

shot() { import -window root "$out/$1.png"; }
# Waits for a visible window whose title matches the pattern; prints its id.
wait_window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    return 1
}
# The main window's title: the program and its version, after the name of the file shown.
main_title='^(.+ - )?Nendaro v[0-9.]* ?$'
gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
key() { xdotool key --delay 60 "$@"; sleep 0.3; }

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "$main_title") || {
    fail "the main window did not appear"
    if ! kill -0 "$app_pid" 2>/dev/null; then
        status=0
        wait "$app_pid" || status=$?
        echo "the program ended with status $status:" >&2
    fi
    cat "$work/app.log" >&2
    exit 1
}
xdotool windowfocus --sync "$main"
sleep 0.5
shot 01-main-empty

# Types path into the focused file dialog's name box and accepts it.
choose_file() {
    local dialog
    dialog=$(wait_window "$1") || { fail "the $1 dialog did not appear"; return 1; }
    xdotool windowfocus --sync "$dialog"
    sleep 0.3
    key ctrl+a
    xdotool type --delay 5 "$2"
    sleep 0.3
    [ -n "${3:-}" ] && shot "$3"
    key Return
}

# File > Open through the real dialog.
key ctrl+o
choose_file '^Open$' "$small" 02-open-dialog
sleep 1
shot 03-main-with-data

# The menus.
xdotool windowfocus --sync "$main"
# (Escape closes a menu and a second one leaves the menu bar, as in any Qt program.)
key alt+f
shot 04-menu-file
key Escape Escape
key alt+e
shot 05-menu-edit
key Escape Escape
key alt+h
shot 06-menu-help
key Escape Escape

# Help and About.
key F1
help=$(wait_window '^Nendaro v[0-9.]* Help$') || fail "the help window did not appear"
sleep 0.3
shot 07-help
[ -n "${help:-}" ] && xdotool windowfocus --sync "$help" && key Escape
xdotool windowfocus --sync "$main"
key alt+h a
sleep 0.3
shot 08-about
key Return

# File > Save As through the real dialog, without an extension: the default one is added.
xdotool windowfocus --sync "$main"
key ctrl+s
choose_file '^Save As$' "$work/saved" 11-save-dialog
# Answer the boxes the save shows (the spreadsheet route's notice, a warning) until it is done.
shot_taken=""
for _ in $(seq 300); do
    box=$(xdotool search --onlyvisible --name '^(Message|Warning)$' 2>/dev/null | tail -1 || true)
    if [ -n "$box" ]; then
        sleep 0.3
        [ -z "$shot_taken" ] && shot 12-save-box && shot_taken=1
        xdotool windowfocus --sync "$box"
        key Return
        continue
    fi
    [ -s "$work/saved.xls" ] && gone '^Processing\.\.\.$' && break
    sleep 0.1
done
sleep 0.5
shot 13-after-save
[ -s "$work/saved.xls" ] || fail "Save As did not write saved.xls"
[ -e "$work/saved" ] && fail "Save As wrote the file without the default extension"

# A long load: the progress window appears and moves; keys pressed meanwhile run nothing.
xdotool windowfocus --sync "$main"
key ctrl+o
choose_file '^Open$' "$large"
progress=$(wait_window '^Processing\.\.\.$') || fail "the progress window did not appear"
xdotool key ctrl+o F5 ctrl+o
shot 14-progress-a
sleep 0.3
shot 14-progress-b
for _ in $(seq 600); do gone '^Processing\.\.\.$' && break; sleep 0.1; done
sleep 1.5
gone '^Processing\.\.\.$' || fail "the progress window is still open"
if ! gone '^Open$'; then
    fail "a key pressed during the load opened File > Open afterwards"
    key Escape
fi
xdotool windowfocus --sync "$main"
key ctrl+End
sleep 0.5
shot 15-main-large

# Edit > Read as XML, which reads the open file again at once, then a feed in its own encoding.
key alt+e x
for _ in $(seq 20); do gone '^Processing\.\.\.$' || break; sleep 0.1; done
for _ in $(seq 600); do gone '^Processing\.\.\.$' && break; sleep 0.1; done
sleep 1
# The progress window had the focus; with no window manager nobody hands it back.
xdotool windowfocus --sync "$main"
key ctrl+o
choose_file '^Open$' "$feed"
sleep 1
shot 20-main-xml

# File > Exit ends the program with status 0.
xdotool windowfocus --sync "$main"
key alt+f e
status=0
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
    fail "File > Exit did not end the program"
else
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
fi
app_pid=""

# The recent files as kept, most recent first.
recent() { grep '^RecentFiles=' "$XDG_CONFIG_HOME/nendaro/nendaro.conf" 2>/dev/null | cut -d= -f2-; }

# A second run with a file named on the command line: it opens at start.
named=$work/named.xml
cp "$small" "$named"
"$app" "$named" >>"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window "$main_title") || { fail "the main window did not appear again"; exit 1; }
for _ in $(seq 100); do [[ "$(recent)" == "$named"* ]] && break; sleep 0.05; done
sleep 0.5
shot 16-start-with-file
wait_window '^named\.xml - Nendaro v[0-9.]*$' >/dev/null ||
    fail "the title does not name the file opened: $(xdotool getwindowname "$main")"
[[ "$(recent)" == "$named"* ]] || fail "the file named at start was not opened: $(recent)"

# File > Open Recent: the named file, then the two of the first run.
xdotool windowfocus --sync "$main"
key alt+f r
shot 17-open-recent
key Escape Escape Escape

# Files dragged from another program and dropped on the list: drag FILE...
drag() {
    "$build/tests/gui/drag_source" "$@" >>"$work/app.log" 2>&1 &
    source_pid=$!
    source_window=$(wait_window '^Drag source$') || fail "the drag source did not appear"
    if [ -n "${source_window:-}" ]; then
        # Pressed in the source, then moved in steps onto the list, as a hand would.
        xdotool mousemove --sync --window "$source_window" 80 40
        sleep 0.3
        xdotool mousedown 1
        sleep 0.5
        for step in 10 20 40 80 160 240 320 400; do
            xdotool mousemove --sync "$step" "$step"
            sleep 0.15
        done
        sleep 0.5
        xdotool mouseup 1
    fi
}
dropped=$work/dropped.xml
printf '<r><e><name>dropped</name><size>1</size></e><e><name>file</name><size>2</size></e></r>' >"$dropped"
drag "$dropped"
for _ in $(seq 100); do [[ "$(recent)" == "$dropped"* ]] && break; sleep 0.05; done
sleep 0.5
shot 18-drop
[[ "$(recent)" == "$dropped"* ]] || fail "the dropped file was not opened: $(recent)"
kill "$source_pid" 2>/dev/null || true
# Two files dropped together make one table, its first column naming each row's file.
second=$work/second.xml
printf '<r><e><name>second</name><colour>red</colour></e></r>' >"$second"
drag "$dropped" "$second"
wait_window '^2 files - Nendaro v[0-9.]*$' >/dev/null ||
    fail "two files dropped were not combined: $(xdotool getwindowname "$main")"
sleep 0.5
shot 38-drop-two
kill "$source_pid" 2>/dev/null || true
wait "$source_pid" 2>/dev/null || true
[ -e "$XDG_CONFIG_HOME/QtProject.conf" ] && fail "the file dialogs wrote Qt's shared configuration"

xdotool windowfocus --sync "$main"
key alt+f e
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" 2>/dev/null || true
app_pid=""

# Under a window manager, which frames the windows: the help window shown again comes back
# where it was (a window placed again while it is being mapped moves one title bar down).
if command -v openbox >/dev/null; then
    openbox >>"$work/app.log" 2>&1 &
    wm_pid=$!
    sleep 1
    "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(wait_window "$main_title") || fail "the main window did not appear under openbox"
    places=()
    for time in 1 2 3; do
        xdotool windowactivate --sync "$main" 2>/dev/null || true
        sleep 0.3
        key F1
        help=$(wait_window '^Nendaro v[0-9.]* Help$') || { fail "the help window did not appear"; break; }
        sleep 0.7
        places+=("$(xdotool getwindowgeometry "$help" | grep Position)")
        # Its size is fixed: openbox offers no maximising (it keeps minimising whatever the
        # window asks).
        [[ "$(xprop -id "$help" _NET_WM_ALLOWED_ACTIONS)" == *_NET_WM_ACTION_MAXIMIZE* ]] &&
            fail "openbox lets the help window be maximised"
        [ "$time" -eq 3 ] && shot 19-help-with-wm
        xdotool windowactivate --sync "$help" 2>/dev/null || true
        key Escape
        sleep 0.5
    done
    [ "${places[0]:-}" = "${places[1]:-}" ] && [ "${places[1]:-}" = "${places[2]:-}" ] ||
        fail "the help window moved between showings: ${places[*]}"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""

    # A long load cancelled with Escape in the progress window: it goes at once, and the
    # status bar says the file was not opened. Then closing the main window during a load
    # asks first; Yes ends the program once the load has stopped.
    cancelled=$large
    if [ -n "${NENDARO_CANCEL_MB:-}" ] && [ -x "$build/bench/gen_records" ]; then
        cancelled=$work/cancelled.xml
        "$build/bench/gen_records" "$NENDARO_CANCEL_MB" "$cancelled" >/dev/null
    fi
    "$app" "$cancelled" >>"$work/app.log" 2>&1 &
    app_pid=$!
    progress=$(wait_window '^Processing\.\.\.$') || fail "the progress window did not appear"
    sleep 1
    shot 27-progress-with-cancel
    [[ "$(xprop -id "$progress" _NET_WM_ALLOWED_ACTIONS)" == *_NET_WM_ACTION_MAXIMIZE* ]] &&
        fail "openbox lets the progress window be maximised"
    if [ -n "${progress:-}" ]; then
        xdotool windowactivate --sync "$progress" 2>/dev/null || true
        xdotool key Escape
        for _ in $(seq 20); do gone '^Processing\.\.\.$' && break; sleep 0.1; done
        gone '^Processing\.\.\.$' || fail "Escape did not cancel the load within 2 s"
    fi
    sleep 0.5
    shot 28-load-cancelled
    main=$(wait_window "$main_title") || fail "the main window went"
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key F5
    wait_window '^Processing\.\.\.$' >/dev/null || fail "Refresh showed no progress window"
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key alt+F4
    question=$(wait_window '^Confirm$') || fail "closing during the load asked nothing"
    sleep 0.3
    shot 29-close-while-loading
    if [ -n "${question:-}" ]; then
        xdotool windowactivate --sync "$question" 2>/dev/null || true
        key alt+y
    fi
    for _ in $(seq 30); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "Yes to the question did not end the program within 3 s"
        kill "$app_pid" 2>/dev/null || true
    fi
    status=0
    wait "$app_pid" 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status after Yes"
    app_pid=""
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
else
    fail "openbox is missing: the help window is not checked under a window manager"
fi

# Under a window manager, on one of Debian's own XML files: the hint after the tag reading,
# the name Save As proposes, its filters, the question before a file is replaced, a .txt name
# saving text, and the reading shown after Edit > Read as XML.
evdev=/usr/share/X11/xkb/rules/evdev.xml
if command -v openbox >/dev/null && [ -r "$evdev" ]; then
    export XDG_CONFIG_HOME=$work/config-evdev  # a first run: read by tags
    openbox >>"$work/app.log" 2>&1 &
    wm_pid=$!
    sleep 1
    "$app" "$evdev" >>"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(wait_window "$main_title") || fail "the main window did not appear with evdev.xml"
    sleep 2
    shot 21-evdev-hint

    # The window's class is the one the desktop entry names, and it has an icon.
    wm_class=$(xprop -id "$main" WM_CLASS | sed -n 's/.*= "\(.*\)", "\(.*\)"$/\2/p')
    entry_class=$(sed -n 's/^StartupWMClass=//p' packaging/org.nendaro.nendaro.desktop)
    [ -n "$wm_class" ] && [ "$wm_class" = "$entry_class" ] ||
        fail "the window's class '$wm_class' is not the desktop entry's StartupWMClass '$entry_class'"
    xprop -id "$main" _NET_WM_ICON | grep -q 'not found' && fail "the window has no icon"

    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key ctrl+s
    save=$(wait_window '^Save As$') || fail "the Save As dialog did not appear"
    sleep 0.7
    shot 22-save-proposed
    if [ -n "${save:-}" ]; then
        # Every name typed from here on lies in the work folder, so that a stray Return saves
        # nothing beside evdev.xml. A file that exists: the dialog asks; No leaves it open.
        key ctrl+a
        xdotool type --delay 5 "$work/saved.xls"
        key Return
        sleep 0.7
        shot 24-save-replace
        key Escape
        # The list of file types, at the bottom of the dialog left of Cancel (xwininfo gives
        # the absolute place of a framed window); Text (Tab delimited) turns the name's
        # suffix into .txt, and the name saves text.
        key ctrl+a
        xdotool type --delay 5 "$work/evdev.xls"
        left=$(xwininfo -id "$save" | sed -n 's/.*Absolute upper-left X: *//p')
        top=$(xwininfo -id "$save" | sed -n 's/.*Absolute upper-left Y: *//p')
        width=$(xwininfo -id "$save" | sed -n 's/.*Width: *//p')
        height=$(xwininfo -id "$save" | sed -n 's/.*Height: *//p')
        xdotool mousemove --sync $((left + width / 2)) $((top + height - 22)) click 1
        sleep 0.7
        shot 23-save-filters
        key Down Down Return
        key Return
        for _ in $(seq 100); do [ -s "$work/evdev.txt" ] && gone '^Save As$' && break; sleep 0.1; done
        sleep 0.7
        shot 25-saved-text
        [ -s "$work/saved.xls" ] || fail "saved.xls is gone"
        head -c 17 "$work/evdev.txt" | grep -q '^xkbConfigRegistry' ||
            fail "evdev.txt is not the table as text: $(head -c 40 "$work/evdev.txt" | od -c | head -2)"
    fi

    # Edit > Read as XML reads the file again at once and is kept.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key alt+e x
    sleep 2
    shot 26-reading-xml
    grep -q '^ReadAsXml=true' "$XDG_CONFIG_HOME/nendaro/nendaro.conf" ||
        fail "Read as XML was not kept"

    # Edit > Read Records... surveys the file and asks which kind makes the rows; Enter takes
    # the guess, selected, and the file is read as records of it.
    key alt+e c
    if wait_window '^Read Records$' >/dev/null; then
        sleep 0.7
        shot 30-record-chooser
        key Return
        for _ in $(seq 50); do gone '^Read Records$' && break; sleep 0.1; done
        gone '^Read Records$' || fail "Enter did not close the record chooser"
        sleep 2
        shot 31-records
    else
        fail "Edit > Read Records... showed no chooser"
    fi

    # Edit > Read Records... again, Shift+Down taking the next kind too: a tab per sheet.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key alt+e c
    if wait_window '^Read Records$' >/dev/null; then
        sleep 0.7
        key shift+Down
        key Return
        for _ in $(seq 50); do gone '^Read Records$' && break; sleep 0.1; done
        sleep 2
        shot 39-sheet-tabs
    else
        fail "Edit > Read Records... showed no chooser the second time"
    fi

    # Ctrl+Q ends the program with status 0.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key ctrl+q
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "Ctrl+Q did not end the program"
        kill "$app_pid" 2>/dev/null || true
    fi
    status=0
    wait "$app_pid" 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status after Ctrl+Q"
    app_pid=""
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
fi

# Under a window manager, the small table worked with: rows selected from the keyboard, sorted
# by a click on a header (twice: descending) and saved in that order, and Edit > Find.
if command -v openbox >/dev/null; then
    export XDG_CONFIG_HOME=$work/config-table  # a first run: read by tags
    openbox >>"$work/app.log" 2>&1 &
    wm_pid=$!
    sleep 1
    "$app" "$small" >>"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(wait_window "$main_title") || fail "the main window did not appear with books.xml"
    sleep 1.5
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    # Down to the third row; Shift+Down three times; Ctrl+Down twice and Ctrl+Space: rows 3 to
    # 6 and row 8.
    key Down Down Down shift+Down shift+Down shift+Down ctrl+Down ctrl+Down ctrl+space
    shot 32-selection

    # The header of the first column, below the menu bar (xwininfo: the client area's place).
    left=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
    top=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
    xdotool mousemove --sync $((left + 12)) $((top + 32)) click 1
    sleep 0.7
    shot 33-sorted-ascending
    xdotool click 1
    sleep 0.7
    shot 34-sorted-descending
    xdotool mousemove --sync $((left + 300)) $((top + 200))
    key ctrl+s
    choose_file '^Save As$' "$work/sorted.txt"
    for _ in $(seq 50); do [ -s "$work/sorted.txt" ] && gone '^Save As$' && break; sleep 0.1; done
    sleep 0.5
    [ "$(sed -n 2p "$work/sorted.txt" | cut -f1)" = "40" ] &&
        [ "$(tail -n 1 "$work/sorted.txt" | cut -f1)" = "1" ] ||
        fail "the save did not keep the order shown (id descending): $(head -c 60 "$work/sorted.txt" | od -c | head -3)"

    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key ctrl+f
    find=$(wait_window '^Find$') || fail "Edit > Find showed no window"
    if [ -n "${find:-}" ]; then
        [[ "$(xprop -id "$find" _NET_WM_ALLOWED_ACTIONS)" == *_NET_WM_ACTION_MAXIMIZE* ]] &&
            fail "openbox lets the Find window be maximised"
        xdotool type --delay 5 "Hopper"
        sleep 0.3
        shot 35-find-dialog
        key Return
        sleep 0.5
        key F3  # in the Find window as in the main window
        sleep 0.5
        shot 36-found
        key ctrl+a
        xdotool type --delay 5 "nowhere at all"
        key Return
        sleep 0.5
        shot 37-not-found
        key Escape
        for _ in $(seq 20); do gone '^Find$' && break; sleep 0.1; done
        gone '^Find$' || fail "Escape did not close the Find window"
    fi

    xdotool windowactivate --sync "$main" 2>/dev/null || true
    key ctrl+q
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "Ctrl+Q did not end the program"
        kill "$app_pid" 2>/dev/null || true
    fi
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
fi

echo "screenshots in $out:"
ls "$out"
if [ "$failures" -gt 0 ]; then
    echo "program output:" >&2
    cat "$work/app.log" >&2
    exit 1
fi
echo "all checks passed"
