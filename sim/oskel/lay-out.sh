#!/bin/sh
# Lays out an update manager's folder with the stand-in update manager:
#   lay-out.sh DIR [--debranded] [--build-file NAME]
# DIR gets gatherlogs.sh, the build file (default qorvaoskel753_b4.txt, or
# oskel810_b1.txt for the debranded edition) and x64/ with the executable
# and its companion files; the debranded edition also gets x64/rest/ and
# x64/paskdriver/. Every file has fixed content, so its digest is known at
# build time.
set -eu
usage() {
  echo "usage: lay-out.sh DIR [--debranded] [--build-file NAME]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
dir=$1
shift
debranded=
build_file=
while [ $# -gt 0 ]; do
  case $1 in
  --debranded) debranded=1; shift ;;
  --build-file)
    [ $# -ge 2 ] || usage
    case $2 in */* | "" | . | ..) echo "lay-out.sh: the build file must be a plain file name" >&2; exit 2 ;; esac
    build_file=$2
    shift 2
    ;;
  *) usage ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
if [ -n "$debranded" ]; then
  edition=oskel
  : "${build_file:=oskel810_b1.txt}"
else
  edition=qorvaoskel
  : "${build_file:=qorvaoskel753_b4.txt}"
fi

mkdir -p "$dir/x64"
install -m 0755 "$here/oskel-fake.py" "$dir/x64/${edition}_bin_x64"
install -m 0755 "$here/gatherlogs.sh" "$dir/gatherlogs.sh"
for name in qorvaoncfg libqorvaoncfg64.so zapi_cn.qm zapi_en.qm zapi_ja.qm masterdependency.xml \
  platformdependency.xml; do
  install -m 0644 "$here/companions/$name" "$dir/x64/$name"
done
for part in service_x64 drop_table_x64 migration_x64; do
  install -m 0755 "$here/companions/$part" "$dir/x64/${edition}_$part"
done
if [ -n "$debranded" ]; then
  mkdir -p "$dir/x64/rest" "$dir/x64/paskdriver"
  for name in bxorest bxorest_pask.so bxorest.conf redfish.conf; do
    install -m 0644 "$here/companions/rest/$name" "$dir/x64/rest/$name"
  done
  install -m 0644 "$here/companions/paskdriver/paskdriver.ko" "$dir/x64/paskdriver/paskdriver.ko"
fi
printf 'stand-in update manager build: %s\n' "$build_file" >"$dir/$build_file"
