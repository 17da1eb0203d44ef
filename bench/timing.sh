# Shared by the comparison scripts (sourced): their set-up, and medians of
# wall time and peak memory over $runs runs, with scratch files in $work.

# Prints "seconds peakKB" medians of the command; "fail fail" when it fails.
median_of() {
  local out=$1; shift
  local times=() mems=()
  for _ in $(seq "$runs"); do
    rm -f "$out"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" </dev/null >/dev/null 2>&1 || { echo "fail fail"; return; }
    read -r t m < "$work/time"
    times+=("$t"); mems+=("$m")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  m=$(printf '%s\n' "${mems[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$t $m"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || b == 0) print "-"; else printf "%.2f", a / b }'; }

# Stops script $1 unless program $2 (kiv or a benchmark) is built and the
# tools after it are there; then makes $work, removed when the script ends.
bench_setup() {
  local name=$1 program=$2; shift 2
  [ -x "$program" ] || { echo "$name: build $program first" >&2; exit 1; }
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is needed" >&2; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Writes $frames pictures of ffmpeg's testsrc2 at size $1 as $2/f0001.$3 ...
# (the folder is made).
make_frames() {
  mkdir -p "$2"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$frames" -q:v 2 "$2/f%04d.$3"
}
