# The check that no secret left the program (POSIX sh, sourced after
# frame.sh and e2e_setup; needs python3, as the update manager's stand-in
# does). Call it at the end of a scenario, after the last command:
#
#   . "$E2E_SOURCE/tests/e2e/lib/secrets.sh"
#   ...
#   e2e_assert_no_secrets "$PASSWORD" "$KEY_PASSWORD"
#
# e2e_assert_no_secrets [TEXT...] fails the scenario when any of these
# holds in what the scenario produced:
#   - a TEXT given (a password, key password or other secret the scenario
#     handed to the program), or a password of bxo-sim's users file (its
#     default one, or E2E_WORK/users, where the scenarios keep theirs);
#   - a line of the private key that bxo-sim made for its certificate, or
#     any PEM private-key block;
#   - a value after "BXOPASSWORD=" other than the mask "<********>";
#   - an "X-Auth-Token" header or a "Password" JSON member with a value;
#   - a user name and password in a URL ("scheme://user:pass@host");
#   - a word of exactly 32 hexadecimal digits: the form of the controller's
#     channel and REST session tokens and of the update manager's key.
# Where it looks:
#   - the program's logs: every file below ROOT/var/tmp/vantis and
#     ROOT/var/log, the contents of the gzip archives among them included;
#   - console output: the scenario's E2E_WORK/*.out (each e2e_run_vantis
#     run, the service) and E2E_WORK/*.log (bxo-sim's own output);
#   - bxo-sim's event log and its descriptions (the records' data decoded)
#     and its packet journal;
#   - the fake host tools' call records (ROOT/fake/*/calls.log): a secret
#     on a child program's command line shows in every process list.
# Not searched: what the scenario itself wrote (users files, fixtures), the
# program's own stores (the credentials record holds the password encoded)
# and the update manager stand-in's decoded input files, which keep the
# input as the update manager received it.

e2e_secrets_texts() {
  for e2e_secret in "$@"; do
    [ -z "$e2e_secret" ] || printf '%s\n' "$e2e_secret"
  done
  # "name password [privileges]" lines, '#' comments.
  for e2e_users in "$VANTIS_ROOT/bxo-sim/users" "$E2E_WORK/users"; do
    [ -r "$e2e_users" ] && awk '$1 !~ /^#/ && NF >= 2 { print $2 }' "$e2e_users"
  done
  if [ -r "$VANTIS_ROOT/bxo-sim/controller-key.pem" ]; then
    grep -v -e '^-----' -e '^$' "$VANTIS_ROOT/bxo-sim/controller-key.pem"
  fi
}

# Every text file to search, one path a line; gzip archives are unpacked
# into E2E_WORK/secrets first.
e2e_secrets_files() {
  e2e_unpacked=$E2E_WORK/secrets
  rm -rf "$e2e_unpacked" && mkdir -p "$e2e_unpacked" || e2e_fail "cannot make $e2e_unpacked"
  e2e_count=0
  for e2e_tree in "$VANTIS_ROOT/var/tmp/vantis" "$VANTIS_ROOT/var/log"; do
    [ -d "$e2e_tree" ] || continue
    find "$e2e_tree" -type f | while read -r e2e_file; do
      case $e2e_file in
      *.gz)
        e2e_count=$((e2e_count + 1))
        # A tar archive unpacks to its members' bytes with their headers.
        gzip -dc "$e2e_file" >"$e2e_unpacked/$e2e_count" 2>/dev/null || e2e_log "cannot unpack $e2e_file"
        printf '%s\n' "$e2e_unpacked/$e2e_count"
        ;;
      *) printf '%s\n' "$e2e_file" ;;
      esac
    done
  done
  for e2e_file in "$E2E_WORK"/*.out "$E2E_WORK"/*.log "$VANTIS_ROOT"/fake/*/calls.log \
    "$VANTIS_ROOT/bxo-sim/journal.jsonl"; do
    [ -f "$e2e_file" ] && printf '%s\n' "$e2e_file"
  done
  # The records' data is hex: decoded, one record a line.
  for e2e_name in events descriptors; do
    e2e_file=$VANTIS_ROOT/bxo-sim/$e2e_name.jsonl
    [ -f "$e2e_file" ] || continue
    python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    data = bytes.fromhex(record.get("data", ""))
    print(line.rstrip("\n"), data.decode("latin-1").replace("\0", " "))
' "$e2e_file" >"$e2e_unpacked/$e2e_name.txt" || e2e_fail "cannot decode $e2e_file"
    printf '%s\n' "$e2e_unpacked/$e2e_name.txt"
  done
}

# The patterns, each "name<TAB>extended regular expression" (matched
# without regard to case, byte by byte).
e2e_secrets_patterns() {
  printf '%s\t%s\n' \
    "BXOPASSWORD value" 'BXOPASSWORD=[^<[:space:]]' \
    "X-Auth-Token value" 'X-Auth-Token"?[[:space:]]*[:=][[:space:]]*"?[^[:space:]"<*]' \
    "Password member" '"Password"[[:space:]]*:[[:space:]]*"[^"<*]' \
    "private key block" '-----BEGIN [A-Z ]*PRIVATE KEY-----' \
    "password in a URL" '[a-z]+://[^/@[:space:]<]*:[^/@[:space:]]+@' \
    "32-digit hex token or key" '(^|[^0-9a-z])[0-9a-f]{32}([^0-9a-z]|$)'
}

# Prints "FILE: what was found" for each finding (never the secret itself);
# status 1 when there is none.
e2e_secrets_findings() {
  e2e_texts=$E2E_WORK/secrets.texts
  e2e_secrets_texts "$@" >"$e2e_texts"
  e2e_secrets_patterns >"$E2E_WORK/secrets.patterns"
  e2e_secrets_files >"$E2E_WORK/secrets.files"
  e2e_found=1
  e2e_tab=$(printf '\t')
  while read -r e2e_file; do
    if [ -s "$e2e_texts" ] && grep -a -F -q -f "$e2e_texts" "$e2e_file"; then
      printf '%s: a secret text\n' "$e2e_file"
      e2e_found=0
    fi
    while IFS=$e2e_tab read -r e2e_rule e2e_pattern; do
      if LC_ALL=C grep -a -E -i -q -e "$e2e_pattern" "$e2e_file"; then
        printf '%s: %s\n' "$e2e_file" "$e2e_rule"
        e2e_found=0
      fi
    done <"$E2E_WORK/secrets.patterns"
  done <"$E2E_WORK/secrets.files"
  return "$e2e_found"
}

e2e_assert_no_secrets() {
  if e2e_secrets_findings "$@" >"$E2E_WORK/secrets.found"; then
    cat "$E2E_WORK/secrets.found" >&2
    e2e_fail "secret text in a log, console output or controller event"
  fi
  e2e_log "no secret in $(wc -l <"$E2E_WORK/secrets.files") logs, outputs and event records"
}
