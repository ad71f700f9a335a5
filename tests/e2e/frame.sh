#!/bin/sh
# The end-to-end frame itself, with what exists today: a root with its
# /var/run, the fakes first on PATH, bxo-sim started and seeded through
# bxo-simctl and the item read back, the run and assertion helpers on a
# stand-in program, and the clean-up of scenarios that end normally, fail,
# exit with an error or are terminated (run with sh, so the library is
# checked as POSIX sh): no process and no folder may be left behind.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
E2E_LIB=$E2E_SOURCE/tests/e2e/lib/frame.sh
# shellcheck source=lib/frame.sh
. "$E2E_LIB"

e2e_setup
[ -d "$VANTIS_ROOT/var/run" ] || e2e_fail "no /var/run in the root"
e2e_assert_eq "$(command -v esxcli)" "$E2E_SIM_BIN/esxcli" "the esxcli found on PATH"
[ -n "$VANTIS_TIME_SCALE" ] || e2e_fail "VANTIS_TIME_SCALE is not set"

# ---- Seeded and read back ----
e2e_start_sim
item='{"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1/","Name":"RuntimeAgent","State":"Pending","Filename":"runtime-agent.zip"}'
e2e_seed /redfish/v1/UpdateService/UpdateTaskQueue/1/ "$item"
e2e_assert_eq "$(e2e_rest_get /redfish/v1/UpdateService/UpdateTaskQueue/1/)" "$item" "the seeded item"
e2e_simctl ping >/dev/null || e2e_fail "bxo-simctl ping"
if e2e_rest_get /redfish/v1/UpdateService/UpdateTaskQueue/2/ >/dev/null 2>&1; then
  e2e_fail "a missing item was read"
fi

# ---- The run helpers, on a stand-in for the program ----
cat >"$E2E_WORK/stand-in" <<'SCRIPT'
#!/bin/sh
printf 'args: %s\n' "$*"
read -r line && printf 'input: %s\n' "$line"
echo "to stderr" >&2
exit 3
SCRIPT
chmod +x "$E2E_WORK/stand-in"
E2E_VANTIS=$E2E_WORK/stand-in
e2e_run_vantis /status now
e2e_assert_status 3
e2e_assert_output_has "args: /status now"
e2e_assert_output_has "to stderr"
e2e_assert_output_lacks "input:"
E2E_INPUT=yes e2e_run_vantis /activate
e2e_assert_output_has "input: yes"
e2e_assert_output_is "args: /activate
input: yes
to stderr"

# ---- Clean-up on every way out ----
# Each inner scenario starts bxo-sim and a program with a child of its own
# (a grandchild of the frame, in the program's process group); "early"
# ends right after a start, before the program may have run at all.
report=$E2E_WORK/inner.report
for how in end exit fail signal early; do
  rm -f "$report" "$report.grandchild"
  HOW=$how REPORT=$report E2E_LIB=$E2E_LIB sh -c '
    . "$E2E_LIB"
    e2e_setup
    e2e_start_sim
    e2e_background "$E2E_WORK/sleep.log" sh -c "sleep 600 & echo \$! >\"\$0\"; wait" "$REPORT.grandchild"
    if [ "$HOW" = early ]; then
      e2e_background "$E2E_WORK/early.log" sleep 600
      printf "%s %s %s\n" "$VANTIS_ROOT" "$E2E_SIM_PID" "$E2E_LAST_PID" >"$REPORT"
      exit 4
    fi
    e2e_wait_for 30 test -s "$REPORT.grandchild" || e2e_fail "the grandchild did not start"
    printf "%s %s %s\n" "$VANTIS_ROOT" "$E2E_SIM_PID" "$E2E_LAST_PID" >"$REPORT"
    case $HOW in
      exit) exit 3 ;;
      fail) e2e_fail "on purpose" ;;
      signal) kill -TERM $$; sleep 5 ;;
    esac
  ' 2>"$E2E_WORK/inner.err"
  status=$?
  case $how in
    end) expected=0 ;;
    exit) expected=3 ;;
    fail) expected=1 ;;
    signal) expected=143 ;;
    early) expected=4 ;;
  esac
  e2e_assert_eq "$status" "$expected" "exit status of the scenario that ends by '$how'"
  [ -s "$report" ] || e2e_fail "the '$how' scenario did not start: $(cat "$E2E_WORK/inner.err")"
  read -r inner_root inner_sim inner_sleep <"$report"
  inner_grandchild=$(cat "$report.grandchild" 2>/dev/null)
  [ ! -e "$inner_root" ] || e2e_fail "'$how' left its root $inner_root"
  for pid in "$inner_sim" "$inner_sleep" $inner_grandchild; do
    if e2e_alive "$pid"; then
      e2e_fail "'$how' left process $pid running"
    fi
  done
done

# ---- The test reaper: what a scenario leaves in a session of its own ----
reaper=$VANTIS_BINARY_DIR/tests/vantis-test-reaper
[ -x "$reaper" ] || e2e_fail "no $reaper (build first)"
rm -f "$report"
"$reaper" sh -c 'setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! >"$0"; exit 5' "$report"
e2e_assert_eq "$?" 5 "the reaper's exit status"
escaped=$(cat "$report")
[ -n "$escaped" ] || e2e_fail "the reaper's scenario did not start"
! e2e_alive "$escaped" || e2e_fail "the reaper left process $escaped running"
e2e_log "frame checks passed"
