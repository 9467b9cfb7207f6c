# bash completion for quorvane-convert

# Folders, and files whose lower-case name ends in one of the extensions given.
_quorvane_convert_pick() {
  local f ext
  while IFS= read -r f; do
    if [[ -d $f ]]; then
      COMPREPLY+=("$f")
      continue
    fi
    for ext in "$@"; do
      if [[ ${f,,} == *."$ext" ]]; then
        COMPREPLY+=("$f")
        break
      fi
    done
  done < <(compgen -f -- "$cur")
}

_quorvane_convert() {
  local cur prev word i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # After "--" every word is a source.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
    fi
  done

  case $prev in
    -p | --palette)
      compopt -o filenames 2>/dev/null
      _quorvane_convert_pick act gpl pal
      return
      ;;
    --palette-from)
      compopt -o filenames 2>/dev/null
      _quorvane_convert_pick pcx bmp png gif tga
      return
      ;;
    -o | --out | --mark-unmatched)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --report)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -f | --format)
      mapfile -t COMPREPLY < <(compgen -W "pcx png bmp" -- "$cur")
      return
      ;;
    --act-order)
      mapfile -t COMPREPLY < <(compgen -W "forward reversed" -- "$cur")
      return
      ;;
    -j | --jobs)
      mapfile -t COMPREPLY < <(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur")
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    word="-p --palette --act-order --palette-from -o --out -f --format --transparent -c --crop -r
          --recursive -n --no-clobber
          --dry-run --strict --report --mark-unmatched -j --jobs --memory -v --verbose -q
          --quiet -h --help -V --version --"
    mapfile -t COMPREPLY < <(compgen -W "$word" -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _quorvane_convert quorvane-convert
