#!/bin/sh
# One channel fault at one REST transfer of STAGE or DEPLOY, against bxo-sim
# in high security (a controller login needed): the command ends in its
# normal outcome ("Staged", "Activated") or fails with a message and exit
# status 1, and the next command succeeds (after the baseline is set again
# where the failed one left its request failed). Nothing of the virtual DVD
# is left. Each row runs in a root, simulator and program copy of its own,
# E2E_ROW_JOBS (4) at a time; E2E_ROWS="stage drop 5,deploy tag 9" runs only
# the rows given.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"
# shellcheck source=lib/outage.sh
. "$E2E_SOURCE/tests/e2e/lib/outage.sh"
# shellcheck source=lib/channelfault.sh
. "$E2E_SOURCE/tests/e2e/lib/channelfault.sh"

stage_ok() {
  e2e_assert_status 0
  e2e_assert_output_has "Staged 5 components to [$E2E_STAGING]"
  e2e_assert_eq "$(e2e_update_state)" Staged "$1: the request state after STAGE"
}

deploy_ok() {
  e2e_assert_status 0
  e2e_assert_output_has "Deployment successful"
  e2e_assert_eq "$(e2e_update_state)" Activated "$1: the request state after DEPLOY"
}

# A failed command said why and left the request where the next command can
# take it up: its state is the one before, or failed (then the baseline is
# set again).
failed_as_documented() {
  e2e_assert_status 1
  [ -s "$E2E_OUTPUT" ] || e2e_fail "$1: the failed command said nothing"
  e2e_kill_assert_released "$1"
  e2e_kill_assert_datasets_parse "$1"
  case $(e2e_update_state) in
  StageFailed | DeployFailed) e2e_kill_baseline_again ;;
  Pending | Staged) ;;
  *) e2e_fail "$1: the request is $(e2e_update_state) after the failure" ;;
  esac
}

# One row: the fault of the kind at the transfer given, counted from the
# command's start.
command_row() {
  row="$1 with $2 at $3"
  e2e_private_build
  e2e_outage_prepare "$1"
  e2e_channel_fault "$2" "$3"
  e2e_run_vantis "/$1"
  e2e_channel_fault_spent || e2e_fail "$row: the command made fewer transfers"
  if [ "$E2E_STATUS" = 0 ]; then
    "$1_ok" "$row"
    outcome="its normal outcome"
  else
    outcome="a failure, and the next command succeeded"
    e2e_log "$row: $(tail -n 1 "$E2E_OUTPUT")"
    failed_as_documented "$row"
    [ "$1" = stage ] || [ "$(e2e_update_state)" = Staged ] || {
      e2e_run_vantis /stage
      stage_ok "$row (STAGE again)"
    }
    e2e_run_vantis "/$1"
    "$1_ok" "$row (the next command)"
  fi
  e2e_kill_assert_released "$row"
  e2e_log "$row passed: $outcome"
}

if [ "${1:-}" = row ]; then
  command_row "$2" "$3" "$4"
  exit 0
fi

# ---- The table: command, fault kind, transfer ----
rows=$E2E_WORK/rows
: >"$rows"
for command in stage deploy; do
  for row in "sequence 2" "drop 5" "tag 9" "corrupt 14" "denied 7" "close 12" "sequence 20" "drop 28"; do
    printf '%s %s\n' "$command" "$row" >>"$rows"
  done
done
[ -z "${E2E_ROWS:-}" ] || printf '%s\n' "$E2E_ROWS" | tr ',' '\n' >"$rows"

e2e_run_rows "$0" "$rows"
cat "$E2E_WORK"/row-*.log | grep ' passed: ' >&2
e2e_log "channel fault table of STAGE and DEPLOY passed ($(wc -l <"$rows") rows)"
