#!/bin/sh
# The data-set folder full, with the real program, bxo-sim, the fake host
# tools and the stand-in update manager: SET on a full folder, DEPLOY and
# STAGE with the folder full from their start, STAGE and DEPLOY with the
# folder filling while the update manager runs. Each ends with exit status
# 1 and a console line naming the file that could not be written and why;
# the controller holds the run's real outcome (a run that could not record
# its start leaves the request and the staged files as they were); no
# data-set file is lost or changed while the folder is full; once space is
# freed the next command goes on from there, with no new SET where the run
# had succeeded.
#
# Needs root and a mount namespace of its own (a small tmpfs over the
# data-set folder): skipped where the machine cannot make them.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
# shellcheck source=lib/fullfs.sh
. "$E2E_SOURCE/tests/e2e/lib/fullfs.sh"
e2e_private_mounts "$@"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/ready.sh
. "$E2E_SOURCE/tests/e2e/lib/ready.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"

GATE=$VANTIS_ROOT/fake/oskel/go
STAGING=$VANTIS_ROOT/tmp/vantis/stagingdirectory
NO_SPACE="No space left on device"

# The data-set files as they are now, to hold them against later.
snapshot() {
  rm -rf "$E2E_WORK/kept"
  mkdir -p "$E2E_WORK/kept" || e2e_fail "cannot make the snapshot folder"
  for file in "$E2E_CONFIG"/*.json "$E2E_CONFIG"/backup_cfg.dat; do
    [ -f "$file" ] && cp "$file" "$E2E_WORK/kept/"
  done
  [ -f "$E2E_WORK/kept/CSystemInventory.json" ] || e2e_fail "no inventory file to keep"
}

# $1: what ran. Every data-set file of the snapshot is still there and
# whole; with $2 "unchanged" also as it was (a run that frees space of its
# own, as DEPLOY does by removing its settings backup, may then write).
assert_kept() {
  for file in "$E2E_WORK"/kept/*; do
    name=$(basename "$file")
    [ -s "$E2E_CONFIG/$name" ] || e2e_fail "$1: $name is gone or empty"
    case $name in
    *.json)
      python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$E2E_CONFIG/$name" 2>/dev/null ||
        e2e_fail "$1: $name does not parse"
      ;;
    esac
    [ "${2:-}" != unchanged ] || cmp -s "$file" "$E2E_CONFIG/$name" ||
      e2e_fail "$1: $name changed while the folder was full"
  done
}

# $1: what ran. Exit status 1 and a line naming a data-set file and the reason.
assert_said_full() {
  e2e_assert_status 1
  grep -q "^Cannot write $E2E_CONFIG/[A-Za-z_]*\.[a-z]*: $NO_SPACE\$" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "$1: no line names the file that could not be written"
  }
}

# Whether the update manager was called for the operation (stage, deploy).
manager_runs() {
  e2e_fake_calls oskel | grep -q "${1}inputfile.txt"
}

# The command (arguments) in the background with the update manager held at
# the operation's gate; the folder filled once the manager runs, then the
# manager let go. E2E_STATUS and E2E_OUTPUT as e2e_run_vantis sets them.
run_filling() {
  operation=$1
  shift
  rm -f "$GATE"
  : >"$VANTIS_ROOT/fake/oskel/calls.log"
  e2e_kill_oskel_scenario "{\"$operation\":{\"wait_for\":\"go\"}}"
  E2E_RUNS=$((E2E_RUNS + 1))
  E2E_OUTPUT=$E2E_WORK/run-$E2E_RUNS.out
  rm -f "$E2E_WORK/bg.rc"
  e2e_background "$E2E_OUTPUT" sh -c 'rc=$1; shift; "$@"; echo $? >"$rc"' sh "$E2E_WORK/bg.rc" \
    "$E2E_VANTIS" "$@"
  e2e_wait_for 240 manager_runs "$operation" || e2e_fail "the update manager's $operation run did not start"
  e2e_fill_folder "$E2E_CONFIG"
  snapshot
  : >"$GATE"
  e2e_wait_for 240 test -s "$E2E_WORK/bg.rc" || e2e_fail "the command did not end"
  E2E_STATUS=$(cat "$E2E_WORK/bg.rc")
  e2e_kill_oskel_scenario ''
}

e2e_ready_to_stage
e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
e2e_small_folder "$E2E_CONFIG" 1024

e2e_log "SET on a full folder"
e2e_fill_folder "$E2E_CONFIG"
snapshot
e2e_run_vantis /set stageretrycount=4
assert_said_full "SET"
assert_kept "SET" unchanged
retry=$(e2e_rest_get "$E2E_SETTINGS_DATASET" | e2e_json_value StageRetryCount)
e2e_assert_eq "$retry" 4 "StageRetryCount on the controller after SET"

e2e_log "DEPLOY with the folder full from its start"
e2e_run_vantis /deploy
assert_said_full "DEPLOY on a full folder"
assert_kept "DEPLOY on a full folder" unchanged
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after DEPLOY on a full folder"
e2e_assert_eq "$(e2e_fake_calls oskel | grep -c deployinputfile.txt)" 0 "deploy runs of the update manager"

e2e_log "STAGE with the folder full from its start"
staged=$(find "$STAGING" -type f | wc -l)
e2e_run_vantis /stage
assert_said_full "STAGE on a full folder"
assert_kept "STAGE on a full folder" unchanged
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE on a full folder"
e2e_assert_eq "$(find "$STAGING" -type f | wc -l)" "$staged" "the staged files after STAGE on a full folder"
e2e_free_folder "$E2E_CONFIG"

e2e_log "the next DEPLOY once space is freed"
e2e_run_vantis /deploy
e2e_assert_status 0
e2e_assert_output_has "Deployment successful"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after the next DEPLOY"
retry=$(e2e_json_value StageRetryCount <"$E2E_CONFIG/CVANTISSettingsData.json")
e2e_assert_eq "$retry" 4 "StageRetryCount on the host once it could be written"

e2e_log "STAGE with the folder filling while the update manager runs"
e2e_kill_baseline_again
run_filling stage /stage
assert_said_full "STAGE filling"
assert_kept "STAGE filling" unchanged
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" Staged \
  "the request state on the controller after STAGE filling"
e2e_free_folder "$E2E_CONFIG"

e2e_log "the next DEPLOY once space is freed"
e2e_run_vantis /deploy
e2e_assert_status 0
e2e_assert_output_has "Deployment successful"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after the DEPLOY of the filled STAGE"

e2e_log "DEPLOY with the folder filling while the update manager runs"
e2e_kill_baseline_again
e2e_run_vantis /stage
e2e_assert_status 0
run_filling deploy /deploy
assert_said_full "DEPLOY filling"
assert_kept "DEPLOY filling"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" Activated \
  "the request state on the controller after DEPLOY filling"
e2e_free_folder "$E2E_CONFIG"

e2e_log "the next command once space is freed"
e2e_run_vantis /status
e2e_assert_status 0
e2e_assert_output_lacks "cut short"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after STATUS"
e2e_kill_baseline_again
e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after the following STAGE"

e2e_log "full data-set folder scenarios passed"
