# The real pfxpack.exe under Wine, driven with xdotool; sourced by test.sh,
# which provides $work, $windows_build, DISPLAY, WINEPREFIX and fail.
#
# Wine runs without a window manager here. The program is driven through
# its keyboard focus order (Tab, space) as an operator without a mouse
# would; a dialog's OK is reached with Tab and pressed with space. The text
# of a message box is read with Ctrl+C, which a Windows message box copies
# to the clipboard (title, text and buttons), and Wine hands to X.

# "Pfx-pack ä€ 2026!" in UTF-8: two characters outside ASCII go through
# Windows' keyboard input into the BMPString of the PKCS#12 file.
password=$'Pfx-pack \xc3\xa4\xe2\x82\xac 2026!'

# wait_until COMMAND...: runs COMMAND every 0.1 s for up to 30 s until it
# succeeds.
wait_until() {
  for _ in $(seq 300); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The ids of the visible windows titled exactly $1.
titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }

# new_window TITLE SEEN: waits for a visible window titled TITLE whose id
# is not in SEEN (a blank-separated list; Wine gives every dialog its own
# X window) and prints its id.
new_window() {
  local title=$1 seen=${2:-} id
  for _ in $(seq 300); do
    for id in $(titled "$title"); do
      [[ " $seen " == *" $id "* ]] || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "no window titled '$title' appeared" >&2
  return 1
}

# closed ID: whether the window is no longer visible.
closed() { ! xdotool search --onlyvisible --name '.*' 2>/dev/null | grep -qx "$1"; }

# box_text ID: the title and the text of a message box, on two lines.
box_text() {
  # xclip stays behind to serve the emptied clipboard until Wine takes it
  # over; its output must not hold the caller's $(...) open.
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  # Ctrl+C on every try: on busy cores a single one has been lost, and the
  # box then read as empty.
  # shellcheck disable=SC2016 # expanded by the inner bash
  wait_until bash -c 'xdotool windowfocus --sync "$1" && xdotool key --clearmodifiers ctrl+c &&
    sleep 0.2 && xclip -o -selection clipboard -t UTF8_STRING | grep -q .' _ "$1"
  # ----\nTitle\n----\nText\n----\nButtons\n----
  xclip -o -selection clipboard -t UTF8_STRING | tr -d '\r' | sed -n '2p;4p'
}

# size ID: "WIDTH HEIGHT" of a window.
size() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT"
}

# screenshot NAME: the whole screen, once Wine has painted the last input.
screenshot() {
  sleep 0.5
  import -window root "$windows_build/screenshots/$1.png"
}

# start_pfxpack TRACE: starts the program with Wine's file channel traced
# into TRACE, waits for its window and sets main to the window's id.
start_pfxpack() {
  (cd "$work" && { [[ -z ${wine_openssl_conf:-} ]] || export OPENSSL_CONF=$wine_openssl_conf; } &&
    WINEDEBUG=-all,trace+file exec wine "$windows_build/pfxpack.exe") >/dev/null 2>"$1" &
  app_pid=$!
  main=$(wait_until xdotool search --onlyvisible --classname '^pfxpack\.exe$' &&
    xdotool search --onlyvisible --classname '^pfxpack\.exe$' | head -n 1) ||
    { echo "the pfxpack.exe window did not appear" >&2; return 1; }
  xdotool windowfocus --sync "$main"
}

# stop_pfxpack: closes the window with Alt+F4, as an operator would, and
# checks the program ends with status 0.
stop_pfxpack() {
  local status
  xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    # A dialog left open by a failed step, or a window that ignored Alt+F4.
    wineserver -k
    wait "$app_pid" || true
    app_pid=""
    echo "pfxpack.exe did not end after Alt+F4" >&2
    return 1
  fi
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || { echo "pfxpack.exe ended with status $status" >&2; return 1; }
}

# windows_path PATH: the Windows form of an absolute Linux path, on Wine's
# drive Z: (the Linux root), as winepath -w gives it for the folders used
# here, but whole: winepath cuts its answer at 260 characters.
windows_path() { echo "Z:${1//\//\\}"; }

# typed_path PATH: what is typed into a field for PATH: its Windows form,
# in double quotes as Explorer's "Copy as path" gives it when quote_paths
# is set.
typed_path() {
  if [[ -n ${quote_paths:-} ]]; then
    echo "\"$(windows_path "$1")\""
  else
    windows_path "$1"
  fi
}

# export_through_window CERT KEY CA P12 [SHOT]: fills the four fields in a
# freshly started window (focus starts in the first), presses Export,
# answers both password dialogs and prints the box that follows (title,
# text), leaving it closed. SHOT names screenshots of each step.
export_through_window() {
  local shot=${5:-} dialog seen="" box
  xdotool type --delay 10 "$(typed_path "$1")"
  xdotool key Tab
  xdotool type --delay 10 "$(typed_path "$2")"
  xdotool key Tab
  xdotool type --delay 10 "$(typed_path "$3")"
  xdotool key Tab
  xdotool type --delay 10 "$(typed_path "$4")"
  [[ -z $shot ]] || screenshot "$shot-window"
  # Past the four select buttons to Export.
  xdotool key Tab Tab Tab Tab Tab space
  for step in password confirm; do
    dialog=$(new_window 'PKCS#12 password' "$seen") || return 1
    sleep 0.3
    xdotool type --delay 20 "$password"
    [[ -z $shot ]] || screenshot "$shot-$step"
    if [[ $step == confirm && -n ${before_export:-} ]]; then
      $before_export || return 1
    fi
    xdotool key Tab space
    [[ $step == password ]] || date +%s%3N >"$work/confirmed"
    wait_until closed "$dialog" || { echo "the $step dialog did not close" >&2; return 1; }
    seen="$seen $dialog"
  done
  for _ in $(seq 300); do
    box=$( { titled 'PKCS#12 export completed'; titled 'Failed to generate PKCS#12'; } | head -n 1)
    [[ -n $box ]] && break
    sleep 0.1
  done
  [[ -n $box ]] || { echo "no message box after the passwords" >&2; return 1; }
  sleep 0.3
  [[ -z $shot ]] || screenshot "$shot-box"
  box_text "$box"
  xdotool key space
  wait_until closed "$box" || { echo "the message box did not close" >&2; return 1; }
}

# make_inputs DIR: a CA, a leaf certificate it signed and the leaf's key,
# made by the openssl command line (its complaint shown if it fails).
make_inputs() {
  local dir=$1
  quietly openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" \
    -subj '/CN=pfxpack Windows test CA' -days 30 &&
    quietly openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/key.pem" \
      -out "$dir/leaf.csr" -subj '/CN=pfxpack Windows test leaf' &&
    quietly openssl x509 -req -in "$dir/leaf.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
      -out "$dir/cert.pem" -days 30
}

# der_of KIND FILE: the SHA-256 of FILE's DER form; openssl says why if it
# cannot read it.
der_of() { openssl "$1" -in "$2" -outform DER | sha256sum; }

# check_export DIR P12: openssl reads P12 with the password and finds the
# inputs' key, the leaf and the CA certificate.
check_export() {
  local dir=$1 p12=$2 pass="pass:$password"
  openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nokeys -clcerts -out "$dir/got-leaf.pem" &&
    openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nokeys -cacerts -out "$dir/got-ca.pem" &&
    openssl pkcs12 -legacy -in "$p12" -passin "$pass" -nocerts -nodes -out "$dir/got-key.pem" ||
    { echo "openssl cannot read $p12 with the password" >&2; return 1; }
  [[ $(der_of x509 "$dir/got-leaf.pem") == $(der_of x509 "$dir/cert.pem") ]] ||
    { echo "the leaf read back differs" >&2; return 1; }
  [[ $(der_of x509 "$dir/got-ca.pem") == $(der_of x509 "$dir/ca.pem") ]] ||
    { echo "the CA certificate read back differs" >&2; return 1; }
  [[ $(der_of pkey "$dir/got-key.pem") == $(der_of pkey "$dir/key.pem") ]] ||
    { echo "the key read back differs" >&2; return 1; }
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

# hold_target: runs hold_open.exe on $held for $held_ms milliseconds, as
# a virus scanner or sync client holds a new file, and returns once it
# holds it; its log ends with the moment it let go. Used as before_export.
hold_target() {
  wine "$windows_build/hold_open.exe" "$(windows_path "$held")" "$held_ms" >"$work/hold.log" 2>&1 &
  wait_until grep -q ready "$work/hold.log" ||
    { echo "hold_open did not open $held" >&2; return 1; }
}

# set_dpi N: Windows' display scaling, as LogPixels (96 is 100 %, 144 is
# 150 %), read by a program when it starts.
set_dpi() {
  quietly wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f &&
    wineserver -w
}

expect_box() {
  local got=$1 title=$2 text=$3
  [[ $got == "$title"$'\n'"$text" ]] ||
    { echo "expected the box \"$title\": \"$text\", got: ${got//$'\n'/: }" >&2; return 1; }
}

# The window tests; each failure is reported through fail.
window_tests() {
  local in="$work/window" out box p12 sum
  mkdir -p "$in" "$windows_build/screenshots"
  make_inputs "$in" || { fail "window: making the inputs"; return; }
  # xdotool types characters missing from the keymap by remapping a spare
  # keycode on the fly, which Wine, having read the keymap when it
  # started, would not see. Bind them before Wine starts.
  xmodmap -e "keycode any = adiaeresis" -e "keycode any = EuroSign"

  # An OpenSSL configuration that, if read, would make every algorithm
  # fetch fail (no FIPS provider here), where the static libcrypto's
  # compiled-in folder has it and where OPENSSL_CONF points.
  local ssl_dir="$WINEPREFIX/drive_c/Program Files/pfxpack/ssl"
  mkdir -p "$ssl_dir"
  printf 'openssl_conf = init\n[init]\nalg_section = evp\n[evp]\ndefault_properties = fips=yes\n' \
    | tee "$ssl_dir/openssl.cnf" >"$in/openssl.cnf"
  wine_openssl_conf=$(winepath -w "$in/openssl.cnf")
  # That it would: the openssl command line, told to read it, fails.
  if OPENSSL_CONF="$in/openssl.cnf" openssl dgst -sha256 </dev/null >/dev/null 2>&1; then
    fail "window: the planted OpenSSL configuration has no effect on openssl itself"
  fi

  # 1. An export at 100 %, read back by openssl.
  set_dpi 96 || fail "window: setting the display scale to 96 dpi"
  start_pfxpack "$work/trace-export.log" || { fail "window: start"; return; }
  p12="$in/out dir ä/exported.pfx"
  mkdir -p "$(dirname "$p12")"
  box=$(export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$p12" export-100) ||
    fail "window: export"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(winepath -w "$p12")" ||
    fail "window: completion box"
  check_export "$in" "$p12" || fail "window: openssl reading the export back"
  local size_100
  size_100=$(size "$main")
  stop_pfxpack || fail "window: closing"
  wine_openssl_conf=""

  # No configuration file was opened, nor the compiled-in folder touched;
  # the trace did see the inputs.
  grep -qi 'cert\.pem' "$work/trace-export.log" ||
    fail "window: the file trace shows no input file (is the trace working?)"
  if grep -iE 'openssl\.cnf|pfxpack\\\\ssl' "$work/trace-export.log" >&2; then
    fail "window: an OpenSSL configuration file was looked for"
  fi

  # 2. A key that is not the certificate's: the failure box, and the file
  # written before stays as it was.
  sum=$(sha256sum <"$p12")
  start_pfxpack "$work/trace-failure.log" || { fail "window: start"; return; }
  box=$(export_through_window "$in/cert.pem" "$in/ca-key.pem" "$in/ca.pem" "$p12") ||
    fail "window: failed export"
  expect_box "$box" "Failed to generate PKCS#12" \
    "pkcs12: private key does not match the certificate's public key" ||
    fail "window: failure box"
  [[ $(sha256sum <"$p12") == "$sum" ]] || fail "window: the earlier file changed"
  stop_pfxpack || fail "window: closing"

  # 3. At 150 % the window and its dialogs grow with the text (the
  # screenshots, in build-windows/screenshots, show nothing cut).
  set_dpi 144 || fail "window: setting the display scale to 144 dpi"
  start_pfxpack "$work/trace-150.log" || { fail "window: start at 150 %"; return; }
  local size_150
  size_150=$(size "$main")
  out="$in/scaled.pfx"
  box=$(export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$out" export-150) ||
    fail "window: export at 150 %"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(winepath -w "$out")" ||
    fail "window: completion box at 150 %"
  check_export "$in" "$out" || fail "window: openssl reading the export at 150 % back"
  stop_pfxpack || fail "window: closing at 150 %"
  set_dpi 96 || fail "window: setting the display scale to 96 dpi"
  windows_path_tests "$in"
  read -r w100 h100 <<<"$size_100"
  read -r w150 h150 <<<"$size_150"
  echo "window: ${w100}x${h100} at 100 %, ${w150}x${h150} at 150 %"
  ((w150 * 10 >= w100 * 14 && h150 * 10 >= h100 * 14)) ||
    fail "window: at 150 % the window did not grow with its text"
}

# What Windows operators meet with paths, through the real window (Wine
# follows Linux links and ignores MAX_PATH by itself; output_faults_win_test
# proves the Windows logic with Windows' calls replaced). The inputs of
# window_tests are in $1.
windows_path_tests() {
  local in=$1 box long target link sum

  # 4. Inputs and output of 300 characters each.
  long=$(folder_for_300 "$in/long" 5)
  cp "$in/cert.pem" "$long/c.pem"
  cp "$in/key.pem" "$long/k.pem"
  cp "$in/ca.pem" "$long/a.pem"
  [[ $(windows_path "$long/o.p12" | tr -d '\n' | wc -c) -eq 300 ]] ||
    fail "window: the long output path is not 300 characters"
  start_pfxpack "$work/trace-long.log" || { fail "window: start"; return; }
  box=$(export_through_window "$long/c.pem" "$long/k.pem" "$long/a.pem" "$long/o.p12") ||
    fail "window: export with paths of 300 characters"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(windows_path "$long/o.p12")" ||
    fail "window: completion box for paths of 300 characters"
  check_export "$in" "$long/o.p12" || fail "window: openssl reading the export of 300 characters back"
  stop_pfxpack || fail "window: closing"

  # 5. Through a symbolic link: the file it names is replaced, the link stays.
  target="$in/linked/target.p12"
  link="$in/link.p12"
  mkdir -p "$in/linked"
  echo earlier >"$target"
  ln -s "$target" "$link"
  start_pfxpack "$work/trace-link.log" || { fail "window: start"; return; }
  box=$(export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$link") ||
    fail "window: export through a link"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(windows_path "$link")" ||
    fail "window: completion box through a link"
  [[ -L $link && $(readlink "$link") == "$target" ]] || fail "window: the link did not stay"
  check_export "$in" "$target" || fail "window: openssl reading the file behind the link back"
  # How long after the confirming OK the file is replaced, so that the
  # hold below spans that moment (about two seconds under Wine here).
  local replaced_after
  replaced_after=$(($(changed_ms "$target") - $(cat "$work/confirmed")))
  stop_pfxpack || fail "window: closing"

  # 6. A name that Windows maps to a device: refused, nothing written.
  start_pfxpack "$work/trace-device.log" || { fail "window: start"; return; }
  box=$(export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" "$in/Con.p12") ||
    fail "window: export to a device name"
  expect_box "$box" "Failed to generate PKCS#12" \
    "open $(windows_path "$in/Con.p12"): CON is a reserved device name on Windows" ||
    fail "window: failure box for a device name"
  [[ -z $(find "$in" -maxdepth 1 \( -iname 'con.p12' -o -name '.pfxpack-*' \)) ]] ||
    fail "window: a file was written for a device name"
  stop_pfxpack || fail "window: closing"

  # 7. The target held by another program from just before the confirming
  # OK until a second after the replace would come: the replace waits for
  # it instead of failing at once, and happens once it is free.
  held=$target
  held_ms=$((replaced_after + 1000))
  sum=$(sha256sum <"$held")
  start_pfxpack "$work/trace-held.log" || { fail "window: start"; return; }
  box=$(before_export=hold_target export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" \
    "$held") || fail "window: export onto a held file"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(windows_path "$held")" ||
    fail "window: completion box for a held file"
  [[ $(sha256sum <"$held") != "$sum" ]] || fail "window: the held file was not replaced"
  check_export "$in" "$held" || fail "window: openssl reading the once held file back"
  [[ -z $(find "$in/linked" -name '.pfxpack-*') ]] || fail "window: a temporary file was left"
  local released
  wait_until grep -q released "$work/hold.log" || fail "window: hold_open did not let go"
  released=$(sed -n 's/^released \([0-9]*\).*/\1/p' "$work/hold.log")
  (($(changed_ms "$held") >= released)) || fail "window: the held file was replaced while held"
  echo "window: the file replaced ${replaced_after} ms after the OK; held for ${held_ms} ms" \
    "from just before the OK, $(($(changed_ms "$held") - $(cat "$work/confirmed"))) ms after it" \
    "($(($(changed_ms "$held") - released)) ms after its release)"
  stop_pfxpack || fail "window: closing"

  # 8. All four paths in double quotes, as "Copy as path" gives them: read
  # without the quotes, and the box names the output without them.
  local quoted="$in/quoted dir/out.p12"
  mkdir -p "$(dirname "$quoted")"
  start_pfxpack "$work/trace-quoted.log" || { fail "window: start"; return; }
  box=$(quote_paths=1 export_through_window "$in/cert.pem" "$in/key.pem" "$in/ca.pem" \
    "$quoted") || fail "window: export with quoted paths"
  expect_box "$box" "PKCS#12 export completed" \
    "The PKCS#12 file has been generated and saved at $(windows_path "$quoted")" ||
    fail "window: completion box for quoted paths"
  check_export "$in" "$quoted" || fail "window: openssl reading the export of quoted paths back"
  stop_pfxpack || fail "window: closing"
}
