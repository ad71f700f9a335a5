# One channel fault placed at a chosen REST transfer of a run, for the
# end-to-end scenarios (POSIX sh, sourced after frame.sh and e2e_setup).
#
#   e2e_private_build                 # E2E_VANTIS: a program of this root's own
#   e2e_channel_fault sequence 9      # the 9th transfer gets a foreign reply first
#   e2e_run_rows "$0" "$rows"         # "$0 row WORDS..." for each line, side by side
#
# A REST transfer is one BLOB command carrying an HTTP request (command
# 0x011C, sub-command 7); bxo-sim's after=K serves the first K of them.

# The fault words of a kind as the rows name them.
e2e_channel_fault_words() {
  case $1 in
  drop) echo "drop count=4" ;;
  sequence | tag | corrupt | denied | close) echo "$1" ;;
  *) return 1 ;;
  esac
}

# Arms the fault of the kind at the transfer given (1 = the first one from
# now on).
e2e_channel_fault() {
  e2e_fault_words=$(e2e_channel_fault_words "$1") || e2e_fail "unknown fault kind $1"
  # shellcheck disable=SC2086 # the words are split on purpose
  e2e_simctl fault $e2e_fault_words command=0x011C sub=7 "after=$(($2 - 1))" >/dev/null ||
    e2e_fail "cannot arm the fault $1 at transfer $2"
}

# Whether every armed fault has been spent.
e2e_channel_fault_spent() {
  [ "$(e2e_simctl faults)" = "ok 0" ]
}

# A copy of the build's program (a hard link where it can be) with the
# schema folder beside it, below the root: what the program keeps beside
# its executable stays with this root, so that scenarios that run rows side
# by side never share it.
e2e_private_build() {
  e2e_private=$VANTIS_ROOT/build
  mkdir -p "$e2e_private/src" "$e2e_private/schemas" || e2e_fail "cannot make $e2e_private"
  ln "$E2E_VANTIS" "$e2e_private/src/vantis" 2>/dev/null || cp "$E2E_VANTIS" "$e2e_private/src/vantis" ||
    e2e_fail "cannot copy the program"
  e2e_schemas=$(dirname "$E2E_VANTIS")/../schemas
  cp "$e2e_schemas"/*.json "$e2e_schemas"/*.gz "$e2e_private/schemas/" || e2e_fail "cannot copy the schemas"
  E2E_VANTIS=$e2e_private/src/vantis
}

# Runs the scenario given once per line of the rows file ("SCRIPT row
# WORDS..."), E2E_ROW_JOBS (4) at a time, each row's output in a file of its
# own; fails with the failing rows' output shown.
e2e_run_rows() {
  [ -s "$2" ] || e2e_fail "no rows"
  e2e_rows_failed=$E2E_WORK/failed-rows
  : >"$e2e_rows_failed"
  # The wrapper gets the work folder, the script and a row's words.
  # shellcheck disable=SC2016 # expanded by the wrapper's shell
  xargs -L 1 -P "${E2E_ROW_JOBS:-4}" sh -c '
    work=$0 script=$1
    shift
    name=$(echo "$*" | tr " " -)
    sh "$script" row "$@" >"$work/row-$name.log" 2>&1 || echo "$name" >>"$work/failed-rows"
  ' "$E2E_WORK" "$1" <"$2"
  if [ -s "$e2e_rows_failed" ]; then
    while read -r e2e_row; do
      e2e_log "row $e2e_row:"
      cat "$E2E_WORK/row-$e2e_row.log" >&2
    done <"$e2e_rows_failed"
    e2e_fail "$(wc -l <"$e2e_rows_failed") of $(wc -l <"$2") rows failed"
  fi
}
