#!/bin/sh
# SET's exit status and settings backup agree, run as the real program
# against bxo-sim: while a stage runs, a SET that refuses one key and
# stores another exits 0 and writes the backup, one that only refuses exits
# 1 and writes none; a staging folder that cannot be taken stores nothing
# yet exits 0 with the backup. Controller credentials that the controller
# refuses make a SET exit 1 with its message, unless another key of the
# command is stored. Console texts never run together and the output ends
# with a line feed: IMPORTCONFIG of two boolean keys, SET of a mode.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

BACKUP=$E2E_CONFIG/backup_cfg.dat
e2e_start_sim
e2e_write_local_root OnDemand
# The provider registered and the local copies made.
e2e_run_vantis /clearstaging
e2e_assert_status 0

request_state() {
  e2e_rest_edit "$E2E_SETTINGS_DATASET" "s/\"RequestStatus\":\"[^\"]*\"/\"RequestStatus\":\"$1\"/"
}
interval_everywhere() {
  e2e_assert_eq "$(e2e_json_value PollingIntervalInMinutes <"$E2E_CONFIG/CVANTISData.json")" "$1" "the local interval"
  e2e_assert_eq "$(e2e_rest_get "$E2E_ROOT_DATASET" | e2e_json_value PollingIntervalInMinutes)" "$1" \
    "the interval on the controller"
}
backup_interval() {
  grep -A 1 -x -F '[<POLLINGINTERVALINMINUTES>]' "$BACKUP" | tail -n 1
}
# The output ends with a line feed (a file whose last byte is one reads
# back the same through the shell's command substitution plus one line).
output_ends_a_line() {
  [ ! -s "$E2E_OUTPUT" ] || [ "$(tail -c 1 "$E2E_OUTPUT" | od -An -c | tr -d ' ')" = '\n' ] || {
    e2e_show_output
    e2e_fail "the output does not end with a line feed"
  }
}

# ---- While a stage runs: one key refused, another stored ----
request_state Staging
rm -f "$BACKUP"
e2e_run_vantis /set stageretrycount=3 pollingintervalinminutes=30
e2e_assert_status 0
e2e_assert_output_has "Set PollingIntervalInMinutes : 30"
e2e_assert_output_lacks "Set StageRetryCount"
interval_everywhere 30
[ -f "$BACKUP" ] || e2e_fail "the stored key wrote no backup"
e2e_assert_eq "$(backup_interval)" 30 "the interval in the backup"

# ---- Only a refused key: status 1, no backup ----
rm -f "$BACKUP"
e2e_run_vantis /set stageretrycount=4
e2e_assert_status 1
[ ! -e "$BACKUP" ] || e2e_fail "the refused key wrote the backup"
e2e_assert_eq "$(e2e_rest_get "$E2E_SETTINGS_DATASET" | e2e_json_value StageRetryCount)" \
  "$(e2e_json_value StageRetryCount <"$E2E_CONFIG/CVANTISSettingsData.json")" "the retry count, unchanged"
request_state Idle

# ---- Stored only ----
rm -f "$BACKUP"
e2e_run_vantis /set pollingintervalinminutes=35
e2e_assert_status 0
interval_everywhere 35
e2e_assert_eq "$(backup_interval)" 35 "the interval in the backup"

# ---- A staging folder that cannot be taken stores nothing and fails nothing ----
busy=$VANTIS_ROOT/opt/busy
mkdir -p "$busy" && printf 'x\n' >"$busy/other.txt" || e2e_fail "cannot make $busy"
rm -f "$BACKUP"
e2e_run_vantis /set stagingdirectory="$busy"
e2e_assert_status 0
e2e_assert_output_has "Failed to set StagingDirectory: Target directory is not empty"
[ -f "$BACKUP" ] || e2e_fail "no backup after a run that stored nothing and failed nothing"

# ---- Refused credentials: a controller in high security, which asks for a
# login; the right one is stored first ----
PASSWORD=E2e-Pa55word
WRONG=Wr0ng-Pa55
printf 'admin %s\n' "$PASSWORD" >"$E2E_WORK/users"
e2e_stop_sim
e2e_start_sim --security-state 4 --users "$E2E_WORK/users"
e2e_run_vantis /set bxousername=admin bxopassword="$PASSWORD"
e2e_assert_status 0
e2e_assert_output_has "Successfully saved Bxo credentials."
rm -f "$BACKUP"
e2e_run_vantis /set bxousername=admin bxopassword="$WRONG"
e2e_assert_status 1
e2e_assert_output_has "Bxo cannot be accessed with the username and password supplied."
e2e_assert_output_lacks "Successfully saved Bxo credentials"
[ ! -e "$BACKUP" ] || e2e_fail "refused credentials alone wrote the backup"

e2e_run_vantis /set bxousername=admin bxopassword="$WRONG" pollingintervalinminutes=25
e2e_assert_status 0
e2e_assert_output_has "Bxo cannot be accessed with the username and password supplied."
e2e_assert_output_has "Set PollingIntervalInMinutes : 25"
e2e_assert_eq "$(backup_interval)" 25 "the interval in the backup"
# The run logs in with the refused password, so the key is stored locally,
# marked as not yet on the controller; the next command, with the stored
# login, takes it there.
e2e_assert_eq "$(e2e_json_value PollingIntervalInMinutes <"$E2E_CONFIG/CVANTISData.json")" 25 "the local interval"
e2e_run_vantis /status
e2e_assert_status 0
interval_everywhere 25
e2e_assert_eq "$(e2e_json_value username <"$E2E_CONFIG/CVANTISBxoDetails.json")" '"admin"' "the stored user name"

# ---- Console texts on lines of their own ----
printf '[<REBOOTALLOWED>]\ntrue\n[<ENABLEBXOQUEUEDUPDATES>]\nfalse\n' >"$E2E_WORK/flags.dat"
e2e_run_vantis /importconfig "$E2E_WORK/flags.dat"
e2e_assert_status 0
for line in "Successfully set reboot allowed flag to : true" \
  "Successfully set Enable Bxo queued update to : false"; do
  grep -q -x -F "$line" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "not on a line of its own: $line"
  }
done
output_ends_a_line

e2e_service_host stand-in
e2e_run_vantis /set mode=autodeploy
e2e_assert_status 0
e2e_wait_for 30 e2e_service_started || e2e_fail "the service wrote no pid file"
E2E_PIDS="$E2E_PIDS $(cat "$E2E_PID_FILE")"
output_ends_a_line
e2e_run_vantis /set mode=ondemand
e2e_assert_status 0
for line in "Set Mode: ondemand" "Service will be stopped and unregistered" "Service deregistration successful"; do
  grep -q -x -F "$line" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "not on a line of its own: $line"
  }
done
output_ends_a_line
e2e_assert_no_secrets "$PASSWORD"
e2e_assert_no_secrets "$WRONG"
e2e_log "set results: exit status and backup agree, refused credentials fail, texts on their own lines"
