#!/bin/sh
# One-shot commands of the real program against bxo-sim and the fakes: a
# table of command lines with their exit status and console text, every
# command word run once (none missing from the build), then the refusals
# of start-up (installer marker, unsupported controller), the
# controller password read from standard input and the logs kept free of
# passwords.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"

e2e_setup
e2e_start_sim
LOGS=$VANTIS_ROOT/var/tmp/vantis

# The program's own log of the last runs, as one text.
program_log() {
  cat "$LOGS"/vantis_*.log 2>/dev/null
}

# Runs the command line (the words after the first two arguments) and
# checks its exit status and a text of its console output (none when
# empty).
expect() {
  expect_status=$1
  expect_text=$2
  shift 2
  e2e_run_vantis "$@"
  e2e_log "vantis $* -> $E2E_STATUS"
  e2e_assert_status "$expect_status"
  [ -z "$expect_text" ] || e2e_assert_output_has "$expect_text"
}

# Runs the command line once; every command word has its executor, so
# none is refused as missing from the build. The status is only logged.
run_word() {
  e2e_run_vantis "$@"
  e2e_log "vantis $* -> $E2E_STATUS"
  e2e_assert_output_lacks "is not available in this build"
}

INVALID="Command or parameter(s) is invalid or out-of-range. Use vantis /help to get available commands and syntax."

# ---- The table ----
expect 1 "$INVALID"
expect 1 "$INVALID" /nosuchword
expect 1 "$INVALID" nosuchword
expect 0 "" /version SHORT
e2e_assert_output_is '2.9.0.0 "23"'
expect 0 "" /version
e2e_assert_output_is 'Vantis update agent for servers with a Bxo controller
Integrated Vantis version 2.9.0.0 "23"'
expect 0 "System Update Manager" /status
run_word -STATUS serversettings
expect 1 "" -migratedb
expect 1 "" /waitforupgrade

e2e_simctl rest-count-clear >/dev/null
expect 0 "Usage: vantis /COMMAND" /help
e2e_assert_eq "$(e2e_simctl rest-count)" "ok 0" "REST requests of /help"

staging=$VANTIS_ROOT/tmp/vantis/stagingdirectory
mkdir -p "$staging/sub" && : >"$staging/sub/component.zip"
expect 0 "Cleared Staging directory" /clearstaging
# Emptied but for the program's own mark, which keeps it the program's to clear.
left=$(ls -A "$staging" 2>/dev/null | grep -v -x -F .vantis-staging || true)
[ -z "$left" ] || e2e_fail "the staging folder still holds: $left"
[ -f "$staging/.vantis-staging" ] || e2e_fail "the cleared staging folder lost its mark"

# An empty queue and no request: STAGE is refused before any executor.
rm -f "$LOGS"/vantis_*.log
expect 1 "No action needed, firmware deployment request and Bxo task queue both are empty." /stage
program_log | grep -q "Mode of update is detected as 84." || e2e_fail "the update mode was not examined"
! program_log | grep -q "Object creation" || e2e_fail "an executor was built for a refused STAGE"

# ---- Every command word once ----
# (HELP, STATUS, STAGE, CLEARSTAGING and VERSION run above, DEPLOY below.)
printf '[<POLLINGINTERVALINMINUTES>]\n30\n' >"$E2E_WORK/settings.dat"
printf 'not a certificate\n' >"$E2E_WORK/cert.pem"
mkdir -p "$E2E_WORK/keys"
run_word /?
e2e_assert_status 0
run_word /deployreboot
run_word /set pollingintervalinminutes=30
run_word /exportconfig "$E2E_WORK/exported.dat"
e2e_assert_status 0
[ -s "$E2E_WORK/exported.dat" ] || e2e_fail "EXPORTCONFIG wrote nothing"
run_word /importconfig "$E2E_WORK/settings.dat"
run_word /register
run_word /activate
run_word /stop
run_word /start
run_word /deployfinish
e2e_assert_status 1
run_word /verify
run_word /isselfupdate
e2e_assert_status 1
e2e_assert_output_has "no"
run_word /configure options=bios
run_word /importkeys dir="$E2E_WORK/keys"
run_word /importconfigfromkedro
run_word /clearbxocreds
run_word /addcertificate "$E2E_WORK/cert.pem"
run_word /clearcertificate
# Last: it takes the program's provider off the controller (the next
# command registers it again).
run_word /deregister

# ---- The variant: MARRIK read as a decimal number ----
# The infrastructure-manager-driven variant skips the service registration
# check, whose log line shows which variant ran.
for marrik in 01 true; do
  rm -f "$LOGS"/vantis_*.log
  MARRIK=$marrik
  export MARRIK
  expect 0 "" /clearstaging
  unset MARRIK
  if program_log | grep -q "current Mode is"; then variant=0; else variant=1; fi
  case $marrik in 01) expected=1 ;; *) expected=0 ;; esac
  e2e_assert_eq "$variant" "$expected" "the variant of MARRIK=$marrik"
done

# ---- The installer's marker ----
: >"$VANTIS_ROOT/tmp/installer.lock"
expect 1 "VANTIS installation is in progress, please retry the command later." /status
expect 0 "System Update Manager" -installer /status
e2e_assert_output_lacks "installation is in progress"
# Only the first argument exempts the installer.
expect 1 "VANTIS installation is in progress, please retry the command later." /status -installer
rm -f "$VANTIS_ROOT/tmp/installer.lock"

# ---- Controller credentials ----
# In a high security state the channel needs a login: the password is read
# from standard input, and the wrong one is refused by the controller.
e2e_stop_sim
printf 'u %s\nw %s\n' 'Pa55-e2e-secret' 'ab=cd' >"$E2E_WORK/users"
e2e_start_sim --security-state 4 --users "$E2E_WORK/users"
E2E_INPUT=Pa55-e2e-secret expect 1 "No action needed, firmware deployment" /deploy bxousername=u
e2e_assert_output_has "Provide Bxo password for Bxo username:"
e2e_assert_output_lacks "Pa55-e2e-secret"
e2e_journal | grep -q '"detail":"login: u","status":0' ||
  e2e_fail "the controller saw no login of u"

# A refused login asks for credentials; an error answer of the controller
# is a communication failure, whatever credentials are given.
E2E_INPUT=wrong-password expect 1 "Bxo is in a higher security mode. Vantis needs credentials" /deploy bxousername=u
e2e_assert_output_lacks "Communication to Bxo failed"
e2e_simctl rest-status 500 count=1000000 >/dev/null || e2e_fail "cannot make the controller fail"
E2E_INPUT=Pa55-e2e-secret expect 1 "Communication to Bxo failed." /deploy bxousername=u
e2e_assert_output_lacks "Vantis needs credentials"
program_log | grep -q "Communication to Bxo failed: the last call was answered with HTTP status 500" ||
  e2e_fail "the controller's answer is not in the log"
e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot make the controller healthy"

# The password given on the line, by the installer too, never reaches a
# log or any other file the program writes.
expect 1 "No action needed, firmware deployment" /deploy bxousername=u bxopassword=Pa55-e2e-secret
expect 1 "No action needed, firmware deployment" -installer /deploy bxousername=u BXOPASSWORD=Pa55-e2e-secret
program_log | grep -q "Detected Installer parameter" || e2e_fail "the installer's line was not logged"
# The whole line as the first argument, which start-up logs.
expect 1 "No action needed, firmware deployment" "/deploy bxousername=u bxopassword=Pa55-e2e-secret"
program_log | grep -q "Arguments=/deploy bxousername=u bxopassword=<\*\*\*\*\*\*\*\*>" ||
  e2e_fail "the first argument was not logged masked"
found=$(grep -rl -e 'Pa55-e2e-secret' "$VANTIS_ROOT" 2>/dev/null | grep -v -e "^$E2E_WORK/" || true)
[ -z "$found" ] || e2e_fail "the password is in: $found"

# A value is everything after the first "=": a password holding "=" logs in whole.
e2e_run_vantis /set bxousername=w bxopassword=ab=cd
e2e_assert_status 0
e2e_assert_output_has "Successfully saved Bxo credentials."
e2e_journal | grep -q '"detail":"login: w","status":0' || e2e_fail "the controller saw no login of w"
e2e_run_vantis /clearbxocreds
found=$(grep -rl -e 'ab=cd' "$VANTIS_ROOT" 2>/dev/null | grep -v -e "^$E2E_WORK/" || true)
[ -z "$found" ] || e2e_fail "the password is in: $found"

# ---- An unsupported controller ----
# No controller on the PCI bus: refused before the logger starts.
rm -rf "$LOGS"
mkdir -p "$VANTIS_ROOT/fake/lspci"
: >"$VANTIS_ROOT/fake/lspci/p.out"
expect 1 "VANTIS is not supported on pre-Serak10(Serak9/Serak8) systems." /help
e2e_assert_output_lacks "Usage:"
[ -z "$(ls "$LOGS"/vantis_*.log 2>/dev/null)" ] || e2e_fail "a refused start wrote a log file"

e2e_log "on-demand checks passed"
