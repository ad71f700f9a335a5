#!/bin/sh
# DEPLOY "offlinehighsecurity" run by the real program against bxo-sim: the
# install set on a virtual floppy that the host shows as a USB mount, the
# bundle on the offline boot medium. Outside the special environment
# (MARRIK unset or 0) it is refused and nothing is copied; with MARRIK=1 the
# named components are staged and each deploy is logged, and a second run
# finds them staged and stops; every run ends with status 1.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
e2e_start_sim

FLOPPY=$VANTIS_ROOT/media/usb1
STAGING=$VANTIS_ROOT/var/tmp/vantis/stagingdirectory
LOGS=$VANTIS_ROOT/var/tmp/vantis
mkdir -p "$FLOPPY" "$VANTIS_ROOT/mnt/boot/packages" "$VANTIS_ROOT/fake/mount" || e2e_fail "cannot lay out the host"
printf '/dev/sdb on %s type vfat (rw,usb)\n' "$FLOPPY" >"$VANTIS_ROOT/fake/mount/table"
printf '%s' '{"Sequence":[
 {"Command":"ApplyUpdate","UpdatableBy":["RuntimeAgent"],"Filename":"a.zip","ExecutionParameters":"-s","WaitTimeSeconds":30},
 {"Command":"ApplyUpdate","UpdatableBy":["RuntimeAgent"],"Filename":"../escape.zip","ExecutionParameters":""},
 {"Command":"ApplyUpdate","UpdatableBy":["Bmc"],"Filename":"b.zip","ExecutionParameters":""}]}' \
  >"$FLOPPY/installset.json"
for name in a.zip b.zip; do
  printf '%s\n' "$name" >"$VANTIS_ROOT/mnt/boot/packages/$name"
done
printf 'outside\n' >"$VANTIS_ROOT/mnt/boot/escape.zip"

program_log() {
  cat "$LOGS"/vantis_*.log 2>/dev/null
}

for marrik in unset 0; do
  if [ "$marrik" = unset ]; then
    e2e_run_vantis /deploy offlinehighsecurity
  else
    MARRIK=0 e2e_run_vantis /deploy offlinehighsecurity
  fi
  e2e_assert_status 1
  program_log | grep -q "This command is not supported; it is supported only in offline mode" ||
    e2e_fail "no refusal with MARRIK $marrik"
  [ ! -e "$STAGING" ] || e2e_fail "the staging folder was made with MARRIK $marrik"
done

MARRIK=1 e2e_run_vantis /deploy offlinehighsecurity
e2e_assert_status 1
e2e_assert_eq "$(ls "$STAGING")" a.zip "the staged components"
[ ! -e "$VANTIS_ROOT/var/tmp/vantis/escape.zip" ] || e2e_fail "a name leaving the staging folder was used"
program_log | grep -q "Floppy mounted at $FLOPPY" || e2e_fail "the floppy was not found"
program_log | grep -q "Deploying component (a.zip) with parameters (-s)" || e2e_fail "a.zip was not deployed"
program_log | grep -q "passed over: not a plain file name" || e2e_fail "the unsafe name was not reported"
! program_log | grep -q "Deploying component (b.zip)" || e2e_fail "a step for another updater was deployed"

MARRIK=1 e2e_run_vantis /deploy offlinehighsecurity
e2e_assert_status 1
program_log | grep -q "Unable to copy folder" || e2e_fail "the second run copied over the staged files"
e2e_assert_eq "$(program_log | grep -c "Deploying component (a.zip)")" 1 "deploy entries after the second run"
e2e_log "offline high-security deploy passed"
