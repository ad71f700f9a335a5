#!/bin/sh
# A DEPLOY, and a STAGE in its update manager's dry run, killed alone (by
# pid) while the update manager it started installs from the staging
# folder, which goes on: CLEARSTAGING, STAGE and DEPLOY are refused naming
# the manager's pid, the folder keeps every file and the request its state;
# once the manager has ended, the next command recovers the request and a
# STAGE of the baseline set again stages.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/ready.sh
. "$E2E_SOURCE/tests/e2e/lib/ready.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"
# shellcheck source=lib/live.sh
. "$E2E_SOURCE/tests/e2e/lib/live.sh"

e2e_ready_to_stage

stage() {
  e2e_run_vantis /stage
  e2e_assert_status 0
  e2e_assert_eq "$(e2e_update_state)" Staged "$1: the request state after STAGE"
}

# Kills the program running the command once the update manager is called
# with the input file, and checks that every command that would clear the
# folder or act on the request is refused while the manager lives.
refused_under_live_manager() {
  what=$1 state=$2 input=$3
  shift 3
  e2e_live_kill_program_at oskel "$input" "$@"
  manager=$(e2e_live_installer_pid "$E2E_STAGING/x64/oskel_bin_x64") ||
    e2e_fail "$what: the update manager ended with the program"
  e2e_live_listing "$E2E_STAGING" >"$E2E_WORK/before"
  for command in /clearstaging /stage /deploy; do
    e2e_run_vantis "$command"
    e2e_assert_status 1
    e2e_assert_output_has "An update manager started by an earlier run is still running (pid $manager); the request stays $state until it ends."
    e2e_assert_output_lacks "Cleared Staging directory"
    e2e_assert_eq "$(e2e_update_state)" "$state" "$what: the request state after $command"
  done
  e2e_live_listing "$E2E_STAGING" >"$E2E_WORK/after"
  cmp -s "$E2E_WORK/before" "$E2E_WORK/after" ||
    e2e_fail "$what: the staging folder changed under the live manager: $(diff "$E2E_WORK/before" "$E2E_WORK/after")"
  e2e_alive "$manager" || e2e_fail "$what: the update manager did not outlive the refusals"
  e2e_live_end "$manager"
  e2e_kill_oskel_scenario ''
}

# ---- A DEPLOY killed while its update manager installs ----
stage "before the DEPLOY"
e2e_kill_oskel_scenario '{"deploy":{"hang":true}}'
refused_under_live_manager "DEPLOY" Installing deployinputfile.txt /deploy
e2e_run_vantis /deploy
e2e_assert_status 1
e2e_assert_output_has "The previous run in state Installing was cut short; its request is now InstallFailed."
e2e_assert_eq "$(e2e_update_state)" InstallFailed "the request after the manager of the killed DEPLOY ended"
e2e_kill_assert_released "after the DEPLOY's manager ended"
e2e_kill_baseline_again
stage "after the killed DEPLOY"

# ---- A STAGE killed in its update manager's dry run ----
e2e_kill_baseline_again
e2e_kill_oskel_scenario '{"stage":{"hang":true}}'
refused_under_live_manager "STAGE" Staging stageinputfile.txt /stage
e2e_run_vantis /stage
e2e_assert_output_has "The previous run in state Staging was cut short; its request is now StageFailed."
e2e_assert_eq "$(e2e_update_state)" StageFailed "the request after the manager of the killed STAGE ended"
e2e_kill_assert_released "after the STAGE's manager ended"
e2e_kill_baseline_again
stage "after the killed STAGE"

e2e_log "live update manager passed"
