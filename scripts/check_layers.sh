#!/bin/sh
# Lists every include that reaches from a layer of src/ into a higher one.
# Layers, lowest first; each may include only itself and those before it.
cd "$(dirname "$0")/../src" || exit 2
order="runtime platform image formats pipeline ui api"
rank() { i=0; for l in $order; do [ "$l" = "$1" ] && { echo $i; return; }; i=$((i+1)); done; echo 99; }
bad=0
for f in $(find . -name '*.cpp' -o -name '*.h'); do
  from=$(echo "$f" | cut -d/ -f2); rf=$(rank "$from")
  for to in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$f" | sort -u); do
    [ "$(rank "$to")" -gt "$rf" ] && { echo "$f includes $to/"; bad=1; }
  done
done
exit $bad
