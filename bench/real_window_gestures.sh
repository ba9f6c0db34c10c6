#!/bin/bash
# Hover moves, clicks, a drag, a double click (and with "keys", letters and
# Return at the caret) in a window on the X display in DISPLAY, each while
# window_ping_probe measures how long the window's main thread is held.
# The points assume the app's window at 1200x800 at the screen's top left
# (the editor's text from about 280,100), or a bare editor of 1400x900.
#   real_window_gestures.sh WINDOW_ID LABEL [keys]
W=$1; L=$2; P=${PROBE:-./window_ping_probe}
X0=300; Y0=110
moves=""; for i in $(seq 0 59); do moves="$moves mousemove $((X0+i*9)) $((Y0+i*5)) sleep 0.1"; done
xdotool mousemove 600 700; sleep 0.5
$P $W 7.5 10 "$L hover" & sleep 0.3; xdotool $moves; wait
sleep 1
$P $W 5 10 "$L click" & sleep 0.3; for y in 150 260 380; do xdotool mousemove 420 $y click 1; sleep 1.3; done; wait
sleep 1
drag="mousemove 300 120 mousedown 1"; for i in $(seq 1 20); do drag="$drag mousemove $((300+i*20)) $((120+i*15)) sleep 0.05"; done; drag="$drag mouseup 1"
$P $W 3 10 "$L drag" & sleep 0.3; xdotool $drag; wait
sleep 1
$P $W 2 10 "$L double-click" & sleep 0.3; xdotool mousemove 470 222 click --repeat 2 --delay 80 1; wait
if [ "$3" = keys ]; then
  sleep 1; xdotool mousemove 300 102 click 1 key ctrl+Home; sleep 2
  $P $W 9 10 "$L key-a" & sleep 0.3; for i in 1 2 3 4 5; do xdotool key a; sleep 1.6; done; wait
  $P $W 7 10 "$L key-Return" & sleep 0.3; for i in 1 2 3; do xdotool key Return; sleep 2; done; wait
fi
