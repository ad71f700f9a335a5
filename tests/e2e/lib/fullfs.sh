# Folders made full for a scenario (POSIX sh, sourced): a small tmpfs over a
# folder of the root, in a mount namespace of the scenario's own, so that
# nothing outside the scenario sees it and the namespace's end unmounts it.
#
#   . "$E2E_SOURCE/tests/e2e/lib/fullfs.sh"
#   e2e_private_mounts "$@"        # before e2e_setup: re-runs the script
#   e2e_setup
#   ...
#   e2e_small_folder "$E2E_CONFIG" 256
#   e2e_fill_folder "$E2E_CONFIG"
#   e2e_run_vantis /set stageretrycount=4
#   e2e_free_folder "$E2E_CONFIG"
#
# The system's own mount and umount are used by their full paths: the fakes
# that stand in for the host's come first on PATH.

E2E_MOUNT=/bin/mount
E2E_UMOUNT=/bin/umount

# The EXIT trap while a small folder is mounted: unmounts them, then the
# frame's clean-up, with the scenario's exit status kept.
e2e_small_cleanup() {
  e2e_small_status=$?
  for e2e_small in ${E2E_SMALL_FOLDERS:-}; do
    "$E2E_UMOUNT" -l "$e2e_small" >/dev/null 2>&1 || true
  done
  E2E_SMALL_FOLDERS=
  (exit "$e2e_small_status")
  e2e_cleanup
}

# Runs the scenario again in a private mount namespace; where none can be
# made (no root, no unshare), the scenario is skipped.
e2e_private_mounts() {
  [ "${E2E_PRIVATE_MOUNTS:-}" = 1 ] && return 0
  command -v unshare >/dev/null 2>&1 || e2e_skip "unshare is not installed"
  unshare -m --propagation private true 2>/dev/null || e2e_skip "a mount namespace cannot be made here"
  E2E_PRIVATE_MOUNTS=1 exec unshare -m --propagation private "${BASH:-sh}" "$0" "$@"
}

# e2e_small_folder DIR [KB]: puts a tmpfs of KB kilobytes (default 512)
# over DIR, with DIR's content and mode, so that DIR can be filled.
e2e_small_folder() {
  [ "${E2E_PRIVATE_MOUNTS:-}" = 1 ] || e2e_fail "e2e_small_folder outside a private mount namespace"
  e2e_small_dir=$1
  mkdir -p "$e2e_small_dir" || e2e_fail "cannot make $e2e_small_dir"
  e2e_small_mode=$(stat -c %a "$e2e_small_dir") || e2e_fail "cannot read the mode of $e2e_small_dir"
  e2e_small_keep=$(mktemp -d "$E2E_WORK/keep.XXXXXX") || e2e_fail "cannot make a scratch folder"
  cp -a "$e2e_small_dir/." "$e2e_small_keep/" || e2e_fail "cannot keep the content of $e2e_small_dir"
  "$E2E_MOUNT" -t tmpfs -o "size=${2:-512}k,mode=$e2e_small_mode" tmpfs "$e2e_small_dir" 2>/dev/null ||
    e2e_skip "a tmpfs cannot be mounted here"
  # The frame's clean-up unmounts only FUSE mounts (through the fake umount
  # on PATH): the root could not be removed over a tmpfs.
  E2E_SMALL_FOLDERS="$e2e_small_dir ${E2E_SMALL_FOLDERS:-}"
  trap e2e_small_cleanup EXIT
  cp -a "$e2e_small_keep/." "$e2e_small_dir/" || e2e_fail "cannot put the content back into $e2e_small_dir"
  rm -rf "$e2e_small_keep"
}

# e2e_fill_folder DIR: fills the file system of DIR to the last byte.
e2e_fill_folder() {
  dd if=/dev/zero of="$1/.e2e-filler" bs=4096 >/dev/null 2>&1 || true
  # A file system keeps a few blocks back for small writes: take them too.
  dd if=/dev/zero of="$1/.e2e-filler-tail" bs=1 >/dev/null 2>&1 || true
}

# e2e_free_folder DIR: gives back what e2e_fill_folder took.
e2e_free_folder() {
  rm -f "$1/.e2e-filler" "$1/.e2e-filler-tail"
}
