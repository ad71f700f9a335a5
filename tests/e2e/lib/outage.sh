# A controller outage in the middle of an on-demand STAGE or DEPLOY, for the
# end-to-end scenarios (POSIX sh, sourced after frame.sh, e2e_setup,
# queue.sh and update.sh). From the K-th REST call of the command on, every
# call is answered HTTP 500 until the command ends; then the controller is
# healthy again and the next run of the same command must leave the
# controller and the local copy agreeing on the outcome, after which a new
# baseline stages and deploys.
#
# Each row needs a host and controller of its own: the scenario runs itself
# once per row ("row K"), and once to count the command's calls ("count").
#
#   . "$E2E_SOURCE/tests/e2e/lib/frame.sh"
#   . "$E2E_SOURCE/tests/e2e/lib/outage.sh"
#   e2e_outage_scenario stage "$0" "$@"   # in place of e2e_setup

E2E_OUTAGE_PASSWORD='Outage-e2e-Pa55'

# The host with the login and the baseline set, the update mode unknown; for
# DEPLOY the bundle staged already.
e2e_outage_prepare() {
  e2e_update_start_secured_sim "$E2E_OUTAGE_PASSWORD"
  e2e_update_host
  e2e_update_bundle --debranded
  e2e_run_vantis /set bxousername=admin "bxopassword=$E2E_OUTAGE_PASSWORD" "baselineuri=$E2E_BASELINE_URI"
  e2e_assert_status 0
  e2e_update_mode_unknown
  if [ "$1" = deploy ]; then
    e2e_run_vantis /stage
    e2e_assert_status 0
    e2e_assert_eq "$(e2e_update_state)" Staged "the request state before DEPLOY"
  fi
  e2e_simctl rest-count-clear >/dev/null || e2e_fail "cannot clear the request count"
}

# The local data sets are whole JSON documents.
e2e_outage_files_parse() {
  for e2e_file in "$E2E_CONFIG"/CVANTISData.json "$E2E_CONFIG"/CVANTISSettingsData.json; do
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$e2e_file" 2>/dev/null ||
      e2e_fail "$e2e_file does not parse"
  done
}

# One row: the command under an outage from call K on, the next run with
# the controller healthy, then a new request through STAGE and DEPLOY.
e2e_outage_row() {
  e2e_outage_prepare "$1"
  e2e_simctl rest-status 500 "after=$2" count=1000000 >/dev/null || e2e_fail "cannot start the outage"
  e2e_run_vantis "/$1"
  e2e_log "row $2: /$1 under the outage: exit $E2E_STATUS, state $(e2e_update_state)"
  if grep -q "Deployment successful" "$E2E_OUTPUT"; then
    e2e_assert_eq "$(e2e_local_text CVANTISSettingsData RequestStatus)" Activated \
      "the local state when DEPLOY reports success"
  fi
  e2e_outage_files_parse
  # A run that ended keeps its own outcome locally, never its start.
  case $(e2e_local_text CVANTISSettingsData RequestStatus) in
  Staging | Installing) e2e_fail "row $2: /$1 ended leaving the local request $(e2e_update_state)" ;;
  esac

  e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot end the outage"
  e2e_update_mode_unknown
  e2e_run_vantis "/$1"
  e2e_assert_output_lacks "cut short"
  e2e_outage_files_parse
  e2e_outage_state=$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)
  e2e_assert_eq "$e2e_outage_state" "$(e2e_local_text CVANTISSettingsData RequestStatus)" \
    "the request state on the controller and on the host after the next /$1"
  e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" \
    "$(e2e_local_text CVANTISSettingsData MessageID)" "the message on the controller and on the host"
  case $e2e_outage_state in
  Staging | Installing) e2e_fail "row $2: the request is still $e2e_outage_state after the next /$1" ;;
  esac

  e2e_simctl rest-delete "$E2E_QUEUE_ITEM" >/dev/null || e2e_fail "cannot empty the queue"
  e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
  e2e_assert_status 0
  e2e_update_mode_unknown
  e2e_run_vantis /stage
  e2e_assert_status 0
  e2e_assert_eq "$(e2e_update_state)" Staged "the request state after the following STAGE"
  e2e_run_vantis /deploy
  e2e_assert_status 0
  e2e_assert_output_has "Deployment successful"
  e2e_assert_eq "$(e2e_update_state)" Activated "the request state after the following DEPLOY"
}

# The calls that the command makes with the controller healthy, on stdout.
e2e_outage_count() {
  e2e_outage_prepare "$1"
  e2e_run_vantis "/$1"
  e2e_assert_status 0
  e2e_simctl rest-count | sed -n 's/^ok //p'
}

# The scenario of the command (stage or deploy), with the scenario's own
# path and arguments: without arguments the whole table, else one step of it.
e2e_outage_scenario() {
  e2e_command=$1
  e2e_script=$2
  shift 2
  [ $# -gt 0 ] || e2e_outage_table "$e2e_command" "$e2e_script"
  e2e_setup
  # shellcheck source=queue.sh
  . "$E2E_SOURCE/tests/e2e/lib/queue.sh"
  # shellcheck source=update.sh
  . "$E2E_SOURCE/tests/e2e/lib/update.sh"
  case $1 in
  count) e2e_outage_count "$e2e_command" ;;
  row) e2e_outage_row "$e2e_command" "$2" ;;
  *) e2e_fail "unknown step $1" ;;
  esac
}

# The whole table: the outage begins at spread points of the command's run.
e2e_outage_table() {
  e2e_calls=$(sh "$2" count) || {
    e2e_log "FAILED: cannot count the calls of /$1"
    exit 1
  }
  [ "${e2e_calls:-0}" -gt 10 ] || {
    e2e_log "FAILED: /$1 made ${e2e_calls:-no} calls"
    exit 1
  }
  e2e_failed=0
  # Call 21 besides the spread points: it falls among the first steps of a run.
  for e2e_at in 21 $(for e2e_percent in 3 20 40 60 80 97; do echo $((e2e_calls * e2e_percent / 100)); done); do
    sh "$2" row "$e2e_at" || {
      e2e_log "FAILED: row $e2e_at of /$1 ($e2e_calls calls)"
      e2e_failed=1
    }
  done
  exit $e2e_failed
}
