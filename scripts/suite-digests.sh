# shellcheck shell=bash
# Shared by the suite scripts: the digest record of a suite's outputs.
#
# A record is a header line "# PACKAGE VERSION" and then one line per source file: the file's
# SHA-256, that of its plain output, that of its cropped output ("skipped" for a refusal), and the
# file's name within the package.

# sha256_of FILE: prints the file's SHA-256.
sha256_of() {
  sha256sum "$1" | cut -d' ' -f1
}

# recorded_version RECORD PACKAGE: prints the package version the record was written from, if any.
recorded_version() {
  [[ -f $1 ]] || return 0
  sed -n -E "1s/^# $2 (.+)\$/\1/p" "$1"
}

# compare_digests GOLDEN ACTUAL: returns 0 when they are equal; otherwise shows the difference.
compare_digests() {
  local golden=$1 actual=$2
  if [[ ! -f $golden ]]; then
    echo "FAIL no digest record $golden; write it with scripts/update-suite-digests" >&2
    return 1
  fi
  if diff -q "$golden" "$actual" >/dev/null; then
    return 0
  fi
  echo "FAIL outputs differ from $golden (fields: source, plain, cropped, name):" >&2
  diff -u "$golden" "$actual" | tail -n +3 | grep '^[-+]' | head -n 60 >&2 || true
  if [[ $(head -n 1 "$golden") != "$(head -n 1 "$actual")" ]]; then
    echo "  the suite's source package changed: $(head -n 1 "$golden") -> $(head -n 1 "$actual")" >&2
  fi
  echo "  if the change is intended, write the record again with scripts/update-suite-digests" >&2
  echo "  and review its difference in the commit that makes it" >&2
  return 1
}

# other_formats CONVERT PALETTE FILE PCX_RC PCX_OUTPUT CHECK_DIR INDEX PNG_FLAG [FLAG...]:
# converts FILE again with FLAGs as a palette PNG (with PNG_FLAG when not empty) and as an 8-bit
# BMP. Each must end as the PCX run did (PCX_RC); when that converted, the PCX output and the two
# others go into CHECK_DIR as INDEX.pcx, INDEX.png and INDEX.bmp for scripts/check-indexed-outputs.
# Prints what went wrong, nothing when all is well.
other_formats() {
  local convert=$1 palette=$2 file=$3 pcx_rc=$4 pcx_output=$5 check=$6 index=$7 png_flag=$8
  shift 8
  local base format rc out=$check/.out
  base=$(basename "$file")
  for format in png bmp; do
    local extra=(-f "$format")
    [[ $format == png && -n $png_flag ]] && extra+=("$png_flag")
    rm -rf "$out"
    mkdir -p "$out"
    rc=0
    timeout -k 5 20 "$convert" "${extra[@]}" "$@" -p "$palette" -o "$out" "$file" \
      >/dev/null 2>"$check/.stderr" || rc=$?
    if grep -qE 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:' \
      "$check/.stderr"; then
      echo "-f $format: sanitizer report"
    elif [[ $rc -ne $pcx_rc ]]; then
      echo "-f $format: exit code $rc where the PCX run gave $pcx_rc"
    elif [[ $rc -eq 0 && ! -f $out/${base%.*}.$format ]]; then
      echo "-f $format: exit 0 but no ${base%.*}.$format written"
    elif [[ $rc -eq 0 ]]; then
      cp "$out/${base%.*}.$format" "$check/$index.$format"
      cp "$pcx_output" "$check/$index.pcx"
    fi
  done
  rm -rf "$out" "$check/.stderr"
}

# check_other_formats CHECK_DIR [--transparent]: runs scripts/check-indexed-outputs over a folder
# other_formats filled; prints its faults and returns non-zero on any.
check_other_formats() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    echo "FAIL Debian's python3-pil is needed to check the PNG and BMP outputs" >&2
    return 1
  fi
  "$here/check-indexed-outputs" "$@" >&2
}
