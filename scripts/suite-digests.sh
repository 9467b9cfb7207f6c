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
