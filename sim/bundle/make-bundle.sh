#!/bin/sh
# Builds a test bundle with the stand-in update manager:
#   make-bundle.sh OUT [--root packages|qorva/swpackages] [--debranded]
#                  [--build-file NAME] [--signature aggregate|hash|both|none]
#                  [--signing-key NAME] [--version V] [--revision R]
#                  [--keys DIR] [--iso FILE] [--staged] [--own-package VERSION]
#                  [--fillers N] [--no-components]
# OUT/<root>/ gets the update manager's folder (lay-out.sh), its signed
# lists in assets/signature/ (signed with the development keys by the
# openssl command line), assets/OSKELRegistryEN.json, bp000.xml, the
# component database db/BaselineDB.pdb and the development components
# (.dcexe files with their _conf folders, test packages of the fake rpm
# with their .compsig files). --own-package adds the program's own package
# vantis-VERSION.linux.x86_64.rpm (VERSION as 2.9.0-1234: version and
# build), signed with the first known key, and its .compsig. --fillers adds
# N unsigned filler packages of 256 KiB (filler_NNN-1.0.0-1.x86_64.rpm),
# which the database does not know, to give a bundle the bulk of a real one.
# --no-components leaves out the components and the component database.
# The keys are DIR/<NAME>-test-private.pem (NEWBXO5 for the aggregate list
# and the debranded digest, BXO5 for the branded one; --signing-key signs
# both with another). --iso packs OUT into an ISO 9660 image; --staged lays out OUT itself as a
# staging folder after staging (the signed lists and the catalogue beside
# the update manager, no assets folder).
set -eu
usage() {
  echo "usage: make-bundle.sh OUT [--root packages|qorva/swpackages] [--debranded] [--build-file NAME]" \
    "[--signature aggregate|hash|both|none] [--signing-key NAME] [--version V] [--revision R] [--keys DIR]" \
    "[--iso FILE] [--staged] [--own-package VERSION] [--fillers N] [--no-components]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=packages
debranded=
build_file=
signature=
signing_key=
version=2024.01.0
revision=1
keys=$here/../../tests/common/fixtures/signing
iso=
staged=
own_package=
fillers=0
no_components=
while [ $# -gt 0 ]; do
  case $1 in
  --root) [ $# -ge 2 ] || usage; root=$2; shift 2 ;;
  --debranded) debranded=--debranded; shift ;;
  --build-file) [ $# -ge 2 ] || usage; build_file=$2; shift 2 ;;
  --signature) [ $# -ge 2 ] || usage; signature=$2; shift 2 ;;
  --signing-key) [ $# -ge 2 ] || usage; signing_key=$2; shift 2 ;;
  --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
  --revision) [ $# -ge 2 ] || usage; revision=$2; shift 2 ;;
  --keys) [ $# -ge 2 ] || usage; keys=$2; shift 2 ;;
  --iso) [ $# -ge 2 ] || usage; iso=$2; shift 2 ;;
  --staged) staged=1; shift ;;
  --own-package) [ $# -ge 2 ] || usage; own_package=$2; shift 2 ;;
  --fillers) [ $# -ge 2 ] || usage; fillers=$2; shift 2 ;;
  --no-components) no_components=1; shift ;;
  *) usage ;;
  esac
done
case $root in packages | qorva/swpackages) ;; *) usage ;; esac
case $fillers in '' | *[!0-9]*) usage ;; esac
# The aggregate list names the debranded files, so it suits that edition.
[ -n "$signature" ] || { [ -n "$debranded" ] && signature=aggregate || signature=hash; }
case $signature in aggregate | hash | both | none) ;; *) usage ;; esac

if [ -n "$staged" ]; then
  package=$out
  signed=$out
  assets=$out
else
  package=$out/$root
  signed=$package/assets/signature
  assets=$package/assets
fi
mkdir -p "$package" "$signed" "$assets" "$package/db"
set -- "$package"
[ -n "$debranded" ] && set -- "$@" --debranded
[ -n "$build_file" ] && set -- "$@" --build-file "$build_file"
sh "$here/../oskel/lay-out.sh" "$@"

if [ -n "$debranded" ]; then
  files="gatherlogs.sh x64/qorvaoncfg x64/oskel_bin_x64 x64/oskel_service_x64 x64/oskel_drop_table_x64
x64/libqorvaoncfg64.so x64/oskel_migration_x64"
else
  files="gatherlogs.sh x64/qorvaoncfg x64/qorvaoskel_bin_x64 x64/qorvaoskel_service_x64
x64/qorvaoskel_drop_table_x64 x64/libqorvaoncfg64.so x64/qorvaoskel_migration_x64"
fi

# The digest lines of the seven files, as sha512sum writes them.
digests() {
  (cd "$package" && for f in $files; do sha512sum "$f"; done)
}

# Signs FILE with the private key NAME into FILE's .compsig (FILE without
# its .hash or .rpm ending): the Base64 signature over the marker, the tail
# and the file.
sign() {
  target=${1%.hash}
  target=${target%.rpm}
  work=$(mktemp -d "$out/.sign.XXXXXX")
  printf 'ZVIMAGE\000' >"$work/signed"
  cat "$1" >>"$work/signed"
  openssl dgst -sha512 -sign "$keys/${signing_key:-$2}-test-private.pem" -out "$work/sig" "$work/signed"
  {
    printf 'Signature: '
    openssl base64 -in "$work/sig"
    printf 'Fingerprint Length: 0\n'
    printf 'ZVIMAGE\000'
  } >"$target.compsig"
  rm -rf "$work"
}

aggregate_list() {
  {
    digests
    (cd "$package" && sha512sum x64/zapi_en.qm)
  } >"$signed/oskel_aggr_linux64.hash"
  sign "$signed/oskel_aggr_linux64.hash" NEWBXO5
}
signed_digest() {
  printf '%s  -\n' "$(digests | sha512sum | cut -d' ' -f1)" >"$signed/oskel_linux64.hash"
  if [ -n "$debranded" ]; then sign "$signed/oskel_linux64.hash" NEWBXO5; else sign "$signed/oskel_linux64.hash" BXO5; fi
}
case $signature in
aggregate) aggregate_list ;;
hash) signed_digest ;;
both) aggregate_list; signed_digest ;;
none) ;;
esac

printf '{"Id": "OSKEL.1.0.0", "Messages": {}}\n' >"$assets/OSKELRegistryEN.json"
printf '<bundle>\n  <version value="%s" revision="%s"/>\n</bundle>\n' "$version" "$revision" >"$package/bp000.xml"

if [ -z "$no_components" ]; then
  for component in "$here"/components/*.dcexe; do
    cp "$component" "$package/"
  done
  for conf in "$here"/components/*_conf; do
    cp -R "$conf" "$package/"
  done
  cp "$here"/components/*.rpm "$here"/components/*.compsig "$package/"
fi

# The program's own package, a test package of the fake rpm signed with the
# first known key (its full key id read from the key block with gpg).
if [ -n "$own_package" ]; then
  known_keys=$here/../../common/src/keys
  first_key=$(sed -n '/^[0-9A-F]/{s/ .*//p;q}' "$known_keys/known-keys.txt")
  home=$(mktemp -d)
  key_id=$(GNUPGHOME=$home gpg --batch --no-autostart --show-keys --with-colons "$known_keys/$first_key.pub" \
    2>/dev/null | awk -F: '$1 == "pub" { print tolower($5); exit }')
  rm -rf "$home"
  [ -n "$key_id" ] || { echo "make-bundle.sh: cannot read the key $first_key" >&2; exit 1; }
  case $own_package in *-*) release=${own_package#*-} ;; *) release=1 ;; esac
  own=$package/vantis-$own_package.linux.x86_64.rpm
  printf 'Name: vantis\nVersion: %s\nRelease: %s\nSignature: RSA/SHA256, %s, Key ID %s\nSummary: %s\n' \
    "${own_package%%-*}" "$release" "Mon 15 Jan 2024 09:00:00 AM UTC" "$key_id" \
    "The update agent (test package)" >"$own"
  sign "$own" NEWBXO5
fi
i=1
while [ "$i" -le "$fillers" ]; do
  filler=$(printf 'filler_%03d' "$i")
  {
    printf 'Name: %s\nVersion: 1.0.0\nRelease: 1\nSignature: (none)\nSummary: filler package\n' "$filler"
    head -c 262144 /dev/zero | tr '\000' 'f'
  } >"$package/$filler-1.0.0-1.x86_64.rpm"
  i=$((i + 1))
done
rm -f "$package/db/BaselineDB.pdb"
sqlite3 "$package/db/BaselineDB.pdb" <<'SQL'
CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, component_file_name_h_STRING TEXT);
CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,
  sw_key_expected_path_h_STRING TEXT);
INSERT INTO CComponent VALUES (1, 'bf100001.dcexe'), (2, 'nf200001.dcexe');
INSERT INTO CSWKey VALUES (1, 1, 'firmware:sd:bios'), (2, 2, 'firmware:NIC:port');
SQL
[ -z "$no_components" ] || rm -rf "$package/db"

if [ -n "$iso" ]; then
  genisoimage -quiet -R -J -V KEDRO -o "$iso" "$out"
fi
