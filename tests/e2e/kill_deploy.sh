#!/bin/sh
# DEPLOY cut short, with the real program, bxo-sim, the fake host tools and
# the stand-in update manager: a DEPLOY of a staged bundle killed with
# SIGKILL at ten moments of its run (each an event of the run: a line of its
# log, the update manager called); each time the next DEPLOY recovers what
# the killed one left: it ends "Activated", or "InstallFailed" when the
# recovery failed the request, and then a STAGE of the baseline set again
# ends "Staged" and a DEPLOY "Activated"; no medium is left inserted, no ISO
# mounted, and the local data-set files parse.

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

e2e_start_sim
e2e_update_host
e2e_update_bundle --debranded
e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_update_mode_unknown

stage() {
  e2e_run_vantis /stage
  e2e_assert_status 0
  e2e_assert_eq "$(e2e_update_state)" Staged "$1: the request state after STAGE"
}

deploy() {
  e2e_run_vantis /deploy
  e2e_assert_status 0
  e2e_assert_output_has "Deployment successful"
  e2e_assert_eq "$(e2e_update_state)" Activated "$1: the request state after DEPLOY"
}

# The next DEPLOY after a killed one recovers what it left: it deploys, or,
# once the recovery failed the request, says so and refuses; the baseline
# set again is then staged and deployed. Nothing of the virtual DVD is left.
deploy_recovers() {
  e2e_run_vantis /deploy
  e2e_kill_assert_released "$1"
  e2e_kill_assert_datasets_parse "$1"
  if [ "$E2E_STATUS" != 0 ]; then
    e2e_assert_eq "$(e2e_update_state)" InstallFailed "$1: the request state after the next DEPLOY"
    e2e_assert_output_has "The previous run in state Installing was cut short; its request is now InstallFailed."
    e2e_assert_output_has "Current deploy status is InstallFailed. Deployment not allowed"
    e2e_kill_baseline_again
    stage "$1"
    deploy "$1"
  else
    e2e_assert_output_has "Deployment successful"
    e2e_assert_eq "$(e2e_update_state)" Activated "$1: the request state after the next DEPLOY"
  fi
  e2e_kill_assert_released "$1"
}

# ---- The kill table: the event source and text at which DEPLOY dies, and
# the update manager's scenario ("-" none; a hanging install holds the
# run at the update manager until it is killed) ----
# The moments run up to the update manager's install. Once the deploy has
# written "Activating" for its own verification, a killed run leaves that
# state, which is also the one an activation leaves for the verification
# after its reboot: no recovery tells the two apart, and the moments stop
# before it.
rows=$E2E_WORK/rows
cat >"$rows" <<'ROWS'
log	Executing command 4	-
log	Deploy Start time -	-
log	State successfully set to Installing	-
log	Deploying using baseline	-
log	all the components are present in staging directory	-
log	OSKEL version :	-
log	Exported to	-
log	Calling install() in qorvaoskel adapter	-
oskel	deployinputfile.txt	{"deploy":{"hang":true}}
log	OSKEL Granular status update Node Status Code is	{"deploy":{"hang":true}}
ROWS
e2e_assert_eq "$(wc -l <"$rows" | tr -d ' ')" 10 "the moments of the kill table"
first=1
while IFS='	' read -r source text scenario; do
  e2e_log "DEPLOY killed at: $text"
  [ "$first" = 1 ] || e2e_kill_baseline_again
  first=0
  stage "before the DEPLOY killed at '$text'"
  [ "$scenario" = - ] || e2e_kill_oskel_scenario "$scenario"
  e2e_kill_at "$source" "$text" /deploy
  e2e_kill_oskel_scenario ''
  deploy_recovers "DEPLOY killed at '$text'"
done <"$rows"

e2e_log "kill table of DEPLOY passed"
