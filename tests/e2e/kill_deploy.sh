#!/bin/sh
# DEPLOY cut short, with the real program, bxo-sim, the fake host tools and
# the stand-in update manager: a DEPLOY of a staged bundle killed with
# SIGKILL at sixteen moments of its run (each an event of the run: a line of
# its log, the update manager called); each time the next command recovers
# what the killed one left. Up to the update manager's install the next
# DEPLOY ends "Activated", or "InstallFailed" when the recovery failed the
# request, and then a STAGE of the baseline set again ends "Staged" and a
# DEPLOY "Activated". Killed in its own verification, the next DEPLOY,
# VERIFY, ACTIVATE or service pass runs that verification again: the
# request ends "Activated", or "ActivateFailed" with the verification's
# cause, and `Verify` says "noVerify". No medium is left inserted, no ISO
# mounted, and the local data-set files parse.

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

# Whether an entry of the service's logs holds the text; entries are joined
# and their spaces dropped, as the log wraps them.
service_log_holds() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantisservice_*.log 2>/dev/null |
    awk 'BEGIN { RS = "" } { gsub(/[ \n]/, ""); print }' |
    grep -q -F -- "$(printf '%s' "$1" | tr -d ' ')"
}

mark_gone() {
  [ ! -e "$E2E_CONFIG/deploy_verification" ]
}

# The next command after a DEPLOY killed in its own verification (deploy,
# activate, verify, or the service's first pass) runs that verification again; the
# request ends in the state given, with no other command between.
verification_finished() {
  label=$1
  line="The previous run in state Activating was cut short; its verification was run again: $3."
  case $2 in
  deploy)
    e2e_run_vantis /deploy
    e2e_assert_status 1
    e2e_assert_output_has "$line"
    e2e_assert_output_has "Current deploy status is $3. Deployment not allowed"
    ;;
  activate)
    e2e_run_vantis /activate
    e2e_assert_status 1
    e2e_assert_output_has "$line"
    e2e_assert_output_has "Current deploy status is $3. Activation cannot be performed."
    ;;
  verify)
    e2e_run_vantis /verify
    e2e_assert_status 1
    e2e_assert_output_has "$line"
    e2e_assert_output_has "Verify command is not allowed as verification is already performed"
    ;;
  service)
    e2e_start_service
    e2e_wait_for 120 mark_gone || e2e_fail "$label: the service's pass left the verification unfinished"
    e2e_stop_service
    e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "$label: the service's exit status"
    service_log_holds "$line" || e2e_fail "$label: the service's log does not say '$line'"
    ;;
  esac
  e2e_assert_eq "$(e2e_update_state)" "$3" "$label: the request state"
  # Whichever run finishes it, the deploy stays one made on demand.
  e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" InstallOrStageOccurredViaMode)" \
    DeployedInOnDemandMode "$label: the mode the deploy ran in"
  # A DEPLOY writes its own word when its graph is built, after the
  # recovery and before its refusal.
  if [ "$2" != deploy ]; then
    e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Verify)" noVerify "$label: the Verify word"
    e2e_assert_eq "$(e2e_local_text CVANTISData Verify)" noVerify "$label: the local Verify word"
  fi
  mark_gone || e2e_fail "$label: the deploy's verification mark is left"
  e2e_kill_assert_released "$label"
  e2e_kill_assert_datasets_parse "$label"
}

# ---- The kill table: the event source and text at which DEPLOY dies, the
# update manager's scenario ("-" none; a hanging install or verification
# holds the run at the update manager until it is killed), what comes next
# ("recover": the recovering DEPLOY; "deploy", "activate", "verify",
# "service": after the deploy's own verification, that command or the
# service's pass), and the update manager's scenario for that next command
# ("-" none) ----
# Once the deploy has written "Activating" for its own verification, the
# update manager's verification hangs: the kill lands before the deploy
# could end, at "Activating" or at "verifying".
rows=$E2E_WORK/rows
cat >"$rows" <<'ROWS'
log	Executing command 4	-	recover	-
log	Deploy Start time -	-	recover	-
log	State successfully set to Installing	-	recover	-
log	Deploying using baseline	-	recover	-
log	all the components are present in staging directory	-	recover	-
log	OSKEL version :	-	recover	-
log	Exported to	-	recover	-
log	Calling install() in qorvaoskel adapter	-	recover	-
oskel	deployinputfile.txt	{"deploy":{"hang":true}}	recover	-
log	OSKEL Granular status update Node Status Code is	{"deploy":{"hang":true}}	recover	-
log	State successfully set to Activating	{"verify":{"hang":true}}	deploy	-
log	State successfully set to Activating	{"verify":{"hang":true}}	service	-
log	successfully set verify field to verifying	{"verify":{"hang":true}}	verify	-
log	successfully set verify field to verifying	{"verify":{"hang":true}}	service	-
log	successfully set verify field to verifying	{"verify":{"hang":true}}	activate	-
oskel	verifyinputfile.txt	{"verify":{"hang":true}}	verify	{"verify":{"needs_install":["x.zip"]}}
ROWS
e2e_assert_eq "$(wc -l <"$rows" | tr -d ' ')" 16 "the moments of the kill table"
first=1
while IFS='	' read -r source text scenario next after; do
  e2e_log "DEPLOY killed at: $text (then $next)"
  [ "$first" = 1 ] || e2e_kill_baseline_again
  first=0
  stage "before the DEPLOY killed at '$text'"
  [ "$scenario" = - ] || e2e_kill_oskel_scenario "$scenario"
  e2e_kill_at "$source" "$text" /deploy
  e2e_kill_oskel_scenario ''
  if [ "$next" = recover ]; then
    deploy_recovers "DEPLOY killed at '$text'"
    continue
  fi
  expected=Activated
  if [ "$after" != - ]; then
    e2e_kill_oskel_scenario "$after"
    expected=ActivateFailed
  fi
  verification_finished "DEPLOY killed at '$text', then $next" "$next" "$expected"
  e2e_kill_oskel_scenario ''
  if [ "$expected" = ActivateFailed ]; then
    e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" ActivationFailed \
      "the cause of the failed verification"
  fi
done <"$rows"

e2e_log "kill table of DEPLOY passed"
