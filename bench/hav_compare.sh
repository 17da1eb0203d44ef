#!/bin/sh
# HAV's FAST, BEST and BEST-P next to ffmpeg's lossless FFV1, UT Video and
# ZMBV on the same frames: the shipped samples (160 x 120) and generated
# pans (320 x 240, 1280 x 720). Prints bytes per frame and frames per
# second: the compressors alone and ffmpeg on one thread, then HAV's writer
# and ffmpeg (FFV1, UT Video) on one thread per core (rows ending in -tall;
# the writer's -t1 rows use one thread). A benchmark, not a test.
#
# Usage: bench/hav_compare.sh [build directory, default build]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
bench="$build/bench/hav_bench"
. "$root/bench/timing.sh"
bench_setup hav_compare "$bench" ffmpeg ffprobe python3

HAV_BENCH_DUMP_DIR="$work" "$bench" --benchmark_out="$work/hav.json" \
  --benchmark_out_format=json >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }

# encode NAME THREADS SEQUENCE FRAMES INPUT... -- CODEC OPTIONS...
# THREADS 0: ffmpeg's default.
encode() {
  name=$1 threads=$2 sequence=$3 frames=$4
  shift 4
  input=""
  while [ "$1" != "--" ]; do input="$input $1"; shift; done
  shift
  out="$work/$sequence-$name.mkv"
  # shellcheck disable=SC2086
  ffmpeg -hide_banner -nostdin -benchmark $input -threads "$threads" -g 25 "$@" -y "$out" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  rtime=$(sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' "$work/log")
  bytes=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$out" |
    awk '{ s += $1 } END { print s }')
  echo "$sequence $name $bytes $frames $rtime" >>"$work/ffmpeg.txt"
}

samples="-framerate 25 -i $root/samples/frames/frame%02d.bmp"
pan="-f rawvideo -pix_fmt bgr24 -s 320x240 -framerate 25 -i $work/pan_320x240.bgr"
pan720="-f rawvideo -pix_fmt bgr24 -s 1280x720 -framerate 25 -i $work/pan_1280x720.bgr"
for sequence in samples pan pan720; do
  case $sequence in
    samples) input=$samples frames=36 ;;
    pan) input=$pan frames=60 ;;
    *) input=$pan720 frames=30 ;;
  esac
  # shellcheck disable=SC2086
  encode FFV1 1 "$sequence" "$frames" $input -- -c:v ffv1 -level 3 -pix_fmt bgr0
  # shellcheck disable=SC2086
  encode UTVideo 1 "$sequence" "$frames" $input -- -c:v utvideo -pix_fmt gbrp
  # shellcheck disable=SC2086
  encode ZMBV 1 "$sequence" "$frames" $input -- -c:v zmbv -pix_fmt bgr0
  # FFV1 level 3 codes slices on threads; UT Video its planes' slices.
  # shellcheck disable=SC2086
  encode FFV1-tall 0 "$sequence" "$frames" $input -- -c:v ffv1 -level 3 -slices 16 -pix_fmt bgr0
  # shellcheck disable=SC2086
  encode UTVideo-tall 0 "$sequence" "$frames" $input -- -c:v utvideo -pix_fmt gbrp
done

python3 - "$work/hav.json" "$work/ffmpeg.txt" <<'EOF'
import json, sys
rows = []
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    sequence, codec = b["name"].split("/")[1].split("_", 1)
    codec = codec.replace("writer_", "writer ")
    rows.append((sequence, "HAV " + codec.replace("_", "-"), b["bytes_per_frame"], b["fps"],
                 b["raw_bytes_per_frame"]))
raw = {r[0]: r[4] for r in rows}
for line in open(sys.argv[2]):
    sequence, name, size, frames, rtime = line.split()
    rows.append((sequence, "ffmpeg " + name, float(size) / int(frames),
                 int(frames) / max(float(rtime), 1e-6), raw[sequence]))
print(f"{'sequence':<9} {'codec':<22} {'bytes/frame':>12} {'ratio':>7} {'frames/s':>10}")
order = {"samples": 0, "pan": 1, "pan720": 2}
for sequence, codec, size, fps, rawsize in sorted(rows, key=lambda r: (order[r[0]], r[1])):
    print(f"{sequence:<9} {codec:<22} {size:>12.0f} {rawsize / size:>7.2f} {fps:>10.1f}")
EOF
