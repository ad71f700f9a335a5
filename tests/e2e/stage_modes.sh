#!/bin/sh
# Staged files are the program's own, whatever modes the bundle carries: a
# bundle ISO whose files are 0666 (0777 for the executables) and whose
# folders are 0777 is staged with the real program, and no staged file or
# folder is then writable by group or others. A staged component that a
# test makes writable by others afterwards makes DEPLOY refuse before the
# update manager runs ("InstallFailed"), with an ERROR naming the file.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"

PASSWORD='Modes-e2e-Pa55'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host

# The bundle opened to everyone before it is packed; Rock Ridge keeps the modes.
sh "$E2E_SOURCE/sim/bundle/make-bundle.sh" "$E2E_WORK/bundle" --debranded >"$E2E_WORK/make-bundle.txt" 2>&1 || {
  cat "$E2E_WORK/make-bundle.txt" >&2
  e2e_fail "cannot make the bundle"
}
find "$E2E_WORK/bundle" -type d -exec chmod 0777 {} +
find "$E2E_WORK/bundle" -type f -perm -u+x -exec chmod 0777 {} +
find "$E2E_WORK/bundle" -type f ! -perm -u+x -exec chmod 0666 {} +
genisoimage -quiet -R -J -V KEDRO -o "$E2E_WORK/bundle.iso" "$E2E_WORK/bundle" || e2e_fail "cannot pack the ISO"
e2e_simctl media-put bundle.iso "@$E2E_WORK/bundle.iso" >/dev/null || e2e_fail "cannot give bxo-sim the ISO"

e2e_run_vantis /set bxousername=admin "bxopassword=$PASSWORD" "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_update_mode_unknown

# ---- STAGE: every staged entry closed to writes by others ----
e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
[ -f "$E2E_STAGING/nic_driver-1.2.0-1.x86_64.rpm" ] || e2e_fail "the component was not staged"
open=$(find "$E2E_STAGING" -perm /022 -print)
[ -z "$open" ] || e2e_fail "staged entries writable by group or others: $open"
e2e_assert_eq "$(stat -c %a "$E2E_STAGING/nic_driver-1.2.0-1.x86_64.rpm")" 644 "a staged package's mode"

# ---- A staged file changed to writable afterwards: DEPLOY runs nothing ----
chmod o+w "$E2E_STAGING/nic_driver-1.2.0-1.x86_64.rpm"
e2e_run_vantis /deploy
e2e_assert_status 1
e2e_assert_output_has "Deployment failed: the staging directory holds files that other users can change"
e2e_assert_eq "$(e2e_update_state)" InstallFailed "the request state after the refused DEPLOY"
e2e_log_holds "ERROR.*The staged file .*/nic_driver-1.2.0-1.x86_64.rpm" ||
  e2e_fail "no ERROR names the opened file"
e2e_fake_calls oskel | grep -q deployinputfile && e2e_fail "the update manager ran a deploy"
e2e_log "staged modes fixed, an opened staged file refused"
