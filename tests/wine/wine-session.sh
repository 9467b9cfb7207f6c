# shellcheck shell=bash
# Sourced by the Wine tests: a private X server and a fresh Wine prefix in a scratch folder.
#
#   wine_session_start SCRATCH LOCALE_CACHE   sets DISPLAY, WINEPREFIX and the rest
#   wine_session_stop                         ends the Wine server and the X server
#
# Nothing touches the real home folder: HOME, the XDG folders and the prefix all live in SCRATCH.
# The ANSI code page is 932 (LANG=ja_JP.UTF-8 from a locale built into LOCALE_CACHE), so
# Shift-JIS names reach the programs as the shell would hand them over on a Japanese Windows.

wine_session_xvfb_pid=
wine_session_locale_env=()

# Runs a Wine command (wine, wineserver, winepath) in the session's Japanese locale.
wine_run() {
  env "${wine_session_locale_env[@]}" "$@"
}

# Builds the ja_JP.UTF-8 locale once into $1 (it is no Wine state, so it may be kept).
wine_session_locale() {
  local cache=$1
  if [[ ! -f $cache/ja_JP.UTF-8/LC_CTYPE ]]; then
    mkdir -p "$cache"
    localedef -i ja_JP -f UTF-8 "$cache/ja_JP.UTF-8" 2>/dev/null ||
      [[ -f $cache/ja_JP.UTF-8/LC_CTYPE ]] || return 1
  fi
}

wine_session_start() {
  local scratch=$1 locale_cache=$2
  mkdir -p "$scratch/home" "$scratch/tmp"
  wine_session_locale "$locale_cache" || {
    echo "wine-session: cannot build the ja_JP.UTF-8 locale" >&2
    return 1
  }
  export HOME=$scratch/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$scratch/tmp
  export WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all
  # No .NET or HTML engine installers, no menu entries or file associations in the home folder.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # The locale goes to Wine only (wine_run): this shell would look for it without LOCPATH.
  wine_session_locale_env=(LOCPATH="$locale_cache" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
  unset WAYLAND_DISPLAY

  # The X server picks a free display and reports it on a pipe.
  local display_file=$scratch/display
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" \
    >"$scratch/xvfb.log" 2>&1 &
  wine_session_xvfb_pid=$!
  local waited=0
  while [[ ! -s $display_file ]]; do
    if ! kill -0 "$wine_session_xvfb_pid" 2>/dev/null || ((waited > 600)); then
      echo "wine-session: Xvfb did not start (see $scratch/xvfb.log)" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  DISPLAY=:$(head -n 1 "$display_file")
  export DISPLAY

  wine_run wine wineboot --init >"$scratch/wineboot.log" 2>&1 || {
    echo "wine-session: wineboot failed (see $scratch/wineboot.log)" >&2
    return 1
  }
  wine_run wineserver -w

  # Wine's own fonts where a Windows system has them.
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  local wine_fonts
  for wine_fonts in /usr/share/wine/fonts /usr/lib/wine/fonts; do
    [[ -d $wine_fonts ]] && cp -n "$wine_fonts"/* "$fonts"/ 2>/dev/null
  done

  # Without a window manager, managed windows wait for one on every show and hide; and the
  # dialog's face, missing here, is drawn with IPA's proportional Gothic.
  local reg=$scratch/session.reg
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"ＭＳ Ｐゴシック"="IPAPGothic"' '"ＭＳ ゴシック"="IPAGothic"' '' |
    iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
  wine_run wine regedit /S "$(wine_path "$reg")" >>"$scratch/wineboot.log" 2>&1 || {
    echo "wine-session: regedit failed (see $scratch/wineboot.log)" >&2
    return 1
  }
  wine_run wineserver -w
}

wine_session_stop() {
  if [[ -n ${WINEPREFIX:-} ]]; then
    wine_run wineserver -k 2>/dev/null || true
  fi
  if [[ -n $wine_session_xvfb_pid ]]; then
    kill "$wine_session_xvfb_pid" 2>/dev/null || true
    wait "$wine_session_xvfb_pid" 2>/dev/null || true
    wine_session_xvfb_pid=
wine_session_locale_env=()

# Runs a Wine command (wine, wineserver, winepath) in the session's Japanese locale.
wine_run() {
  env "${wine_session_locale_env[@]}" "$@"
}
  fi
}

# The Windows form of a Unix path (Wine's Z: drive is the Unix root).
wine_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}
