#!/usr/bin/env bash
# No two files of app/ call each other: for each pair of the application's
# object files, the symbols one defines and the other uses go one way only.
#   check_app_calls.sh OBJECT...   (the library's objects; those of app/ are checked)
set -euo pipefail
objs=()
for arg in "$@"; do
  # CTest may hand the object list over as one word, its names joined by ';'.
  IFS=';' read -r -a parts <<<"$arg"
  for o in "${parts[@]}"; do [[ $o == */src/app/* ]] && objs+=("$o"); done
done
if ((${#objs[@]} < 2)); then
  echo "no objects of app/ among the arguments" >&2
  exit 1
fi
declare -A defined used
for o in "${objs[@]}"; do
  # Strong definitions only: an inline function or a template's copy (W, V)
  # is in every object that uses it, and is no call between files.
  defined[$o]=$(nm -C --defined-only "$o" | awk '$2 ~ /^[TBDR]$/ {$1 = ""; $2 = ""; print}' | sed 's/^ *//' | sort -u)
  used[$o]=$(nm -C -u "$o" | sed 's/^ *U *//' | sort -u)
done
status=0
for a in "${objs[@]}"; do
  for b in "${objs[@]}"; do
    [[ $a < $b ]] || continue
    ab=$(comm -12 <(printf '%s\n' "${defined[$a]}") <(printf '%s\n' "${used[$b]}") | sed '/^$/d')
    ba=$(comm -12 <(printf '%s\n' "${defined[$b]}") <(printf '%s\n' "${used[$a]}") | sed '/^$/d')
    if [[ -n $ab && -n $ba ]]; then
      echo "$(basename "$a") and $(basename "$b") call each other:" >&2
      echo "  $(basename "$b") uses: $(paste -sd ';' <<<"$ab")" >&2
      echo "  $(basename "$a") uses: $(paste -sd ';' <<<"$ba")" >&2
      status=1
    fi
  done
done
exit $status
