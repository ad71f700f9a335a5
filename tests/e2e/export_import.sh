#!/bin/sh
# The settings file through the real program against bxo-sim: EXPORTCONFIG
# writes the public settings to a file in a folder that does not exist yet,
# SET changes three of them (the polling interval of the root data set, the
# force options and the reboot delay of the settings), IMPORTCONFIG of the
# file brings every member back, in the local copies and on the
# controller, and rewrites the SET backup, which then holds what the file
# holds; a second export gives the first file's bytes. A file with a bad
# value (a baseline that is no ISO image, its address carrying a password)
# is refused whole before anything is applied, and the password shows
# nowhere.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

e2e_start_sim
e2e_write_local_root OnDemand
EXPORT=$E2E_WORK/exports/settings.dat
BACKUP=$E2E_CONFIG/backup_cfg.dat

# The members the SET changes, as "name=value" words: from the controller's
# data sets, or with "local" from the local copies.
members() {
  if [ "${1:-}" = local ]; then
    root=$(cat "$E2E_CONFIG/CVANTISData.json")
    settings=$(cat "$E2E_CONFIG/CVANTISSettingsData.json")
  else
    root=$(e2e_rest_get "$E2E_ROOT_DATASET")
    settings=$(e2e_rest_get "$E2E_SETTINGS_DATASET")
  fi
  printf 'PollingIntervalInMinutes=%s' "$(printf '%s' "$root" | e2e_json_value PollingIntervalInMinutes)"
  for name in Rewrite Downgrade DelaySeconds; do
    printf ' %s=%s' "$name" "$(printf '%s' "$settings" | e2e_json_value "$name")"
  done
}

assert_members() {
  e2e_assert_eq "$(members)" "$1" "the members on the controller"
  e2e_assert_eq "$(members local)" "$1" "the local members"
}

# The settings data set on the controller, its members sorted (their order
# carries no meaning).
controller_settings() {
  e2e_rest_get "$E2E_SETTINGS_DATASET" | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))'
}

# The value line that follows the key's name line in a settings file.
entry() {
  grep -A 1 -x -F "[<$2>]" "$1" | sed -n 2p
}

# A first command registers the provider and makes the local copies.
e2e_run_vantis /status
e2e_assert_status 0
ORIGINAL="PollingIntervalInMinutes=5 Rewrite=false Downgrade=false DelaySeconds=60"
assert_members "$ORIGINAL"

# ---- EXPORTCONFIG: the public form, its folder made ----
e2e_run_vantis /exportconfig "$EXPORT"
e2e_assert_status 0
e2e_assert_output_has "Exporting configuration setting to $EXPORT"
e2e_assert_output_has "Exported to $EXPORT successfully"
e2e_assert_output_has "PollingIntervalInMinutes..........................:  5 "
e2e_assert_eq "$(grep -x '\[<.*>\]' "$EXPORT" | sed 's/^\[<\(.*\)>\]$/\1/' | tr '\n' ' ')" \
  "FORCE ACTION REBOOTMESSAGE REBOOTDELAY STAGINGDIRECTORY SAVELOGS TPMBYPASSFLAG POLLINGINTERVALINMINUTES \
IGNOREWARNINGS OPTIONALCOMPONENTS MODE STAGERETRYCOUNT ENABLEBXOQUEUEDUPDATES REBOOTALLOWED " "the exported keys"
e2e_assert_eq "$(entry "$EXPORT" FORCE) $(entry "$EXPORT" REBOOTDELAY) $(entry "$EXPORT" POLLINGINTERVALINMINUTES)" \
  "None 60 5" "the exported values"
cp "$EXPORT" "$E2E_WORK/exported.dat"
controller_settings >"$E2E_WORK/settings.exported" || e2e_fail "cannot read the settings on the controller"

# ---- SET of three keys: stored in both data sets, here and on the controller ----
e2e_run_vantis /set pollingintervalinminutes=30 force=rewrite,downgrade rebootdelay=120
e2e_assert_status 0
e2e_assert_output_has "Set PollingIntervalInMinutes : 30"
e2e_assert_output_has "Set ForceOptions: rewrite,downgrade"
e2e_assert_output_has "Set RebootDelay: 120"
assert_members "PollingIntervalInMinutes=30 Rewrite=true Downgrade=true DelaySeconds=120"
[ -f "$BACKUP" ] || e2e_fail "SET wrote no backup"
e2e_assert_eq "$(entry "$BACKUP" FORCE) $(entry "$BACKUP" REBOOTDELAY) $(entry "$BACKUP" POLLINGINTERVALINMINUTES)" \
  "REWRITE,DOWNGRADE 120 30" "the values of the SET backup"

# ---- IMPORTCONFIG of a file with a bad value: nothing applied ----
PASSWORD=Pa55@word
printf '[<POLLINGINTERVALINMINUTES>]\n7\n[<BASELINEURI>]\nhttps://depot-user:%s@depot.example/bundle.img\n' \
  "$PASSWORD" >"$E2E_WORK/bad.dat"
cp "$BACKUP" "$E2E_WORK/backup.set"
e2e_run_vantis /importconfig "$E2E_WORK/bad.dat"
e2e_assert_status 1
e2e_assert_output_has "Invalid options: Baselineuri value must start with http/https and end with .iso"
e2e_assert_output_has "Error while reading config file $E2E_WORK/bad.dat"
assert_members "PollingIntervalInMinutes=30 Rewrite=true Downgrade=true DelaySeconds=120"
cmp -s "$BACKUP" "$E2E_WORK/backup.set" || e2e_fail "the refused import rewrote the SET backup"

# ---- IMPORTCONFIG of the exported file: every member back ----
e2e_run_vantis /importconfig "$EXPORT"
e2e_assert_status 0
e2e_assert_output_has "Importing configuration settings"
e2e_assert_output_has "Configuration settings imported successfully and will take effect during stage/deploy operation"
assert_members "$ORIGINAL"
# Nothing else of the settings moved: the controller's data set is the exported one again.
controller_settings >"$E2E_WORK/settings.imported" || e2e_fail "cannot read the settings on the controller"
cmp -s "$E2E_WORK/settings.exported" "$E2E_WORK/settings.imported" || {
  diff "$E2E_WORK/settings.exported" "$E2E_WORK/settings.imported" >&2
  e2e_fail "the settings on the controller differ from those exported"
}
cmp -s "$EXPORT" "$E2E_WORK/exported.dat" || e2e_fail "the import changed the file it read"
# The backup written after the import holds the settings as imported.
cmp -s "$BACKUP" "$EXPORT" || {
  diff "$EXPORT" "$BACKUP" >&2
  e2e_fail "the SET backup after the import differs from the imported file"
}

# ---- A second export: the same bytes ----
e2e_run_vantis /exportconfig "$E2E_WORK/exports/again.dat"
e2e_assert_status 0
cmp -s "$E2E_WORK/exports/again.dat" "$EXPORT" || {
  diff "$EXPORT" "$E2E_WORK/exports/again.dat" >&2
  e2e_fail "the export after the import differs from the first"
}

e2e_assert_no_secrets -f "$EXPORT" -f "$BACKUP" "$PASSWORD"
e2e_log "export, set and import: the settings came back"
