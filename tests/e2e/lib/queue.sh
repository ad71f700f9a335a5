# The program's data for the end-to-end scenarios and the demo (POSIX sh,
# sourced after frame.sh and e2e_setup): a queued component install seeded
# on bxo-sim, the local root data set written as the SET command leaves it,
# the program's data sets on the controller read and changed, and the
# service started and stopped.
#
#   e2e_seed_queued_install            # item 1, its component, the clock
#   e2e_write_local_root autodeploy
#   e2e_start_service
#   e2e_wait_for 60 e2e_item_state_is Complete
#   e2e_stop_service                   # E2E_SERVICE_STATUS

# shellcheck disable=SC2034 # used by the scripts that source this file
E2E_QUEUE_ITEM=/redfish/v1/UpdateService/UpdateTaskQueue/1/
E2E_ROOT_DATASET=/redfish/v1/systems/1/qorvavantis/
E2E_SETTINGS_DATASET=/redfish/v1/systems/1/qorvavantis/settings/
E2E_CONFIG=$VANTIS_ROOT/etc/config/vantis
E2E_PID_FILE=$VANTIS_ROOT/var/run/vantisd.pid

# The text of the first member of that name in the JSON document on
# standard input, without its quotes; empty when there is none or it is
# not a text.
e2e_json_text() {
  e2e_json_value "$1" | sed -n 's/^"\(.*\)"$/\1/p'
}

# A member's text in a document on the controller.
e2e_rest_text() {
  e2e_rest_get "$1" | e2e_json_text "$2"
}

e2e_local_text() {
  e2e_json_text "$2" <"$E2E_CONFIG/$1.json" 2>/dev/null
}

# A component as the controller's repository holds it: a zip holding an
# offline bundle (its index at the top), which the fake esxcli installs.
e2e_make_component() {
  e2e_zip_dir=$E2E_WORK/component
  mkdir -p "$e2e_zip_dir" || return 1
  printf '<vendor/>\n' >"$e2e_zip_dir/index.xml"
  printf 'driver payload\n' >"$e2e_zip_dir/driver.vib"
  rm -f "$e2e_zip_dir/drv.zip" "$1"
  (cd "$e2e_zip_dir" && zip -q drv.zip index.xml driver.vib && zip -q "$1" drv.zip)
}

# A Pending ApplyUpdate item for this program, its component in the
# repository and the controller's clock running with the host's.
e2e_seed_queued_install() {
  e2e_component=$E2E_WORK/RuntimeAgent.zip
  e2e_make_component "$e2e_component" || e2e_fail "cannot make the component"
  printf '%s' '{"Name":"RuntimeAgent","Version":"1.0.0","UpdatableBy":["RuntimeAgent"]}' \
    >"$E2E_WORK/component.json"
  e2e_added=$(e2e_simctl component-add RuntimeAgent.zip "@$e2e_component" "@$E2E_WORK/component.json") ||
    e2e_fail "cannot add the component: $e2e_added"
  e2e_component_uri=${e2e_added#ok path=}
  e2e_simctl clock-set offset=0 >/dev/null || e2e_fail "cannot set the controller's clock"
  e2e_seed "$E2E_QUEUE_ITEM" "{\"@odata.id\":\"$E2E_QUEUE_ITEM\",\"Name\":\"RuntimeAgent\",\
\"State\":\"Pending\",\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\"],\
\"ExecutionTimeoutMinutes\":5,\"Filename\":\"RuntimeAgent.zip\",\"Component\":\"$e2e_component_uri\"}"
}

# The local root data set of a host where the administrator has set the
# mode given (autodeploy, autostage ...), before the program first talked
# to the controller: the provider's registration takes it from here.
e2e_write_local_root() {
  { mkdir -p "$E2E_CONFIG" && chmod 0700 "$E2E_CONFIG"; } || e2e_fail "cannot make $E2E_CONFIG"
  (
    umask 077
    printf '%s' "{\"ID\":\"QORVAVANTIS\",\"IsSelfUpdate\":false,\"LastBootUptime\":\"None\",\
\"Mode\":\"$1\",\"OperationRequestor\":\"OS Administrator\",\"PollingIntervalInMinutes\":5,\
\"QORVAOSKELPID\":0,\"SelfUpdateStatus\":\"None\",\"ServiceState\":\"Disabled\",\"ServiceVersion\":\"2.9.0.0\",\
\"StagingDirectory\":\"$VANTIS_ROOT/tmp/vantis/stagingdirectory\",\"VANTISCompName\":\"\",\
\"Verify\":\"autoVerify\",\"isWriteSynced\":true}" >"$E2E_CONFIG/CVANTISData.json"
  ) || e2e_fail "cannot write the local root data set"
}

# Replaces member texts or values of a document on the controller: the
# arguments after the path are sed expressions.
e2e_rest_edit() {
  e2e_edit_path=$1
  shift
  e2e_rest_get "$e2e_edit_path" >"$E2E_WORK/edit.json" || e2e_fail "no document at $e2e_edit_path"
  for e2e_expression in "$@"; do
    sed -i -e "$e2e_expression" "$E2E_WORK/edit.json" || e2e_fail "cannot edit $e2e_edit_path"
  done
  e2e_simctl rest-put "$e2e_edit_path" "@$E2E_WORK/edit.json" >/dev/null || e2e_fail "cannot store $e2e_edit_path"
}

e2e_item_state_is() {
  [ "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" = "$1" ]
}

# ---- The service ----

# The host's service layout: an init folder, the shipped service files and
# the program at /opt/vantis/bin/vantis, where the service manager launches
# it: with "stand-in" the daemon's stand-in (copied; it ends by itself after
# a minute), with "build" a link to the build's program. The service files
# come from the scenario's source tree (E2E_SOURCE, else VANTIS_SOURCE_DIR).
e2e_service_host() {
  mkdir -p "$VANTIS_ROOT/etc/init.d" "$VANTIS_ROOT/opt/vantis/scripts" "$VANTIS_ROOT/opt/vantis/bin" ||
    e2e_fail "cannot lay out the host"
  e2e_shipped=${E2E_SOURCE:-$VANTIS_SOURCE_DIR}/scripts
  cp "$e2e_shipped/vantisd" "$e2e_shipped/vantis.service" "$VANTIS_ROOT/opt/vantis/scripts/" ||
    e2e_fail "cannot ship the service files"
  case $1 in
  stand-in)
    mkdir -p "$VANTIS_ROOT/fake/vantisd-stand-in" &&
      cp "$E2E_SIM_BIN/vantisd-stand-in" "$VANTIS_ROOT/opt/vantis/bin/vantis" &&
      chmod 0755 "$VANTIS_ROOT/opt/vantis/bin/vantis" &&
      echo 60 >"$VANTIS_ROOT/fake/vantisd-stand-in/lifetime"
    ;;
  build) ln -s "$E2E_VANTIS" "$VANTIS_ROOT/opt/vantis/bin/vantis" ;;
  *) false ;;
  esac || e2e_fail "cannot place the program ($1)"
}

e2e_service_started() {
  [ -s "$E2E_PID_FILE" ]
}

# Starts the program as the service (the argument word, /svc by default) and
# waits for its pid file; its pid is E2E_SERVICE_PID.
e2e_start_service() {
  e2e_background "$E2E_WORK/service.out" "$E2E_VANTIS" "${1:-/svc}"
  E2E_SERVICE_PID=$E2E_LAST_PID
  e2e_wait_for 60 e2e_service_started || e2e_fail "the service wrote no pid file"
}

# Stops the service with its signal and waits (real time, up to 60 s) for
# its end; its exit status is E2E_SERVICE_STATUS.
e2e_stop_service() {
  kill -USR1 "$E2E_SERVICE_PID" 2>/dev/null || e2e_fail "the service does not run"
  e2e_wait_for 60 e2e_service_ended || e2e_fail "the service did not stop on SIGUSR1"
  wait "$E2E_SERVICE_PID"
  E2E_SERVICE_STATUS=$?
  e2e_forget_pid "$E2E_SERVICE_PID"
}

# Takes an ended process off the frame's clean-up list: once reaped (by
# this shell, or by init for a process started elsewhere) its pid may be
# reused by any process, which the clean-up must not signal.
e2e_forget_pid() {
  E2E_PIDS=$(printf ' %s ' "$E2E_PIDS" | sed "s/ $1 / /g")
}

e2e_service_ended() {
  ! e2e_alive "$E2E_SERVICE_PID"
}
