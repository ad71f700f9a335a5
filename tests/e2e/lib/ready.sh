# A host ready to stage (POSIX sh, sourced after frame.sh, e2e_setup,
# queue.sh and update.sh): bxo-sim started, the on-demand host, the
# debranded bundle behind E2E_BASELINE_URI set as the baseline with SET,
# and the update mode left undetermined so that STAGE and DEPLOY may run.
#
#   e2e_ready_to_stage
#   e2e_run_vantis /stage

e2e_ready_to_stage() {
  e2e_start_sim
  e2e_update_host
  e2e_update_bundle --debranded
  e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
  e2e_assert_status 0
  e2e_update_mode_unknown
}
