#!/usr/bin/env bash
# The generated bash completion, through bash-completion as an interactive
# shell uses it: each case is a command line (the cursor at its end) and the
# words offered, in a scratch folder holding one file, cameras.db.
# usage: completion_test.sh COMPLETION_FILE
set -u
completion=$1
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "bash-completion is not installed (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/cameras.db"

offered() {  # offered LINE: the completions for LINE, sorted, on one line
  (
    cd "$work" || exit 1
    # shellcheck disable=SC1090
    . "$framework" && . "$completion"
    COMP_LINE=$1
    COMP_POINT=${#1}
    read -r -a COMP_WORDS <<< "$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _camwarn
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  )
}

fail=0
while IFS='|' read -r line expected; do
  [ -z "$line" ] && continue
  got=$(offered "$line")
  if [ "${got% }" != "$expected" ]; then
    echo "FAIL: '$line' offers '${got% }', expected '$expected'"
    fail=1
  fi
done <<'CASES'
camwarn |--help --version build dump info keygen live replay sign
camwarn re|replay
camwarn dump --fo|--format
camwarn dump --format |csv geojson
camwarn dump --format=g|geojson
camwarn replay --format j|jsonl
camwarn build --osm-direction |facing travel
camwarn keygen --|--force --help --password-file --public-key --secret-key --unencrypted
camwarn replay --db |cameras.db
camwarn info cam|cameras.db
camwarn sign -|--help --password-file --secret-key --trusted-comment -h -s -t
camwarn nosuch --|
CASES
[ "$fail" = 0 ] && echo "completion: all cases pass"
exit "$fail"
