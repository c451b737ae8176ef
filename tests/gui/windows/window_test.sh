#!/usr/bin/env bash
# The real pfxpack.exe under Wine, driven with xdotool:
#
#   window_test.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds pfxpack.exe and hold_open.exe; WORK_DIR is an empty
# folder for the inputs, outputs and Wine's file traces. DISPLAY names an X
# server, and WINEPREFIX a booted Wine prefix that nothing else uses (its
# wineserver is ended when a program does not close); screenshots go to
# BUILD_DIR/screenshots. tools/windows/test.sh runs it.
#
# Wine runs without a window manager here. The program is driven through
# its keyboard focus order (Tab, space) as an operator without a mouse
# would; a dialog's OK is reached with Tab and pressed with space. The text
# of a message box is read with Ctrl+C, which a Windows message box copies
# to the clipboard (title, text and buttons), and Wine hands to X.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tools/lib.sh"
source "$here/../../lib/test-lib.sh"

build=$1
suite=$2
in="$suite/inputs"
mkdir -p "$in" "$build/screenshots"
# xdotool decodes the text it types by the locale.
export LC_ALL=C.UTF-8

# "Pfx-pack ä€ 2026!" in UTF-8: two characters outside ASCII go through
# Windows' keyboard input into the BMPString of the PKCS#12 file.
password=$'Pfx-pack \xc3\xa4\xe2\x82\xac 2026!'

# --- Windows and boxes -------------------------------------------------------

# The ids of the visible windows titled exactly $1.
titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }

# new_window TITLE SEEN: the id of a visible window titled TITLE that is not
# in SEEN (a blank-separated list; Wine gives every dialog its own X
# window); fails while there is none.
new_window() {
  local id
  for id in $(titled "$1"); do
    [[ " $2 " == *" $id "* ]] || { echo "$id"; return 0; }
  done
  return 1
}

# closed ID: whether the window is no longer visible.
closed() { ! xdotool search --onlyvisible --name '.*' 2>/dev/null | grep -qx "$1"; }

# result_box: the id of the box that ends an export, once there is one.
result_box() {
  local ids
  ids=$(titled 'PKCS#12 export completed'; titled 'Failed to generate PKCS#12')
  [[ -n $ids ]] && head -n 1 <<<"$ids"
}

# copied_box_text ID: presses Ctrl+C in the box and succeeds once the
# clipboard holds text. On busy cores a single Ctrl+C has been lost, and
# the box then read as empty: retry presses it again.
copied_box_text() {
  xdotool windowfocus --sync "$1" && xdotool key --clearmodifiers ctrl+c &&
    sleep 0.2 && xclip -o -selection clipboard -t UTF8_STRING | grep -q .
}

# box_text ID: the title and the text of a message box, on two lines.
box_text() {
  # xclip stays behind to serve the emptied clipboard until Wine takes it
  # over; its output must not hold the caller's $(...) open.
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  retry copied_box_text "$1" &&
    # ----\nTitle\n----\nText\n----\nButtons\n----
    xclip -o -selection clipboard -t UTF8_STRING | tr -d '\r' | sed -n '2p;4p'
}

# expect_box GOT TITLE TEXT
expect_box() {
  [[ $1 == "$2"$'\n'"$3" ]] ||
    { test_fail "expected the box \"$2\": \"$3\", got: ${1//$'\n'/: }"; return 1; }
}

# size ID: "WIDTH HEIGHT" of a window.
size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "$WIDTH $HEIGHT"
}

# screenshot NAME: the whole screen, once Wine has painted the last input.
screenshot() {
  sleep 0.5
  import -window root "$build/screenshots/$1.png"
}

# --- The program -------------------------------------------------------------

main_window() {
  local ids
  ids=$(xdotool search --onlyvisible --classname '^pfxpack\.exe$') && head -n 1 <<<"$ids"
}
ended() { ! kill -0 "$1" 2>/dev/null; }

# start_pfxpack TRACE [CONF]: starts the program with Wine's file channel
# traced into TRACE (and OPENSSL_CONF set to CONF when given), waits for its
# window and sets main to the window's id. The test's clean-up ends the
# program if the test does not close it.
start_pfxpack() {
  local conf=${2:-}
  (cd "$suite" && { [[ -z $conf ]] || export OPENSSL_CONF=$conf; } &&
    WINEDEBUG=-all,trace+file exec wine "$build/pfxpack.exe") >/dev/null 2>"$1" &
  app_pid=$!
  test_when_finished end_pfxpack
  main=$(retry main_window) || { test_fail "the pfxpack.exe window did not appear"; return 1; }
  xdotool windowfocus --sync "$main"
}

# stop_pfxpack: closes the window with Alt+F4, as an operator would, and
# checks that the program ends with status 0.
stop_pfxpack() {
  local status=0
  xdotool windowfocus --sync "$main" && xdotool key --clearmodifiers alt+F4 &&
    retry ended "$app_pid" || { test_fail "pfxpack.exe did not end after Alt+F4"; return 1; }
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || { test_fail "pfxpack.exe ended with status $status"; return 1; }
}

# end_pfxpack: a clean-up; ends a program that is still running (a dialog
# left open by a failed step, or a window that ignored Alt+F4).
end_pfxpack() {
  [[ -n $app_pid ]] || return 0
  echo "pfxpack.exe is still running: ending Wine's processes" >&2
  wineserver -k
  wait "$app_pid" || true
  app_pid=""
}

# windows_path PATH: the Windows form of an absolute Linux path, on Wine's
# drive Z: (the Linux root), as winepath -w gives it for the folders used
# here, but whole: winepath cuts its answer at 260 characters.
windows_path() { echo "Z:${1//\//\\}"; }

# typed_path FORM PATH: what is typed into a field for PATH: its Windows
# form as it stands (FORM 0); in double quotes with a blank after them, as
# Explorer's "Copy as path" is often pasted (1); with blanks around it (2).
typed_path() {
  case $1 in
    1) echo "\"$(windows_path "$2")\" " ;;
    2) echo "  $(windows_path "$2") " ;;
    *) windows_path "$2" ;;
  esac
}

# export_through_window [--shots NAME] [--before-confirm COMMAND] [--quoted]
#     [--blanks] CERT KEY CA P12:
# fills the four fields in a freshly started window (focus starts in the
# first), presses Export, answers both password dialogs and prints the box
# that follows (title, text), leaving it closed. NAME names screenshots of
# each step; COMMAND (a string for eval) runs just before the confirming OK;
# --quoted types the paths in double quotes and a blank, --blanks with
# blanks around them (typed_path).
export_through_window() {
  local shots="" before_confirm="" form=0 dialog seen="" box step
  while [[ $1 == --* ]]; do
    case $1 in
      --shots) shots=$2; shift ;;
      --before-confirm) before_confirm=$2; shift ;;
      --quoted) form=1 ;;
      --blanks) form=2 ;;
      *) echo "export_through_window: unknown option $1" >&2; return 1 ;;
    esac
    shift
  done
  xdotool type --delay 10 "$(typed_path "$form" "$1")" && xdotool key Tab &&
    xdotool type --delay 10 "$(typed_path "$form" "$2")" && xdotool key Tab &&
    xdotool type --delay 10 "$(typed_path "$form" "$3")" && xdotool key Tab &&
    xdotool type --delay 10 "$(typed_path "$form" "$4")" || return 1
  [[ -z $shots ]] || screenshot "$shots-window"
  # Past the four select buttons to Export.
  xdotool key Tab Tab Tab Tab Tab space || return 1
  for step in password confirm; do
    dialog=$(retry new_window 'PKCS#12 password' "$seen") ||
      { test_fail "no $step dialog appeared"; return 1; }
    sleep 0.3
    xdotool type --delay 20 "$password" || return 1
    [[ -z $shots ]] || screenshot "$shots-$step"
    if [[ $step == confirm && -n $before_confirm ]]; then
      eval "$before_confirm" || return 1
    fi
    xdotool key Tab space || return 1
    [[ $step == password ]] || date +%s%3N >"$suite/confirmed"
    retry closed "$dialog" || { test_fail "the $step dialog did not close"; return 1; }
    seen="$seen $dialog"
  done
  box=$(retry result_box) || { test_fail "no message box after the passwords"; return 1; }
  sleep 0.3
  [[ -z $shots ]] || screenshot "$shots-box"
  box_text "$box" && xdotool key space &&
    expect "the message box did not close" retry closed "$box"
}

# --- Files -------------------------------------------------------------------

# make_inputs DIR: a CA, a leaf certificate it signed and the leaf's key,
# made by the openssl command line (its complaint shown if it fails).
make_inputs() {
  quietly openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/ca-key.pem" -out "$1/ca.pem" \
    -subj '/CN=pfxpack Windows test CA' -days 30 &&
    quietly openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1/key.pem" \
      -out "$1/leaf.csr" -subj '/CN=pfxpack Windows test leaf' &&
    quietly openssl x509 -req -in "$1/leaf.csr" -CA "$1/ca.pem" -CAkey "$1/ca-key.pem" \
      -out "$1/cert.pem" -days 30
}

# der_of KIND FILE: the SHA-256 of FILE's DER form; openssl says why if it
# cannot read it.
der_of() { openssl "$1" -in "$2" -outform DER | sha256sum; }

# check_export P12: openssl reads P12 with the password and finds the
# inputs' key, the leaf and the CA certificate.
check_export() {
  local p12=$1 pass="pass:$password" got="$suite/got"
  mkdir -p "$got"
  openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nokeys -clcerts -out "$got/leaf.pem" &&
    openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nokeys -cacerts -out "$got/ca.pem" &&
    openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nocerts -nodes -out "$got/key.pem" ||
    { test_fail "openssl cannot read $p12 with the password"; return 1; }
  [[ $(der_of x509 "$got/leaf.pem") == $(der_of x509 "$in/cert.pem") ]] ||
    { test_fail "the leaf read back differs"; return 1; }
  [[ $(der_of x509 "$got/ca.pem") == $(der_of x509 "$in/ca.pem") ]] ||
    { test_fail "the CA certificate read back differs"; return 1; }
  [[ $(der_of pkey "$got/key.pem") == $(der_of pkey "$in/key.pem") ]] ||
    { test_fail "the key read back differs"; return 1; }
}

# export_ok P12 SHOWN [OPTION...]: an export of the inputs to P12 through
# the window (OPTIONs as export_through_window's), its completion box naming
# SHOWN as the output, and openssl reading the file back.
export_ok() {
  local p12=$1 shown=$2 box
  shift 2
  box=$(export_through_window "$@" "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$p12") &&
    expect_box "$box" "PKCS#12 export completed" \
      "The PKCS#12 file has been generated and saved at $shown" &&
    check_export "$p12"
}

# folder_for_300 BASE NAME_LENGTH: makes and prints a folder below BASE
# whose Windows path, with a separator and a file name of NAME_LENGTH
# characters, is 300 characters long.
folder_for_300() {
  local dir=$1 left letter=a length
  length=$(windows_path "$dir")
  left=$((300 - 1 - $2 - ${#length}))
  while ((left > 0)); do
    length=$((left > 120 ? 100 : left - 1))
    dir="$dir/$(head -c "$length" /dev/zero | tr '\0' "$letter")"
    left=$((left - length - 1))
    letter=$(tr a-y b-z <<<"$letter")
  done
  mkdir -p "$dir"
  echo "$dir"
}

# changed_ms FILE: when FILE was last replaced (its inode's change time),
# in milliseconds since 1970.
changed_ms() { date -d "$(stat -c %z "$1")" +%s%3N; }

# set_dpi N: Windows' display scaling, as LogPixels (96 is 100 %, 144 is
# 150 %), read by a program when it starts.
set_dpi() {
  quietly wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f &&
    wineserver -w
}

# refuses_conf FILE: the openssl command line fails with FILE as its
# configuration.
refuses_conf() { ! OPENSSL_CONF=$1 openssl dgst -sha256 </dev/null >/dev/null 2>&1; }

# no_conf_read TRACE: Wine's file trace shows no OpenSSL configuration file
# looked for, and nothing in the compiled-in folder; what it does show is
# printed.
no_conf_read() { ! grep -iE 'openssl\.cnf|pfxpack\\\\ssl' "$1" >&2; }

# --- The tests -----------------------------------------------------------------

# An OpenSSL configuration that, if read, would make every algorithm fetch
# fail (no FIPS provider here), where the static libcrypto's compiled-in
# folder has it and where OPENSSL_CONF points; the openssl command line,
# told to read it, fails.
planted_openssl_conf() {
  local ssl_dir="$WINEPREFIX/drive_c/Program Files/pfxpack/ssl"
  mkdir -p "$ssl_dir" &&
    printf 'openssl_conf = init\n[init]\nalg_section = evp\n[evp]\ndefault_properties = fips=yes\n' |
    tee "$ssl_dir/openssl.cnf" >"$in/openssl.cnf" &&
    expect "the planted OpenSSL configuration has no effect on openssl itself" \
      refuses_conf "$in/openssl.cnf"
}

# An export at 100 %, read back by openssl; no OpenSSL configuration file
# is opened, nor the compiled-in folder touched, though the trace sees the
# inputs.
export_at_100() {
  local trace="$suite/trace-export.log" p12="$in/out dir ä/exported.pfx"
  set_dpi 96 &&
    start_pfxpack "$trace" "$(winepath -w "$in/openssl.cnf")" &&
    mkdir -p "$(dirname "$p12")" &&
    export_ok "$p12" "$(winepath -w "$p12")" --shots export-100 &&
    size "$main" >"$suite/size-100" &&
    stop_pfxpack &&
    expect "the file trace shows no input file (is the trace working?)" \
      grep -qi 'cert\.pem' "$trace" &&
    expect "an OpenSSL configuration file was looked for" no_conf_read "$trace"
}

# A key that is not the certificate's, onto the file export_at_100 wrote:
# the failure box, and that file stays as it was.
key_mismatch() {
  local p12="$in/out dir ä/exported.pfx" box sum
  sum=$(sha256sum <"$p12") || { test_fail "no export from export_at_100 to keep"; return 1; }
  start_pfxpack "$suite/trace-failure.log" &&
    box=$(export_through_window "$in/cert.pem" "$in/ca-key.pem" "$in/ca.pem" "$p12") &&
    expect_box "$box" "Failed to generate PKCS#12" \
      "pkcs12: private key does not match the certificate's public key" &&
    expect "the earlier file changed" test "$(sha256sum <"$p12")" == "$sum" &&
    stop_pfxpack
}

# At 150 % the window and its dialogs grow with the text (the screenshots
# show nothing cut).
export_at_150() {
  local w100 h100 w150 h150
  test_when_finished "set_dpi 96"
  read -r w100 h100 <"$suite/size-100" || { test_fail "no size at 100 % to compare with"; return 1; }
  set_dpi 144 &&
    start_pfxpack "$suite/trace-150.log" &&
    read -r w150 h150 < <(size "$main") &&
    export_ok "$in/scaled.pfx" "$(winepath -w "$in/scaled.pfx")" --shots export-150 &&
    stop_pfxpack &&
    echo "# window: ${w100}x${h100} at 100 %, ${w150}x${h150} at 150 %" &&
    expect "at 150 % the window did not grow with its text" \
      test $((w150 * 10)) -ge $((w100 * 14)) -a $((h150 * 10)) -ge $((h100 * 14))
}

# What Windows operators meet with paths, through the real window (Wine
# follows Linux links and ignores MAX_PATH by itself; output_faults_win_test
# proves the Windows logic with Windows' calls replaced).

# Inputs and output of 300 characters each; the completion box names the
# file in the long form, the one form that holds its path.
paths_of_300() {
  local long box
  long=$(folder_for_300 "$in/long" 5) &&
    cp "$in/cert.pem" "$long/c.pem" && cp "$in/key.pem" "$long/k.pem" &&
    cp "$in/ca.pem" "$long/a.pem" &&
    expect "the long output path is not 300 characters" \
      test "$(windows_path "$long/o.p12" | tr -d '\n' | wc -c)" -eq 300 &&
    start_pfxpack "$suite/trace-long.log" &&
    box=$(export_through_window "$long/c.pem" "$long/k.pem" "$long/a.pem" "$long/o.p12") &&
    expect_box "$box" "PKCS#12 export completed" \
      "The PKCS#12 file has been generated and saved at \\\\?\\$(windows_path "$long/o.p12")" &&
    check_export "$long/o.p12" &&
    stop_pfxpack
}

# Through a symbolic link: the file it names is replaced, the link stays,
# and the completion box names that file.
# Also measures how long after the confirming OK the file is replaced, for
# held_target (about two seconds under Wine here).
through_a_link() {
  local target="$in/linked/target.p12" link="$in/link.p12"
  mkdir -p "$in/linked" && echo earlier >"$target" && ln -s "$target" "$link" &&
    start_pfxpack "$suite/trace-link.log" &&
    export_ok "$link" "$(windows_path "$target")" &&
    expect "the link did not stay" test -L "$link" -a "$(readlink "$link")" = "$target" &&
    check_export "$target" &&
    echo $(($(changed_ms "$target") - $(cat "$suite/confirmed"))) >"$suite/replaced-after" &&
    stop_pfxpack
}

# A name that Windows maps to a device: refused, nothing written.
device_name() {
  local box
  start_pfxpack "$suite/trace-device.log" &&
    box=$(export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$in/Con.p12") &&
    expect_box "$box" "Failed to generate PKCS#12" \
      "open $(windows_path "$in/Con.p12"): CON is a reserved device name on Windows" &&
    expect "a file was written for a device name" \
      test -z "$(find "$in" -maxdepth 1 \( -iname 'con.p12' -o -name '.pfxpack-*' \))" &&
    stop_pfxpack
}

# hold_target FILE MS: runs hold_open.exe on FILE for MS milliseconds, as
# a virus scanner or sync client holds a new file, and returns once it
# holds it; its log ends with the moment it let go.
hold_target() {
  wine "$build/hold_open.exe" "$(windows_path "$1")" "$2" >"$suite/hold.log" 2>&1 &
  retry grep -q ready "$suite/hold.log" || { test_fail "hold_open did not open $1"; return 1; }
}

# The target held by another program from just before the confirming OK
# until a second after the replace would come: the replace waits for it
# instead of failing at once, and happens once it is free.
held_target() {
  local held="$in/linked/target.p12" held_ms replaced_after sum released changed
  replaced_after=$(cat "$suite/replaced-after") ||
    { test_fail "no time of the replace from through_a_link"; return 1; }
  held_ms=$((replaced_after + 1000))
  sum=$(sha256sum <"$held")
  start_pfxpack "$suite/trace-held.log" &&
    export_ok "$held" "$(windows_path "$held")" \
      --before-confirm "hold_target $(printf %q "$held") $held_ms" &&
    expect "the held file was not replaced" test "$(sha256sum <"$held")" != "$sum" &&
    expect "a temporary file was left" test -z "$(find "$in/linked" -name '.pfxpack-*')" &&
    expect "hold_open did not let go" retry grep -q released "$suite/hold.log" &&
    released=$(sed -n 's/^released \([0-9]*\).*/\1/p' "$suite/hold.log") &&
    changed=$(changed_ms "$held") &&
    expect "the held file was replaced while held" test "$changed" -ge "$released" &&
    echo "# window: the file replaced ${replaced_after} ms after the OK; held for ${held_ms} ms" \
      "from just before the OK, $((changed - $(cat "$suite/confirmed"))) ms after it" \
      "($((changed - released)) ms after its release)" &&
    stop_pfxpack
}

# All four paths in double quotes with a blank after them, as "Copy as
# path" is pasted: read without the quotes and the blank, and the box
# names the output without them.
quoted_paths() {
  local quoted="$in/quoted dir/out.p12"
  mkdir -p "$(dirname "$quoted")" &&
    start_pfxpack "$suite/trace-quoted.log" &&
    export_ok "$quoted" "$(windows_path "$quoted")" --quoted &&
    stop_pfxpack
}

# All four paths with blanks around them: read without the blanks.
blanks_around_paths() {
  local out="$in/blanks dir/out.p12"
  mkdir -p "$(dirname "$out")" &&
    start_pfxpack "$suite/trace-blanks.log" &&
    export_ok "$out" "$(windows_path "$out")" --blanks &&
    stop_pfxpack
}

make_inputs "$in"
# xdotool types characters missing from the keymap by remapping a spare
# keycode on the fly, which Wine, having read the keymap when it started,
# would not see. Bind them before Wine starts a program.
xmodmap -e "keycode any = adiaeresis" -e "keycode any = EuroSign"

test_expect_success "a planted OpenSSL configuration would break openssl" planted_openssl_conf
test_expect_success "an export at 100 %, read back by openssl, no configuration read" export_at_100
test_expect_success "a key that is not the certificate's: the failure box" key_mismatch
test_expect_success "at 150 % the window grows with its text" export_at_150
test_expect_success "inputs and output of 300 characters" paths_of_300
test_expect_success "an export through a link replaces the file it names" through_a_link
test_expect_success "a device name is refused" device_name
test_expect_success "an output held by another program is replaced once free" held_target
test_expect_success "paths in double quotes and a blank are read without them" quoted_paths
test_expect_success "paths with blanks around them are read without the blanks" blanks_around_paths
test_done
