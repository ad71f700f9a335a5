# The check that no secret left the program (POSIX sh, sourced after
# frame.sh; needs python3, as the update manager's stand-in does). Call it
# after the commands whose traces it is to search:
#
#   . "$E2E_SOURCE/tests/e2e/lib/secrets.sh"
#   ...
#   e2e_assert_no_secrets -f "$EXPORT" "$PASSWORD"
#
# e2e_assert_no_secrets [-f FILE]... [TEXT]... fails the scenario when a
# secret shows in what the program and the stand-ins left behind, and names
# the file, the lines and the kind of each finding (never the secret).
#
# A secret is:
#   - a TEXT given: a password, key password or other secret the scenario
#     handed to the program (4 characters at least; a shorter one would be
#     found in any log by chance, and an empty one is a scenario's slip);
#   - a secret the root holds, when it has 4 characters or more: a password
#     of bxo-sim's users files (its state's own, E2E_WORK/users, where the
#     scenarios keep theirs, and the one the running bxo-sim was given), a
#     line of a private key that bxo-sim made, the program's key file and
#     the credential values the program stored (encoded: the encoded form
#     must not show either);
#   - whatever its value, what only a secret looks like: a private-key
#     armour line; an X-Auth-Token header or member with a value; an
#     Authorization header with Basic or Bearer credentials; a value after
#     "BXOPASSWORD=", a "password", "passphrase" or "privatekeypassword"
#     member with a value, or a user name and password in a web address
#     ("scheme://user:pass@host"), none of them masked ("<********>"); a
#     word of exactly 32 hex digits, the form of the controller's channel
#     and REST session tokens and of the update manager's key; a run of 32
#     hex digits or more just after "token".
# Where it looks:
#   - every file below ROOT/var/tmp/vantis and ROOT/var/log, the gzip
#     archives among them unpacked whatever their names (a tar's members are searched with their
#     headers), and every *.log below the root: the program's logs, bxo-sim's
#     output and the fake host tools' call records (ROOT/fake/*/calls.log: a
#     secret on a child program's command line shows in every process list);
#   - the console output the frame kept (E2E_WORK/*.out: each
#     e2e_run_vantis run, the service);
#   - bxo-sim's packet journal, event log and descriptors, the records' hex
#     data decoded;
#   - each FILE given.
# Not searched unless given as a FILE: what the scenario itself wrote
# (users files, fixtures), the program's own stores (the credentials record
# holds the password encoded) and the update manager stand-in's decoded
# input files, which keep the input as the update manager received it.
# Mounted images are not looked into.

# The secrets the root holds, one a line.
e2e_secrets_known() {
  e2e_secret_state=$VANTIS_ROOT/bxo-sim
  e2e_secret_given=
  if [ -n "$E2E_SIM_PID" ] && [ -r "/proc/$E2E_SIM_PID/cmdline" ]; then
    e2e_secret_given=$(tr '\0' '\n' <"/proc/$E2E_SIM_PID/cmdline" | sed -n '/^--users$/{n;p;}' | tail -n 1)
  fi
  # "name password [privileges]" lines, '#' comments.
  for e2e_secret_users in "$e2e_secret_state/users" "$E2E_WORK/users" "$e2e_secret_given"; do
    [ ! -f "$e2e_secret_users" ] || awk '$1 !~ /^#/ && NF >= 2 { print $2 }' "$e2e_secret_users"
  done
  for e2e_secret_key in "$e2e_secret_state"/*key*.pem; do
    [ ! -f "$e2e_secret_key" ] || grep -v -e '-----' "$e2e_secret_key"
  done
  e2e_secret_config=$VANTIS_ROOT/etc/config/vantis
  if [ -s "$e2e_secret_config/vantis_aes" ]; then
    tr -d ' \n\r\t' <"$e2e_secret_config/vantis_aes"
    echo
  fi
  e2e_secret_details=$e2e_secret_config/CVANTISBxoDetails.json
  [ ! -f "$e2e_secret_details" ] || python3 -c '
import json, sys
details = json.load(open(sys.argv[1], encoding="utf-8"))
for name in ("passphrase", "password", "privatekeypassword"):
    value = details.get(name) if isinstance(details, dict) else None
    if isinstance(value, str) and value:
        print(value)
' "$e2e_secret_details" || e2e_fail "cannot read the stored credentials in $e2e_secret_details"
}

# A JSON-lines record file of bxo-sim as text, one record a line: the
# record with its hex "data" replaced by the decoded bytes (control
# characters as blanks), so that line N is record N.
e2e_secrets_decode() {
  python3 -c '
import json, re, sys
control = re.compile("[\x00-\x08\x0a-\x1f\x7f]")
with open(sys.argv[1], encoding="utf-8", errors="replace") as records, \
        open(sys.argv[2], "w", encoding="utf-8") as text:
    for line in records:
        line = line.rstrip("\n")
        try:
            record = json.loads(line)
            data = bytes.fromhex(record.pop("data", "")).decode("latin-1")
            line = json.dumps(record, ensure_ascii=False) + " " + data
        except (ValueError, AttributeError, TypeError):
            pass  # not a record with hex data: searched as it stands
        text.write(control.sub(" ", line) + "\n")
' "$1" "$2"
}

# Whether the file is a gzip archive, whatever its name (.gz, .tgz, none).
e2e_secrets_is_gzip() {
  [ "$(head -c 2 "$1" | od -A n -t x1 | tr -d ' \n')" = 1f8b ]
}

# Every file to search, "path<TAB>name shown" a line: gzip archives and
# bxo-sim's records are made text in the scan folder (the first argument)
# first, under the name of what they came from.
e2e_secrets_files() {
  e2e_secret_scan=$1
  {
    for e2e_secret_tree in "$VANTIS_ROOT/var/tmp/vantis" "$VANTIS_ROOT/var/log"; do
      [ ! -d "$e2e_secret_tree" ] || find "$e2e_secret_tree" -xdev -type f
    done
    find "$VANTIS_ROOT" -xdev -type f -name '*.log' ! -path "$e2e_secret_scan/*"
    for e2e_secret_file in "$E2E_WORK"/*.out; do
      [ ! -f "$e2e_secret_file" ] || printf '%s\n' "$e2e_secret_file"
    done
  } | sort -u | {
    e2e_secret_count=0
    while read -r e2e_secret_file; do
      if e2e_secrets_is_gzip "$e2e_secret_file"; then
        e2e_secret_count=$((e2e_secret_count + 1))
        e2e_secret_unpacked=$e2e_secret_scan/unpacked-$e2e_secret_count
        gzip -dc "$e2e_secret_file" >"$e2e_secret_unpacked" 2>/dev/null || e2e_log "cannot unpack all of $e2e_secret_file"
        printf '%s\t%s (unpacked)\n' "$e2e_secret_unpacked" "$e2e_secret_file"
      else
        printf '%s\t%s\n' "$e2e_secret_file" "$e2e_secret_file"
      fi
    done
  }
  for e2e_secret_name in journal events descriptors; do
    e2e_secret_file=$VANTIS_ROOT/bxo-sim/$e2e_secret_name.jsonl
    [ -f "$e2e_secret_file" ] || continue
    e2e_secrets_decode "$e2e_secret_file" "$e2e_secret_scan/$e2e_secret_name.txt" ||
      e2e_fail "cannot decode $e2e_secret_file"
    printf '%s\t%s (decoded)\n' "$e2e_secret_scan/$e2e_secret_name.txt" "$e2e_secret_file"
  done
  [ ! -f "$e2e_secret_scan/given" ] || cat "$e2e_secret_scan/given"
}

# The patterns, each "name<TAB>extended regular expression" (matched
# without regard to case, byte by byte). A masked value starts with "<" or
# "*"; a web address's password counts as masked when it has nothing but
# those and ">".
e2e_secrets_patterns() {
  printf '%s\t%s\n' \
    "private-key armour" '-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----' \
    "X-Auth-Token value" 'X-Auth-Token"?[[:space:]]*[:=][[:space:]]*"?[^[:space:]"<*]' \
    "Authorization credentials" 'Authorization"?[[:space:]]*[:=][[:space:]]*"?(basic|bearer)[[:space:]]+[a-z0-9+/=]' \
    "BXOPASSWORD value" 'BXOPASSWORD=[^<[:space:]]' \
    "password member" '"(password|passphrase|privatekeypassword)"[[:space:]]*:[[:space:]]*"[^"<*]' \
    "password in a web address" '[a-z][a-z0-9+.-]*://[^/@<:[:space:]]*:[^/@[:space:]]*[^/@<>*[:space:]][^/@[:space:]]*@' \
    "32-digit hex token or key" '(^|[^0-9a-z])[0-9a-f]{32}([^0-9a-z]|$)' \
    "hex token" 'token[^[:alnum:]]{1,4}[0-9a-f]{32}'
}

# The first lines (up to five) of the file that match, "N N ..."; empty
# when none does. The grep options and patterns follow the file.
e2e_secrets_lines() {
  e2e_secret_in=$1
  shift
  LC_ALL=C grep -a -n "$@" "$e2e_secret_in" | cut -d: -f1 | head -n 5 | tr '\n' ' ' | sed 's/ $//'
}

# Prints "FILE: line N ...: what was found" for each finding; status 1 when
# there is none.
e2e_secrets_findings() {
  e2e_secret_scan=$1
  e2e_secret_found=1
  e2e_secret_tab=$(printf '\t')
  while IFS=$e2e_secret_tab read -r e2e_secret_file e2e_secret_shown; do
    if [ -s "$e2e_secret_scan/texts" ]; then
      e2e_secret_at=$(e2e_secrets_lines "$e2e_secret_file" -F -f "$e2e_secret_scan/texts")
      if [ -n "$e2e_secret_at" ]; then
        printf '%s: line %s: a secret text\n' "$e2e_secret_shown" "$e2e_secret_at"
        e2e_secret_found=0
      fi
    fi
    while IFS=$e2e_secret_tab read -r e2e_secret_rule e2e_secret_pattern; do
      e2e_secret_at=$(e2e_secrets_lines "$e2e_secret_file" -E -i -e "$e2e_secret_pattern")
      if [ -n "$e2e_secret_at" ]; then
        printf '%s: line %s: %s\n' "$e2e_secret_shown" "$e2e_secret_at" "$e2e_secret_rule"
        e2e_secret_found=0
      fi
    done <"$e2e_secret_scan/patterns"
  done <"$e2e_secret_scan/files"
  return "$e2e_secret_found"
}

e2e_assert_no_secrets() {
  e2e_secret_scan=$E2E_WORK/secrets-scan
  { rm -rf "$e2e_secret_scan" && mkdir -p "$e2e_secret_scan"; } || e2e_fail "cannot make $e2e_secret_scan"
  : >"$e2e_secret_scan/texts"
  while [ $# -gt 0 ]; do
    case $1 in
    -f)
      { [ $# -ge 2 ] && [ -f "$2" ]; } || e2e_fail "e2e_assert_no_secrets: no file ${2:-after -f}"
      printf '%s\t%s\n' "$2" "$2" >>"$e2e_secret_scan/given"
      shift 2
      ;;
    *)
      [ "${#1}" -ge 4 ] || e2e_fail "e2e_assert_no_secrets: a secret of ${#1} characters is too short to look for"
      printf '%s\n' "$1" >>"$e2e_secret_scan/texts"
      shift
      ;;
    esac
  done
  e2e_secrets_known >"$e2e_secret_scan/known" || e2e_fail "cannot gather the secrets the root holds"
  awk 'length($0) >= 4' "$e2e_secret_scan/known" >>"$e2e_secret_scan/texts"
  e2e_secrets_patterns >"$e2e_secret_scan/patterns"
  e2e_secrets_files "$e2e_secret_scan" >"$e2e_secret_scan/files" || e2e_fail "cannot list the files to search"
  if e2e_secrets_findings "$e2e_secret_scan" >"$e2e_secret_scan/found"; then
    cat "$e2e_secret_scan/found" >&2
    e2e_fail "secret text in a log, console output or controller record (above)"
  fi
  e2e_log "no secret in $(wc -l <"$e2e_secret_scan/files" | tr -d ' ') logs, outputs and records"
}
