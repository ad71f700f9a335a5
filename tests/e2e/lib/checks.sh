# Checks shared by the end-to-end scenarios (POSIX sh, sourced after
# frame.sh and e2e_setup).
#
#   e2e_check_no_secrets [-f FILE]... [TEXT]...
#
# Fails the scenario when a secret shows in what the program and the
# stand-ins left behind: every log under the root (the program's, the
# fakes' call records, bxo-sim's output), every console output the frame
# kept (E2E_WORK/*.out), bxo-sim's journal and its event-log records with
# their data decoded, and each FILE given. A secret is a TEXT given, a
# password of the running bxo-sim's login users, a line of a private key
# that bxo-sim made, the program's key file and the stored credential
# values; and, whatever its value, what only a secret looks like: a
# private-key armour line, an X-Auth-Token or Authorization header with a
# value, a BXOPASSWORD= value or a password in a web address that is not
# masked, a password member with a value, a 32-digit hex token.

E2E_SCAN=$E2E_WORK/secrets-scan

# The records of bxo-sim's JSON-lines files, each prefixed with its file
# and line, and under each the text of its hex "data" (zero bytes as line
# ends).
e2e_sim_records_text() {
  PYTHONIOENCODING=utf-8 python3 - "$@" <<'EOF'
import json, sys
for path in sys.argv[1:]:
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            lines = f.read().splitlines()
    except OSError:
        continue
    for n, line in enumerate(lines, 1):
        print(f"{path}:{n}:{line}")
        try:
            record = json.loads(line)
            text = bytes.fromhex(record.get('data', '')).decode('latin-1')
        except (ValueError, AttributeError):
            continue
        for part in text.replace('\0', '\n').splitlines():
            if part:
                print(f"{path}:{n}:data:{part}")
EOF
}

# The secret texts known from the root, one a line.
e2e_known_secrets() {
  e2e_sim_state=$VANTIS_ROOT/bxo-sim
  # Login users, "name password [privileges]" a line: the file the running
  # bxo-sim was given, else its state's own.
  e2e_users=$e2e_sim_state/users
  if [ -n "$E2E_SIM_PID" ] && [ -r "/proc/$E2E_SIM_PID/cmdline" ]; then
    e2e_given=$(tr '\0' '\n' <"/proc/$E2E_SIM_PID/cmdline" | sed -n '/^--users$/{n;p;}' | tail -n 1)
    [ -z "$e2e_given" ] || e2e_users=$e2e_given
  fi
  [ ! -f "$e2e_users" ] || awk '$1 !~ /^#/ && NF >= 2 { print $2 }' "$e2e_users"
  # The lines between the armour of every private key bxo-sim made.
  for e2e_key in "$e2e_sim_state"/*key*.pem; do
    [ -f "$e2e_key" ] && grep -v -e '-----' "$e2e_key"
  done
  e2e_config=$VANTIS_ROOT/etc/config/vantis
  if [ -s "$e2e_config/vantis_aes" ]; then
    tr -d ' \n\r\t' <"$e2e_config/vantis_aes"
    echo
  fi
  if [ -f "$e2e_config/CVANTISBxoDetails.json" ]; then
    grep -o -E '"(passphrase|password|privatekeypassword)":"[^"]+"' "$e2e_config/CVANTISBxoDetails.json" |
      sed 's/^"[a-z]*":"\(.*\)"$/\1/'
  fi
  return 0
}

e2e_check_no_secrets() {
  mkdir -p "$E2E_SCAN" || e2e_fail "cannot make $E2E_SCAN"
  e2e_texts=$E2E_SCAN/texts
  e2e_seen=$E2E_SCAN/haystack
  : >"$e2e_texts"
  : >"$e2e_seen"
  while [ $# -gt 0 ]; do
    case $1 in
    -f)
      [ -f "$2" ] || e2e_fail "e2e_check_no_secrets: no file $2"
      grep -a -n -H '' "$2" >>"$e2e_seen"
      shift 2
      ;;
    *)
      # A short text would be found in any log by chance.
      [ "${#1}" -ge 4 ] || e2e_fail "e2e_check_no_secrets: the secret '$1' is too short to look for"
      printf '%s\n' "$1" >>"$e2e_texts"
      shift
      ;;
    esac
  done
  e2e_known_secrets | awk 'length($0) >= 4' >>"$e2e_texts"

  # What the program and the stand-ins left behind. Mounted images are not
  # looked into (-xdev); the scan's own files are left out.
  find "$VANTIS_ROOT" -xdev -type f -name '*.log' ! -path "$E2E_SCAN/*" -exec grep -a -n -H '' {} + >>"$e2e_seen"
  for e2e_out in "$E2E_WORK"/*.out; do
    [ ! -f "$e2e_out" ] || grep -a -n -H '' "$e2e_out" >>"$e2e_seen"
  done
  e2e_sim_records_text "$VANTIS_ROOT/bxo-sim/journal.jsonl" "$VANTIS_ROOT/bxo-sim/events.jsonl" \
    "$VANTIS_ROOT/bxo-sim/descriptors.jsonl" >>"$e2e_seen" || e2e_fail "cannot read bxo-sim's records"

  e2e_found=$E2E_SCAN/found
  {
    [ ! -s "$e2e_texts" ] || grep -a -F -f "$e2e_texts" "$e2e_seen"
    grep -a -i -E \
      -e '-----BEGIN ([A-Z0-9]+ )*PRIVATE KEY-----' \
      -e 'x-auth-token:[[:space:]]*[a-z0-9]' \
      -e 'authorization:[[:space:]]*(basic|bearer)[[:space:]]+[a-z0-9+/=]' \
      -e 'bxopassword=[^<[:space:]]' \
      -e '[a-z][a-z0-9+.-]*://[^/@<:[:space:]]+:[^/@<[:space:]]+@' \
      -e '"(password|passphrase|privatekeypassword)"[[:space:]]*:[[:space:]]*"[^"<*]' \
      -e 'token[^[:alnum:]]{1,4}[0-9a-f]{32}' \
      "$e2e_seen"
  } >"$e2e_found"
  [ ! -s "$e2e_found" ] || {
    head -n 20 "$e2e_found" >&2
    e2e_fail "secret text in the logs, console output or bxo-sim's records (above)"
  }
  e2e_log "no secret text in $(wc -l <"$e2e_seen" | tr -d ' ') lines of logs, output and records"
}

# The first scalar value (a number, true, false or null; a text with its
# quotes) of a member of that name in the JSON document on standard input.
e2e_json_value() {
  grep -o -E "\"$1\":(\"[^\"]*\"|[^],}]*)" | head -n 1 | sed "s/^\"$1\"://"
}
