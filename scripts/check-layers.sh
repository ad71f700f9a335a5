#!/bin/sh
# Keeps the folders of src/ layered one way and the result codes named once.
#   scripts/check-layers.sh [SOURCE_DIR]
# Fails when a file in src/ includes a header of a folder that comes after
# its own in the order below, when src/ holds a folder the order does not
# place, or when a file in src/ numbers a result code of its own
# (`const RetCode kX = 34;`, `constexpr RetCode ...`) instead of using the
# shared names in RetCode.h.
set -eu
cd "${1:-$(dirname "$0")/..}"

order="records datalink settings commands service oskel deploy config app qorvatools"

# The position of a folder in the order; empty when it has none.
rank() {
  i=0
  for f in $order; do
    i=$((i + 1))
    if [ "$f" = "$1" ]; then
      echo "$i"
      return 0
    fi
  done
  return 0
}

failed=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "$(rank "$folder")" ]; then
    echo "src/$folder: a folder with no place in the layer order ($order)"
    failed=1
  fi
done

# Every quoted include in src/ as "file:line:name". A bare name is the
# includer's own folder when the header is beside it, and the data link when
# it lies there (that folder is on the include path); anything else bare
# comes from below src/.
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' src --include='*.h' --include='*.cpp' |
  sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1 \2 \3/' >"${TMPDIR:-/tmp}/vantis-includes.$$"
trap 'rm -f "${TMPDIR:-/tmp}/vantis-includes.$$"' EXIT

while read -r file line name; do
  folder=${file#src/}
  folder=${folder%%/*}
  own=$(rank "$folder")
  [ -n "$own" ] || continue
  case $name in
    */*) target=${name%%/*} ;;
    *)
      if [ -e "$(dirname "$file")/$name" ]; then
        continue
      elif [ -e "src/datalink/$name" ]; then
        target=datalink
      else
        continue
      fi
      ;;
  esac
  theirs=$(rank "$target")
  [ -n "$theirs" ] || continue
  if [ "$theirs" -gt "$own" ]; then
    echo "$file:$line: $folder includes $name of $target, a later layer"
    failed=1
  fi
done <"${TMPDIR:-/tmp}/vantis-includes.$$"

if grep -rnE '(const|constexpr)[[:space:]]+RetCode[[:space:]]+k[A-Za-z0-9_]*[[:space:]]*=[[:space:]]*-?[0-9]|constexpr[[:space:]]+RetCode' \
  src --include='*.h' --include='*.cpp'; then
  echo "result codes numbered in src/: use the shared names of RetCode.h (made from the table of codes and keys)"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "layer check failed; the order, each folder including only those before it: $order"
  exit 1
fi
echo "layer check passed"
