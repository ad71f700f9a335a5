#!/bin/sh
# ACTIVATE of an update that waits for its restart, outside the controller's
# queue (update mode 85, so the request state is tracked): "yes" and "force"
# restart the server through esxcli and move the request to "Activating";
# "no" and the end of the input refuse and write nothing.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
# The first command registers the program's provider on the controller.
e2e_run_vantis /clearstaging
e2e_assert_status 0

# An update installed and waiting for its restart, not driven by the queue.
pending_reboot() {
  e2e_rest_edit "$E2E_SETTINGS_DATASET" \
    's/"RequestStatus":"[^"]*"/"RequestStatus":"InstalledPendingReboot"/' \
    's/"EnableBxoQueuedUpdates":true/"EnableBxoQueuedUpdates":false/'
  rm -f "$VANTIS_ROOT/fake/esxcli/calls.log"
}

reboots() {
  e2e_fake_calls esxcli | grep -c '^system	shutdown	reboot'
}

# ---- Refused: nothing is written, no restart ----
for answer in no end-of-input; do
  pending_reboot
  before=$(e2e_rest_get "$E2E_SETTINGS_DATASET")
  if [ "$answer" = no ]; then
    E2E_INPUT=no e2e_run_vantis /activate
  else
    e2e_run_vantis /activate
  fi
  e2e_log "/activate with $answer -> $E2E_STATUS"
  e2e_assert_status 1
  e2e_assert_output_has "Activate aborted"
  e2e_assert_eq "$(reboots)" 0 "restarts after $answer"
  e2e_assert_eq "$(e2e_rest_get "$E2E_SETTINGS_DATASET")" "$before" "the settings after $answer"
  e2e_assert_eq "$(e2e_local_text CVANTISSettingsData RequestStatus)" InstalledPendingReboot \
    "the local request state after $answer"
done

# ---- Accepted: the restart is asked for and the request is activating ----
for how in yes force; do
  pending_reboot
  if [ "$how" = yes ]; then
    E2E_INPUT=yes e2e_run_vantis /activate
  else
    e2e_run_vantis /activate force
  fi
  e2e_log "/activate ($how) -> $E2E_STATUS"
  e2e_assert_status 0
  program_log=$(cat "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log)
  case $program_log in
    *"Mode of update is detected as 85."*) ;;
    *) e2e_fail "the update mode was not 85" ;;
  esac
  e2e_assert_eq "$(reboots)" 1 "restarts after $how"
  e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" Activating "the request state ($how)"
  e2e_assert_eq "$(e2e_local_text CVANTISSettingsData RequestStatus)" Activating "the local request state ($how)"
  if [ "$how" = force ]; then
    e2e_assert_output_lacks "[yes/no]"
  fi
done

e2e_log "activate checks passed"
