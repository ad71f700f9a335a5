#!/bin/sh
# The folders above the staging folder: the chain that the program makes
# itself (0755, whatever the umask) passes; a folder above the staging
# folder owned by another user, or writable by group or others without the
# sticky bit, makes STAGE ("StageFailed") and DEPLOY ("InstallFailed")
# refuse, naming the folder, before the update manager runs.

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

e2e_ready_to_stage

manager_runs() {
  e2e_fake_calls oskel | grep -c inputfile.txt
}
mode_of() {
  stat -c %a "$1"
}

e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"

# ---- Open folders: DEPLOY and STAGE refuse, naming the folder ----
# Each row: the folder (as the host names it), its mode, its owner ("-"
# this user) and the command.
rows=$E2E_WORK/rows
cat >"$rows" <<'ROWS'
/tmp/vantis	777	-	/deploy
/tmp	775	-	/deploy
/tmp/vantis	755	65534	/stage
/tmp	757	-	/stage
ROWS
while IFS='	' read -r folder mode owner command; do
  what="$command under $folder ($mode, owner $owner)"
  e2e_log "$what"
  if [ "$owner" != - ] && [ "$(id -u)" != 0 ]; then
    skipped="giving a folder to another user needs root"
    continue
  fi
  [ "$command" = /deploy ] || e2e_kill_baseline_again
  before=$(manager_runs)
  chmod "$mode" "$VANTIS_ROOT$folder" || e2e_fail "cannot open $folder"
  [ "$owner" = - ] || chown "$owner" "$VANTIS_ROOT$folder" || e2e_fail "cannot give $folder away"
  e2e_run_vantis "$command"
  chmod 755 "$VANTIS_ROOT$folder" && chown "$(id -u)" "$VANTIS_ROOT$folder"
  e2e_assert_status 1
  e2e_assert_output_has "The folder $folder above the staging directory can be changed by other users"
  e2e_assert_eq "$(manager_runs)" "$before" "$what: the update manager's runs"
  if [ "$command" = /deploy ]; then
    e2e_assert_eq "$(e2e_update_state)" InstallFailed "$what: the request state"
    e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" InstallFailedDueToMissingFiles \
      "$what: the result"
  else
    e2e_assert_eq "$(e2e_update_state)" StageFailed "$what: the request state"
    e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" StagingDirectoryValidationFailed \
      "$what: the result"
    e2e_rest_get "$E2E_SETTINGS_DATASET" | grep -q "StagingDirectoryValidationFailedDetail.*$folder" ||
      e2e_fail "$what: no additional message names $folder: $(e2e_rest_get "$E2E_SETTINGS_DATASET")"
  fi
  # With the folder closed again, the baseline stages.
  e2e_kill_baseline_again
  e2e_run_vantis /stage
  e2e_assert_status 0
  e2e_assert_eq "$(e2e_update_state)" Staged "$what: the request state after STAGE"
done <"$rows"

# A sticky folder open to all (such as /tmp) passes.
chmod 1777 "$VANTIS_ROOT/tmp" || e2e_fail "cannot make /tmp sticky"
e2e_run_vantis /deploy
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after DEPLOY below a sticky /tmp"

# ---- The chain the program makes passes, whatever the umask ----
rm -rf "$VANTIS_ROOT/tmp/vantis"
e2e_kill_baseline_again
(umask 000 && e2e_run_vantis /stage && echo "$E2E_STATUS" >"$E2E_WORK/status")
e2e_assert_eq "$(cat "$E2E_WORK/status")" 0 "the STAGE's exit status with the folders it made"
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
e2e_assert_eq "$(mode_of "$VANTIS_ROOT/tmp/vantis")" 755 "the mode of the folder the STAGE made"

# A row that could not run leaves the scenario skipped, not passed.
[ -z "${skipped:-}" ] || e2e_skip "$skipped (the other rows passed)"
e2e_log "staging folder chain passed"
