#!/bin/sh
# SET with a value out of range, run as the real program against bxo-sim:
# /set pollingintervalinminutes=1 (and the other refused forms of the
# table) prints "Invalid options: Value given is out of range (2-1440)"
# and exits 1, while the local data-set files, the data sets on the
# controller and bxo-sim's journal show no write and no login, and no
# settings backup appears; the controller password given on the refused
# command line is stored nowhere and shows nowhere. A value in range
# afterwards is stored with the credentials, which shows that the checks
# above see a write when there is one.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

PASSWORD=E2e-Pa55word
printf 'admin %s\n' "$PASSWORD" >"$E2E_WORK/users"
e2e_start_sim --users "$E2E_WORK/users"
e2e_write_local_root OnDemand
BACKUP=$E2E_CONFIG/backup_cfg.dat

# A first command registers the provider and makes the local copies.
e2e_run_vantis /status
e2e_assert_status 0
[ -f "$E2E_CONFIG/CVANTISSettingsData.json" ] || e2e_fail "no local settings after the first command"
[ ! -e "$BACKUP" ] || e2e_fail "a settings backup before any SET"

# The names of the local files and the bytes of the data sets, here and on
# the controller. The stored credentials' file is left out: every start
# stamps it with the program's version.
state_now() {
  ls -A "$E2E_CONFIG" || e2e_fail "cannot list $E2E_CONFIG"
  for file in "$E2E_CONFIG"/*.json; do
    [ "${file##*/}" = CVANTISBxoDetails.json ] || cksum "$file"
  done
  e2e_rest_get "$E2E_ROOT_DATASET"
  e2e_rest_get "$E2E_SETTINGS_DATASET"
}

# The writes and logins bxo-sim received since they were last cleared: REST
# requests that change a resource, by the journal and by the REST service's
# record, and channel logins (command 0x0078).
sim_writes() {
  e2e_journal | grep -E -e '"detail":"(PUT|PATCH|POST|DELETE) ' -e '"command":120,'
  e2e_simctl --out "$E2E_WORK/writes" rest-writes >/dev/null || e2e_fail "rest-writes"
  cat "$E2E_WORK/writes"
}

state_now >"$E2E_WORK/before"
e2e_simctl journal-clear >/dev/null || e2e_fail "journal-clear"
e2e_simctl rest-writes-clear >/dev/null || e2e_fail "rest-writes-clear"

# ---- Refused before anything is applied: the value, 0 for a non-number,
# and the whole command when valid keys and credentials come with it ----
for line in "/set pollingintervalinminutes=1" "/set pollingintervalinminutes=1441" \
  "/SET PollingIntervalInMinutes=abc" \
  "/set mode=autostage bxousername=admin bxopassword=$PASSWORD pollingintervalinminutes=1"; do
  # shellcheck disable=SC2086 # the words of the command line
  e2e_run_vantis $line
  shown=$(printf '%s' "$line" | sed 's/bxopassword=[^ ]*/bxopassword=.../')
  e2e_log "vantis $shown -> $E2E_STATUS"
  e2e_assert_status 1
  grep -q -x -F "Invalid options: Value given is out of range (2-1440)" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "$shown: no out-of-range line"
  }
  e2e_assert_output_lacks "Set PollingIntervalInMinutes"
  e2e_assert_output_lacks "Set Mode"
  state_now >"$E2E_WORK/after"
  cmp -s "$E2E_WORK/before" "$E2E_WORK/after" || {
    diff "$E2E_WORK/before" "$E2E_WORK/after" >&2
    e2e_fail "$shown changed the data sets"
  }
  [ -z "$(sim_writes)" ] || {
    sim_writes >&2
    e2e_fail "$shown wrote to the controller"
  }
  [ ! -e "$BACKUP" ] || e2e_fail "$shown wrote the settings backup"
done
e2e_assert_eq "$(e2e_json_value PollingIntervalInMinutes <"$E2E_CONFIG/CVANTISData.json")" 5 "the local interval"
e2e_assert_eq "$(e2e_json_value username <"$E2E_CONFIG/CVANTISBxoDetails.json")" '""' "the stored user name"
e2e_assert_no_secrets "$PASSWORD"

# ---- A value in range is written, locally, on the controller and to the
# backup, and the credentials are stored ----
e2e_run_vantis /set bxousername=admin bxopassword="$PASSWORD" pollingintervalinminutes=2
e2e_assert_status 0
e2e_assert_output_has "Successfully saved Bxo credentials."
e2e_assert_output_has "Set PollingIntervalInMinutes : 2"
e2e_assert_eq "$(e2e_json_value username <"$E2E_CONFIG/CVANTISBxoDetails.json")" '"admin"' "the stored user name"
[ -n "$(sim_writes)" ] || e2e_fail "the accepted value shows no write"
e2e_assert_eq "$(e2e_json_value PollingIntervalInMinutes <"$E2E_CONFIG/CVANTISData.json")" 2 "the local interval"
e2e_assert_eq "$(e2e_rest_get "$E2E_ROOT_DATASET" | e2e_json_value PollingIntervalInMinutes)" 2 \
  "the interval on the controller"
grep -A 1 -x -F '[<POLLINGINTERVALINMINUTES>]' "$BACKUP" | tail -n 1 | grep -q -x 2 ||
  e2e_fail "the backup lacks the interval"

e2e_assert_no_secrets "$PASSWORD"
e2e_log "set bad value: refused with status 1, nothing written"
