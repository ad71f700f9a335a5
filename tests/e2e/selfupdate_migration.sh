#!/bin/sh
# The program's own update replacing an older provider, run as the real
# program against bxo-sim in high security: the user's interval and mode
# survive a migration killed after the old provider was removed, one killed
# after the saved settings were listed for import, and one whose writes the
# controller refused. The saved settings file is set aside only once its
# import succeeded, and the next command after the cut or the outage brings
# the settings back on the controller and in the local copy; later commands
# register nothing.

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
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

ENGINE=$VANTIS_ROOT/var/tmp/vantis
BACKUP=$ENGINE/backup_cfg_selfupdate.dat
PASSWORD='Migrate-e2e-Pa55'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host
e2e_run_vantis /set bxousername=admin "bxopassword=$PASSWORD"
e2e_assert_status 0

# The user's settings, then the controller's provider made one of an older
# version with a self update pending, as the reinstall leaves it.
user_settings_and_older_provider() {
  e2e_run_vantis /set pollingintervalinminutes=33 mode=ondemand
  e2e_assert_status 0
  rm -f "$BACKUP" "$BACKUP.imported"
  e2e_rest_edit "$E2E_ROOT_DATASET" 's/v2_9_0/v2_8_0/g' 's/"IsSelfUpdate":false/"IsSelfUpdate":true/'
  sed -i 's/"IsSelfUpdate":false/"IsSelfUpdate":true/' "$E2E_CONFIG/CVANTISData.json" ||
    e2e_fail "cannot mark the local copy self-updating"
}

interval_and_mode() {
  printf '%s %s\n' "$(e2e_rest_get "$E2E_ROOT_DATASET" | e2e_json_value PollingIntervalInMinutes)" \
    "$(e2e_rest_text "$E2E_ROOT_DATASET" Mode)"
}

local_interval_and_mode() {
  printf '%s %s\n' "$(e2e_json_value PollingIntervalInMinutes <"$E2E_CONFIG/CVANTISData.json")" \
    "$(e2e_local_text CVANTISData Mode)"
}

# The saved settings are in force on both sides, the file set aside once,
# the self update over; a later command changes none of it and registers
# no service.
assert_settings_back() {
  e2e_assert_status 0
  e2e_assert_output_lacks "Registration failed"
  e2e_assert_eq "$(interval_and_mode)" "33 OnDemand" "$1: interval and mode on the controller"
  e2e_assert_eq "$(local_interval_and_mode)" "33 OnDemand" "$1: the local interval and mode"
  [ ! -e "$BACKUP" ] || e2e_fail "$1: the imported backup keeps its name"
  grep -q -x '33' "$BACKUP.imported" || e2e_fail "$1: the backup set aside lacks the user's interval"
  e2e_assert_eq "$(e2e_rest_get "$E2E_ROOT_DATASET" | e2e_json_value IsSelfUpdate)" false \
    "$1: IsSelfUpdate on the controller"
  set_aside=$(e2e_kill_log_count "Imported self-update backup kept as")
  e2e_run_vantis /status
  e2e_assert_status 0
  e2e_assert_output_lacks "Registration failed"
  e2e_assert_eq "$(interval_and_mode)" "33 OnDemand" "$1: interval and mode after a later command"
  e2e_assert_eq "$(e2e_kill_log_count "Imported self-update backup kept as")" "$set_aside" \
    "$1: the times the backup was set aside after a later command"
}

# The migration killed once the old provider is gone. The new provider's
# creation is refused until the kill, so that the run dies with no
# provider on the controller wherever the signal lands.
migration_killed_after_removal() {
  user_settings_and_older_provider
  e2e_simctl rest-status 500 count=100000 method=POST path=/redfish/v1/Providers/ >/dev/null ||
    e2e_fail "cannot refuse the provider's creation"
  e2e_kill_at log "Successfully removed VANTIS external Provider" /status
  e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot make the controller healthy"
}

# ---- Killed once the old provider is gone ----
e2e_log "migration killed after the old provider's removal"
migration_killed_after_removal
! e2e_rest_get "$E2E_ROOT_DATASET" >/dev/null || e2e_fail "the root data set outlived the provider"
grep -q -x '33' "$BACKUP" || e2e_fail "the saved settings lack the user's interval"
e2e_run_vantis /status
assert_settings_back "killed after the removal"

# ---- Killed once the old provider is gone, taken up by the service ----
e2e_log "migration killed after the old provider's removal, taken up by the service's pass"
migration_killed_after_removal
service_set_aside() {
  [ "$(cat "$ENGINE"/vantisservice_*.log 2>/dev/null | grep -c -F "Imported self-update backup kept as")" -ge 1 ]
}
e2e_start_service
e2e_wait_for 60 service_set_aside || {
  cat "$ENGINE"/vantisservice_*.log >&2
  e2e_fail "the service's pass did not import the saved settings"
}
e2e_stop_service
e2e_run_vantis /status
assert_settings_back "taken up by the service"

# ---- Killed before the removal, at the import, and once it is done ----
for point in "Provider Migration: Removing VANTIS external provider" "Settings backup to import" \
  "Imported settings from backup successfully"; do
  e2e_log "migration killed at '$point'"
  user_settings_and_older_provider
  e2e_kill_at log "$point" /status
  e2e_run_vantis /status
  assert_settings_back "killed at '$point'"
done

# ---- The controller refusing the migration's writes, then healthy ----
for method in POST PUT; do
  e2e_log "migration with every $method refused"
  user_settings_and_older_provider
  e2e_simctl rest-status 500 count=100000 "method=$method" >/dev/null || e2e_fail "cannot refuse ${method}s"
  imports=$(e2e_kill_log_count "Settings backup to import")
  failures=$(e2e_kill_log_count "Importing the self-update backup")
  e2e_run_vantis /status
  [ "$(e2e_kill_log_count "Settings backup to import")" -gt "$imports" ] ||
    e2e_fail "$method refused: the migration never got to the import"
  [ "$(e2e_kill_log_count "Importing the self-update backup")" -gt "$failures" ] ||
    e2e_fail "$method refused: the failed import was not logged"
  e2e_run_vantis /status
  [ -e "$BACKUP" ] || e2e_fail "$method refused: the backup was set aside though its import failed"
  [ ! -e "$BACKUP.imported" ] || e2e_fail "$method refused: a backup was marked imported"
  e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot make the controller healthy"
  e2e_run_vantis /status
  assert_settings_back "$method refused"
done

# The import logs and prints the settings it puts back: never the password.
e2e_assert_no_secrets "$PASSWORD"
e2e_log "self-update migration checks passed"
