#!/bin/sh
# kiv's 8-bit pass (one palette for the movie, remapped with or without
# dithering) next to ffmpeg's palettegen + paletteuse on the same frames in
# one run: PSNR against the 24-bit frames and wall time, medians of a few
# runs. ffmpeg runs at 256 colours (its default) and at 236 (ours); kiv
# always builds 236. A benchmark, not a test.
#
# Sets: a many-colour pan (gradients, soft shapes and noise, 640 x 480),
# the shipped sample frames (160 x 120) and a few-colour set (200 colours,
# which both sides must keep exactly).
#
# Usage: bench/palette_compare.sh [build directory, default build] [runs, default 3]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
runs=${2:-3}
kiv="$build/tools/kiv/kiv"
python=/usr/bin/python3  # the one with numpy and Pillow
. "$root/bench/timing.sh"
bench_setup palette_compare "$kiv" ffmpeg "$python"

"$python" - "$work" "$root/samples/frames" <<'EOF'
import os, sys
import numpy as np
from PIL import Image

work, samples = sys.argv[1], sys.argv[2]

def save(name, frames):
    os.makedirs(f"{work}/{name}")
    for i, f in enumerate(frames):
        Image.fromarray(f).save(f"{work}/{name}/f{i:03d}.png", compress_level=1)

# A photo-like scene wider than the frame: hue sweeps, soft blobs, noise.
rng = np.random.default_rng(7)
H, W = 480, 640 + 4 * 40
y, x = np.mgrid[0:H, 0:W].astype(np.float32)
scene = np.stack([
    128 + 100 * np.sin(x / 97.0) * np.cos(y / 71.0),
    128 + 90 * np.sin((x + y) / 151.0 + 1.0),
    128 + 110 * np.cos(x / 53.0 - y / 89.0),
], axis=2)
for _ in range(24):
    cx, cy, r = rng.uniform(0, W), rng.uniform(0, H), rng.uniform(20, 90)
    colour = rng.uniform(0, 255, 3)
    a = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))[..., None]
    scene = scene * (1 - a) + colour * a
scene += rng.normal(0, 6, scene.shape)
scene = np.clip(scene, 0, 255).astype(np.uint8)
save("pan", [scene[:, 4 * i:4 * i + 640] for i in range(40)])

save("samples", [np.asarray(Image.open(f"{samples}/{n}").convert("RGB"))
                 for n in sorted(os.listdir(samples)) if n.endswith(".bmp")])

colours = rng.integers(0, 256, (200, 3), dtype=np.uint8)
few = []
for i in range(20):
    cells = rng.integers(0, 200, (12, 16))
    cells[0, :12] = np.arange(12) + 12 * (i % 16)  # every colour appears somewhere
    cells[1, :12] = np.arange(12) + 12 * ((i + 8) % 16) % 200
    few.append(colours[np.kron(cells, np.ones((40, 40), dtype=np.int64))])
save("few", few)
EOF

# median of the runs of a command, in seconds
timed() {
  i=0
  : >"$work/times"
  while [ "$i" -lt "$runs" ]; do
    start=$(date +%s.%N)
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc >>"$work/times"
    i=$((i + 1))
  done
  sort -n "$work/times" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# PSNR of a movie against the set's frames, all channels and red, green, blue
psnr() {
  ffmpeg -hide_banner -nostdin -i "$1" -framerate 15 -i "$2/f%03d.png" \
    -lavfi "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR r:\([0-9.inf]*\) g:\([0-9.inf]*\) b:\([0-9.inf]*\) average:\([0-9.inf]*\).*/\4 \1 \2 \3/p'
}

ffmpeg_pal() {
  ffmpeg -hide_banner -nostdin -y -framerate 15 -i "$1/f%03d.png" \
    -lavfi "split[a][b];[a]palettegen=max_colors=$2:stats_mode=full[p];[b][p]paletteuse=dither=$3" \
    -c:v rawvideo -pix_fmt pal8 "$4"
}

: >"$work/rows"
: >"$work/base"
for set in pan samples few; do
  frames="$work/$set"
  # The same jobs at 24 bits: what the 8-bit pass adds to each side.
  t=$(timed "$kiv" convert "$frames/f*.png" "$work/kiv24.avi" --avi-codec DIB -q)
  echo "$set - kiv-24bit $t" >>"$work/base"
  t=$(timed ffmpeg -hide_banner -nostdin -y -framerate 15 -i "$frames/f%03d.png" -c:v rawvideo \
    -pix_fmt bgr24 "$work/ff24.avi")
  echo "$set - ffmpeg-24bit $t" >>"$work/base"
  for dither in none floyd_steinberg; do
    flag=""
    [ "$dither" = floyd_steinberg ] && flag=--dither
    out="$work/kiv-$set-$dither.avi"
    # shellcheck disable=SC2086
    t=$(timed "$kiv" convert "$frames/f*.png" "$out" --bpp 8 --avi-codec DIB -q $flag)
    echo "$set $dither kiv-236 $t $(psnr "$out" "$frames")" >>"$work/rows"
    for colours in 256 236; do
      out="$work/ff-$set-$dither-$colours.avi"
      t=$(timed ffmpeg_pal "$frames" "$colours" "$dither" "$out")
      echo "$set $dither ffmpeg-$colours $t $(psnr "$out" "$frames")" >>"$work/rows"
    done
  done
done

"$python" - "$work/rows" "$work/base" <<'EOF'
import sys
rows = [l.split() for l in open(sys.argv[1])]
base = {(r[0], r[2].split("-")[0]): float(r[3]) for r in (l.split() for l in open(sys.argv[2]))}
print(f"{'set':8} {'dither':16} {'who':11} {'time s':>7} {'PSNR':>6} {'R':>6} {'G':>6} {'B':>6}"
      f" {'time ratio':>10} {'dB over':>8}")
ours = {(r[0], r[1]): r for r in rows if r[2] == "kiv-236"}
for r in rows:
    s, d, who, t, p = r[0], r[1], r[2], float(r[3]), r[4:]
    k = ours[(s, d)]
    ratio = f"{float(k[3]) / t:10.2f}" if who != "kiv-236" else " " * 10
    gain = f"{float(k[4]) - float(p[0]):8.2f}" if who != "kiv-236" and "inf" not in k[4] + p[0] else ""
    print(f"{s:8} {d:16} {who:11} {t:7.2f} " + " ".join(f"{v:>6}" for v in p) + f" {ratio} {gain}")
print("time ratio: kiv's time / ffmpeg's (at most 0.33 wanted); dB over: kiv's PSNR - ffmpeg's")
print()
print("The 8-bit pass alone: each side's time less its time for the same job at 24 bits")
print(f"{'set':8} {'dither':16} {'who':11} {'24-bit s':>8} {'8-bit s':>8} {'added s':>8} {'kiv/ffmpeg':>10}")
for r in rows:
    s, d, who, t = r[0], r[1], r[2], float(r[3])
    b = base[(s, who.split("-")[0])]
    k = ours[(s, d)]
    kadd = float(k[3]) - base[(s, "kiv")]
    ratio = f"{kadd / (t - b):10.2f}" if who != "kiv-236" and t > b else ""
    print(f"{s:8} {d:16} {who:11} {b:8.2f} {t:8.2f} {t - b:8.2f} {ratio}")
EOF
