# An update request for the end-to-end scenarios (POSIX sh, sourced after
# frame.sh, e2e_setup and queue.sh): an on-demand host with the program
# installed, a bundle ISO that the controller's virtual DVD serves, the
# baseline set with SET, and the controller's task queue in the state in
# which the update mode cannot be determined, the one mode in which the
# program lets STAGE, DEPLOY and DEPLOYREBOOT through.
#
#   e2e_start_sim
#   e2e_update_host
#   e2e_update_bundle                     # the ISO behind E2E_BASELINE_URI
#   e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
#   e2e_update_mode_unknown               # one entry; its expanded read fails
#   e2e_run_vantis /stage
#   e2e_assert_eq "$(e2e_update_state)" Staged "the request state"

# shellcheck disable=SC2034 # used by the scripts that source this file
E2E_BASELINE_URI=http://depot.example/baselines/bundle.iso
E2E_INVENTORY_DATASET=/redfish/v1/systems/1/qorvavantis/systeminventory/
E2E_STAGING=$VANTIS_ROOT/tmp/vantis/stagingdirectory
E2E_DVD=/redfish/v1/Managers/1/VirtualMedia/1/

# bxo-sim in high security, where every command needs a controller login:
# the one user "admin" with the password given.
e2e_update_start_secured_sim() {
  printf 'admin %s\n' "$1" >"$E2E_WORK/users" || e2e_fail "cannot write the users file"
  e2e_start_sim --security-state 4 --users "$E2E_WORK/users"
}

# The host of an administrator who runs the program on demand: its local
# root data set, the record of trusted signing-key packages that the
# program's installation leaves (the program adds its known keys to it),
# 100 GiB free for the staging folder whatever this machine's disk holds,
# and a boot an hour ago that stays put however long the scenario takes.
e2e_update_host() {
  e2e_write_local_root OnDemand
  mkdir -p "$VANTIS_ROOT/opt/vantis" && : >"$VANTIS_ROOT/opt/vantis/.GPGimportkeys" ||
    e2e_fail "cannot lay out the installation"
  mkdir -p "$VANTIS_ROOT/fake/df" && echo 104857600 >"$VANTIS_ROOT/fake/df/avail" ||
    e2e_fail "cannot set the free space"
  e2e_update_boot_at $(($(date +%s) - 3600))
}

# The host's boot time (seconds since the epoch), as esxcli reports it.
e2e_update_boot_at() {
  mkdir -p "$VANTIS_ROOT/fake/esxcli" && printf '%s\n' "$1" >"$VANTIS_ROOT/fake/esxcli/boot-time" ||
    e2e_fail "cannot set the host's boot time"
}

# A bundle with the stand-in update manager and the development components
# (make-bundle.sh's options, if any), packed as an ISO image that bxo-sim
# inserts for the URI's last segment.
e2e_update_bundle() {
  sh "$E2E_SOURCE/sim/bundle/make-bundle.sh" "$E2E_WORK/bundle" --iso "$E2E_WORK/bundle.iso" "$@" \
    >"$E2E_WORK/make-bundle.txt" 2>&1 || {
    cat "$E2E_WORK/make-bundle.txt" >&2
    e2e_fail "cannot make the bundle"
  }
  e2e_simctl media-put bundle.iso "@$E2E_WORK/bundle.iso" >/dev/null || e2e_fail "cannot give bxo-sim the ISO"
}

# Another updater's entry waits in the controller's task queue, and every
# read of the expanded queue fails (HTTP 500), so the program cannot tell
# the update mode. SET refuses a baseline while the queue holds entries:
# call this after the SET.
e2e_update_mode_unknown() {
  e2e_seed "$E2E_QUEUE_ITEM" "{\"@odata.id\":\"$E2E_QUEUE_ITEM\",\"Name\":\"OtherUpdater\",\
\"State\":\"Pending\",\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"Bmc\"]}"
  e2e_simctl rest-status 500 count=100000 method=GET path=/redfish/v1/UpdateService/UpdateTaskQueue/ \
    'query=%24expand%3D.' >/dev/null || e2e_fail "cannot make the expanded queue read fail"
}

# The request state on the controller, and the local copy's when it differs.
e2e_update_state() {
  e2e_state=$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)
  e2e_local=$(e2e_local_text CVANTISSettingsData RequestStatus)
  [ "$e2e_state" = "$e2e_local" ] || e2e_state="$e2e_state (local: $e2e_local)"
  printf '%s\n' "$e2e_state"
}

# The update mode that the program's last run detected, from its log.
e2e_update_mode_logged() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log 2>/dev/null |
    sed -n 's/.*Mode of update is detected as \([0-9]*\)\..*/\1/p' | tail -n 1
}

# The request states written to the controller's settings data set since
# the scenario began, in order, one a line; a state that a run wrote
# several times in a row (as a member and in the whole data set) counts
# once.
e2e_update_states_written() {
  e2e_simctl --out "$E2E_WORK/writes.jsonl" rest-writes "$E2E_SETTINGS_DATASET" >/dev/null ||
    e2e_fail "cannot read bxo-sim's writes"
  grep -o '\\\?"RequestStatus\\\?":\\\?"[A-Za-z]*' "$E2E_WORK/writes.jsonl" | sed 's/.*"//' | uniq
}

# The file with the root path and times replaced by fixed words, on
# standard output: "ROOT" for the path root, "TIME" for date-times in ISO
# 8601 form and for "yyyyMMddhhmmss" stamps.
e2e_update_normalized() {
  e2e_root_pattern=$(printf '%s' "$VANTIS_ROOT" | sed 's/[].[*^$\\/]/\\&/g')
  sed -e "s/$e2e_root_pattern/ROOT/g" \
    -e 's/[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\(\.[0-9]*\)\{0,1\}Z\{0,1\}/TIME/g' \
    -e 's/\(^\|[^0-9]\)20[0-9]\{12\}\([^0-9]\|$\)/\1TIME\2/g' "$1"
}
