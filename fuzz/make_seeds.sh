#!/bin/bash
# Makes the seed corpora of the fuzz targets: small valid files of every
# variant a reader knows, written by ImageMagick, netpbm, libjpeg-turbo,
# ffmpeg and our own writers (through the kiv tool).
#
#   fuzz/make_seeds.sh OUT_DIR KIV_TOOL
#
# OUT_DIR/<target>/ receives the seeds of each target (the target's name
# without "_fuzz").
set -eu
out=$1
kiv=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Seeds are made, not judged: the sanitizers of the kiv tool stay quiet here.
export ASAN_OPTIONS=detect_leaks=0

seed() {  # seed TARGET FILE...
  local target=$1
  shift
  mkdir -p "$out/$target"
  cp "$@" "$out/$target/"
}

# Two small pictures: odd sizes, so that row padding and odd halves occur.
convert -size 13x7 plasma:fractal -seed 7 -depth 8 src.ppm 2>/dev/null ||
  convert -size 13x7 gradient:red-blue -depth 8 src.ppm
convert -size 5x3 xc:navy -fill yellow -draw 'point 1,1' -depth 8 tiny.ppm
convert src.ppm -colorspace Gray -depth 8 grey.pgm
convert src.ppm -colors 16 -type Palette pal.png

# BMP: 24-bit, 8-bit palette, 8-bit run-length, 16-bit, 4-bit, 1-bit.
convert src.ppm BMP3:a24.bmp
convert pal.png -type Palette BMP3:p8.bmp
convert pal.png -type Palette -compress RLE BMP3:rle8.bmp
convert src.ppm -define bmp:subtype=RGB555 BMP:a16.bmp
convert src.ppm -colors 8 -depth 4 -type Palette BMP3:p4.bmp
convert src.ppm -monochrome BMP3:m1.bmp
convert tiny.ppm BMP3:tiny.bmp
seed bmp a24.bmp p8.bmp rle8.bmp a16.bmp p4.bmp m1.bmp tiny.bmp
# BMP: the V5 default, OS/2 1.x, 5-6-5 and 32-bit masks, GraphicsMagick's
# V4, netpbm's 4-bit, and hand-made RLE4 and top-down files.
convert src.ppm v5.bmp
ppmtobmp -os2 src.ppm >os2.bmp 2>/dev/null
convert src.ppm -define bmp:subtype=RGB565 BMP:a565.bmp
convert src.ppm -alpha set BMP:a32.bmp
gm convert src.ppm -matte gm32.bmp
pnmquant 16 src.ppm 2>/dev/null | ppmtobmp >nb4.bmp 2>/dev/null
python3 - <<'EOF'
import struct
def bmp(w, h, bpp, comp, table, data):
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, comp, len(data), 0, 0, 0, 0)
    off = 14 + len(info) + len(table)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + info + table + data
table = bytes(i * 15 % 256 for i in range(64))
rle4 = bytes([3, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 1, 0, 1, 0x77, 0, 1])
open('rle4.bmp', 'wb').write(bmp(4, 3, 4, 2, table, rle4))
open('topdown.bmp', 'wb').write(bmp(2, -2, 24, 0, b'', bytes(range(16))))
EOF
seed bmp v5.bmp os2.bmp a565.bmp a32.bmp gm32.bmp nb4.bmp rle4.bmp topdown.bmp
# BMP: hand-made RLE8 with a delta, an odd absolute run and an early end;
# a 16-byte OS/2 2.x header.
python3 - <<'EOF'
import struct
def bmp(w, h, bpp, comp, table, data, size=40):
    info = struct.pack('<IiiHHIIiiII', size, w, h, 1, bpp, comp, len(data), 0, 0, 0, 0)[:size]
    off = 14 + len(info) + len(table)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + info + table + data
table = bytes(i * 7 % 256 for i in range(16))
rle8 = bytes([2, 1, 0, 2, 1, 1, 0, 3, 2, 3, 1, 0, 0, 0, 4, 2, 0, 1])
open('rle8d.bmp', 'wb').write(bmp(5, 4, 8, 1, table, rle8))
open('os2v2.bmp', 'wb').write(bmp(3, 2, 24, 0, b'', bytes(range(24)), 16))
EOF
seed bmp rle8d.bmp os2v2.bmp

# GIF: still, interlaced, transparent, an animation of frames that move.
convert pal.png still.gif
convert pal.png -interlace GIF inter.gif
convert pal.png -transparent "$(convert pal.png -format '%[pixel:p{0,0}]' info:)" transp.gif
convert -delay 10 -dispose Background tiny.ppm \( src.ppm -crop 6x4+2+1 \) \
  \( tiny.ppm -page +3+2 \) -loop 0 anim.gif
convert grey.pgm grey.gif
seed gif still.gif inter.gif transp.gif anim.gif grey.gif
seed gif_scan still.gif inter.gif transp.gif anim.gif

# PCX: 24-bit planes, 8-bit palette, grey.
convert src.ppm PCX:a24.pcx
convert pal.png -type Palette PCX:p8.pcx
convert grey.pgm PCX:g8.pcx
seed pcx a24.pcx p8.pcx g8.pcx
# PCX: GraphicsMagick's uncompressed and 4-plane files, netpbm's bit planes
# and packed indices, a bitmap.
gm convert src.ppm -compress None none.pcx
gm convert src.ppm -matte a32.pcx
pnmquant 16 src.ppm 2>/dev/null | ppmtopcx >planes4.pcx 2>/dev/null
pnmquant 4 src.ppm 2>/dev/null | ppmtopcx >planes2.pcx 2>/dev/null
pnmquant 4 src.ppm 2>/dev/null | ppmtopcx -packed >packed2.pcx 2>/dev/null
pgmtopbm -threshold grey.pgm | ppmtopcx >m1.pcx 2>/dev/null
seed pcx none.pcx a32.pcx planes4.pcx planes2.pcx packed2.pcx m1.pcx

# TGA: plain and run-length, colour, palette, grey, 32-bit with alpha.
convert src.ppm TGA:a24.tga
convert src.ppm -compress RLE TGA:rle24.tga
convert pal.png -type Palette TGA:p8.tga
convert pal.png -type Palette -compress RLE TGA:rlep8.tga
convert grey.pgm TGA:g8.tga
convert src.ppm -alpha set -channel A -fx 0.5 TGA:a32.tga
seed tga a24.tga rle24.tga p8.tga rlep8.tga g8.tga a32.tga
# TGA: grey of types 3 and 11, 16-bit colour, top-right origin.
ppmtotga -mono -norle grey.pgm >mono3.tga 2>/dev/null
ppmtotga -mono grey.pgm >mono11.tga 2>/dev/null
ffmpeg -v error -y -i src.ppm -pix_fmt rgb555le a16.tga
printf '\0\0\3\0\0\0\0\0\0\0\0\0\2\0\2\0\10\60\2\1\4\3' >tr.tga
seed tga mono3.tga mono11.tga a16.tga tr.tga

# JPEG: baseline, progressive, grey, restart markers, arithmetic coding.
cjpeg -quality 80 src.ppm >base.jpg
cjpeg -progressive src.ppm >prog.jpg
cjpeg -grayscale grey.pgm >grey.jpg
cjpeg -restart 1 -optimize src.ppm >restart.jpg
cjpeg -arithmetic src.ppm >arith.jpg 2>/dev/null || true
convert src.ppm -colorspace CMYK cmyk.jpg
seed jpeg base.jpg prog.jpg grey.jpg restart.jpg cmyk.jpg $(ls arith.jpg 2>/dev/null)
# Phone-style pictures: Exif orientation 6 and 8.
/usr/bin/python3 - <<'EOF'
from PIL import Image
im = Image.open("src.ppm")
for n in (6, 8):
    exif = Image.Exif()
    exif[0x0112] = n
    im.save("exif%d.jpg" % n, exif=exif)
EOF
seed jpeg exif6.jpg exif8.jpg
# 4:2:0 pictures of even sides that are not whole blocks, which decode
# straight to planes: baseline, progressive, restart markers, and Pillow's.
convert -size 34x18 plasma:fractal -seed 3 -depth 8 even.ppm 2>/dev/null ||
  convert -size 34x18 gradient:red-blue -depth 8 even.ppm
cjpeg -sample 2x2,1x1,1x1 -quality 75 even.ppm >p420.jpg
cjpeg -sample 2x2,1x1,1x1 -progressive even.ppm >p420prog.jpg
cjpeg -sample 2x2,1x1,1x1 -restart 1 -optimize even.ppm >p420restart.jpg
/usr/bin/python3 -c "from PIL import Image; Image.open('even.ppm').save('p420pil.jpg', subsampling=2)"
seed jpeg p420.jpg p420prog.jpg p420restart.jpg p420pil.jpg

# PNG: colour, palette, grey, 16-bit, alpha, interlaced, 1-bit.
pnmtopng src.ppm >rgb.png
cp pal.png p8.png
pnmtopng grey.pgm >grey.png
convert src.ppm -depth 16 PNG48:d16.png
convert src.ppm -alpha set PNG32:alpha.png
convert src.ppm -interlace PNG inter.png
convert src.ppm -monochrome m1.png
seed png rgb.png p8.png grey.png d16.png alpha.png inter.png m1.png
pamdepth 65535 src.ppm | pnmtopng -interlace >inter16.png
seed png inter16.png
# PNG: one row filter throughout, 8- and 16-bit (the quick way's paths).
for f in sub up avg paeth; do
  pnmtopng -$f -force src.ppm >f8$f.png
  pamdepth 65535 src.ppm | pnmtopng -$f -force >f16$f.png
done
seed png f8*.png f16*.png
# PNG: 16-bit grey, grey+alpha and colour+alpha (narrowed straight into
# the picture, or through a row of scratch).
convert grey.pgm -depth 16 -define png:color-type=0 -define png:bit-depth=16 g16.png
for d in 8 16; do
  convert grey.pgm -alpha set -channel A -evaluate set 80% +channel -depth $d \
    -define png:color-type=4 -define png:bit-depth=$d ga$d.png
done
convert src.ppm -alpha set -depth 16 PNG64:a16.png
seed png g16.png ga8.png ga16.png a16.png
# PNG: a text chunk whose CRC is wrong (a warning, the load goes on).
convert src.ppm -set comment hi text.png
python3 -c "import sys; b = bytearray(open('text.png', 'rb').read()); i = b.find(b'tEXt'); n = int.from_bytes(b[i - 4:i], 'big'); b[i + 4 + n + 3] ^= 1; open('warned.png', 'wb').write(b)"
seed png warned.png

# TIFF: uncompressed, LZW, deflate, PackBits, palette, grey, 16-bit, tiles.
convert src.ppm -compress None none.tif
convert src.ppm -compress LZW lzw.tif
convert src.ppm -compress Zip zip.tif
convert src.ppm -compress RLE packbits.tif
convert pal.png -type Palette pal.tif
convert grey.pgm gray.tif
convert src.ppm -depth 16 d16.tif
convert src.ppm -define tiff:tile-geometry=16x16 tiled.tif
seed tiff none.tif lzw.tif zip.tif packbits.tif pal.tif gray.tif d16.tif tiled.tif
# The sample and RGBA paths: libtiff's own codecs, tiles, planes, bilevel
# fax, float samples, CMYK, YCbCr and an orientation.
convert src.ppm -compress None -depth 8 plain.tif
convert src.ppm -monochrome -depth 1 -compress None bilevel.tif
tiffcp -c zip:2 plain.tif zip-predictor.tif
tiffcp -c lzw:2 -t -w 16 -l 16 plain.tif lzw-tiled.tif
tiffcp -p separate plain.tif separate.tif
tiffcp -r 16 -c jpeg plain.tif jpeg.tif
tiffcp -c g4 bilevel.tif g4.tif
tiffcp -c g3 bilevel.tif g3.tif
vips tiffsave src.ppm pyramid.tif --tile --tile-width 16 --tile-height 16 --pyramid \
  --compression deflate
/usr/bin/python3 - <<'EOF'
from PIL import Image
im = Image.open("src.ppm")
im.convert("F").save("float.tif")
im.convert("CMYK").save("cmyk.tif")
im.convert("YCbCr").save("ycbcr.tif")
im.save("orient.tif", tiffinfo={274: 6})
EOF
seed tiff zip-predictor.tif lzw-tiled.tif separate.tif jpeg.tif g4.tif g3.tif pyramid.tif \
  float.tif cmyk.tif ycbcr.tif orient.tif

# SGI: run-length and verbatim, colour, grey, with alpha.
convert src.ppm -compress RLE SGI:rle.rgb
convert src.ppm -compress None SGI:plain.rgb
convert grey.pgm SGI:grey.bw
convert src.ppm -alpha set SGI:alpha.rgba
seed sgi rle.rgb plain.rgb grey.bw alpha.rgba
# SGI: 16-bit channels, verbatim and run-length.
pamdepth 65535 src.ppm | pnmtosgi -verbatim >d16.rgb 2>/dev/null
pamdepth 65535 grey.pgm | pnmtosgi -rle >d16rle.bw 2>/dev/null
seed sgi d16.rgb d16rle.bw

# Sun raster: plain and byte-encoded, 24-bit, 8-bit palette, 1-bit.
convert src.ppm SUN:a24.ras
convert src.ppm -compress RLE SUN:rle24.ras
convert pal.png -type Palette SUN:p8.ras
convert src.ppm -monochrome SUN:m1.ras
seed sun a24.ras rle24.ras p8.ras m1.ras
# Sun raster: netpbm's 1-bit files, plain and byte-encoded.
pgmtopbm -threshold grey.pgm | pnmtorast -standard >nb1.ras 2>/dev/null
pgmtopbm -threshold grey.pgm | pnmtorast -rle >nb1rle.ras 2>/dev/null
seed sun nb1.ras nb1rle.ras

# PNM: binary and text, grey and colour, 8- and 16-bit, a bitmap.
cp src.ppm p6.ppm
cp grey.pgm p5.pgm
pnmtoplainpnm src.ppm >p3.ppm
pnmtoplainpnm grey.pgm >p2.pgm
pamdepth 65535 src.ppm >d16.ppm
convert src.ppm -monochrome pbm:p4.pbm
seed pnm p6.ppm p5.pgm p3.ppm p2.pgm d16.ppm p4.pbm
# PNM: a plain bitmap.
pnmtoplainpnm p4.pbm >p1.pbm
seed pnm p1.pbm
# PNM: a comment inside the header, a small maximum value.
{ printf 'P6\n# made by hand\n'; tail -c +4 src.ppm; } >comment.ppm
pamdepth 15 src.ppm >d15.ppm
seed pnm comment.ppm d15.ppm

# Bayer raw: samples, then a trailer with the signature and the kind.
python3 - <<'EOF'
import random
random.seed(3)
for name, kind in (("colour.bay", 1), ("mono.bay", 2)):
    samples = bytes(random.randrange(256) for _ in range(512 * 384))
    trailer = bytearray(0x30400 - len(samples))
    trailer[3:8] = b"BAY 2"
    trailer[8] = kind
    open(name, "wb").write(samples + bytes(trailer))
EOF
seed bay colour.bay mono.bay

# Movies of three small frames, through our own writers: smooth pictures
# with a moving box, so that the strips compress.
for i in 1 2 3; do
  convert -size 16x12 gradient:red-blue -fill yellow -draw "rectangle $i,2 $((i + 4)),6" \
    BMP3:frame$i.bmp
done
k() { "$kiv" convert "frame*.bmp" "$@" --quiet >/dev/null; }
k best8.hav --bpp 8 --hav-codec best
k fast16.hav --bpp 16 --hav-codec fast
k best24.hav --hav-codec best
k fast24.hav --hav-codec fast
k small.flc --bpp 8
k dither.flc --bpp 8 --dither
k small.fli --bpp 8
k mpeg1.mpg
k mpeg2.m2v
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.5 -c:a pcm_s16le hav-mono.wav
ffmpeg -loglevel error -f lavfi -i sine=r=11025:d=0.2 -ac 2 -c:a pcm_s16le hav-stereo.wav
k sound8.hav --bpp 8 --audio hav-mono.wav --audio-hold
k sound24.hav --audio hav-stereo.wav --audio-fade 20
seed hav_info best8.hav fast16.hav best24.hav fast24.hav sound8.hav sound24.hav
seed hav_reader best8.hav fast16.hav best24.hav fast24.hav sound8.hav sound24.hav
head -c 100 small.flc >short.flc  # the header cut short
seed flc small.flc dither.flc small.fli short.flc
ffmpeg -loglevel error -f lavfi -i testsrc=size=32x16:rate=25 -frames:v 4 -c:v mpeg1video ff1.mpg
ffmpeg -loglevel error -f lavfi -i testsrc=size=32x16:rate=25 -frames:v 4 -c:v mpeg2video -f mpeg2video ff2.m2v
head -c 9 ff2.m2v >cut.m2v  # a sequence header cut short
seed mpeg_info mpeg1.mpg mpeg2.m2v ff1.mpg ff2.m2v cut.m2v

# AVI and WAV: uncompressed and compressed video, with and without sound.
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 raw.avi
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -frames:v 3 -c:v rawvideo -pix_fmt pal8 pal8.avi
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -f lavfi -i sine=r=8000:d=0.6 \
  -frames:v 3 -c:v msvideo1 -c:a pcm_u8 -shortest sound.avi
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -frames:v 3 -c:v mjpeg mjpeg.avi
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -f lavfi -i sine=r=8000:d=0.6 \
  -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -c:a adpcm_ms -shortest adpcm.avi
seed avi raw.avi pal8.avi sound.avi mjpeg.avi adpcm.avi
for codec in DIB cvid MSVC ZMBV XVID; do
  if k "own-$codec.avi" --avi-codec "$codec" 2>/dev/null; then seed avi "own-$codec.avi"; fi
done
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a pcm_u8 u8.wav
ffmpeg -loglevel error -f lavfi -i sine=r=11025:d=0.05 -ac 2 -c:a pcm_s16le s16.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a adpcm_ms adpcm.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a pcm_mulaw mulaw.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a pcm_f32le float-ext.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a gsm_ms gsm.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a adpcm_ms -rf64 always rf64.wav
# IMA ADPCM carries extra format bytes; a LIST chunk lies before the data.
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a adpcm_ima_wav ima.wav
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.05 -c:a pcm_s16le -metadata title=seed listed.wav
seed wav u8.wav s16.wav adpcm.wav mulaw.wav float-ext.wav gsm.wav rf64.wav ima.wav listed.wav
# Soundtracks: the WAVs above and the compressed kinds libavformat reads.
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.1 -c:a libmp3lame snd.mp3
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.1 -c:a aac snd.m4a
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.1 -c:a aac -f adts snd.aac
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.1 -ac 2 snd.flac
ffmpeg -loglevel error -f lavfi -i sine=r=8000:d=0.1 -c:a libvorbis snd.ogg
ffmpeg -loglevel error -f lavfi -i sine=r=48000:d=0.1 -c:a libopus snd.opus
seed sound_source u8.wav s16.wav adpcm.wav mulaw.wav gsm.wav snd.mp3 snd.m4a snd.aac snd.flac \
  snd.ogg snd.opus "$here/../tests/crashers/wav-mp3-frames-change-layout.wav"

seed movie_frames small.flc small.fli mpeg1.mpg mpeg2.m2v raw.avi pal8.avi mjpeg.avi

# The web movies through our writers, and ffmpeg's with sound; WebP lossy
# and lossless.
k web.mp4
k web444.mkv --444
k web.webm
k web.apng
k web.gif
k web.webp
k lossless.webp --webp-lossless --loop 2
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -f lavfi -i sine=r=8000 -t 0.6 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac sound.mp4
ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=5 -f lavfi -i sine=r=8000 -t 0.6 \
  -c:v libvpx-vp9 -c:a libopus sound.webm
# x265 takes no pictures as small as the others.
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v libx265 \
  -x265-params log-level=error web265.mov
seed movie_frames web.mp4 web265.mov web444.mkv web.webm web.apng web.gif web.webp lossless.webp
# GIF: our writer's changed rectangles with transparency, through the scan.
seed gif_scan web.gif
mkdir -p "$out/lavf_info"
i=0
for f in web.mp4 web265.mov web444.mkv web.webm web.webp web.apng web.mp4 lossless.webp \
  sound.mp4 sound.webm; do
  # The first byte picks the extension: each under its own, the last
  # three under none, so that the content decides.
  printf "\\$(printf %o $((i < 8 ? i : 7)))" | cat - "$f" >"$out/lavf_info/$i-$f"
  i=$((i + 1))
done

# The strip decoders: the strips of our HAV files with the parameters the
# target reads first; the round trip takes a few generator programs.
python3 "$here/hav_strips.py" "$out/hav_decode" best8.hav fast16.hav best24.hav fast24.hav
mkdir -p "$out/hav_roundtrip"
python3 - "$out/hav_roundtrip" <<'EOF'
import os, random, sys
random.seed(5)
for i in range(12):
    flags = random.randrange(256)
    body = bytes(random.choice((0, 1, 2, 3, 4 * random.randrange(64) + random.randrange(4)))
                 if j % 3 else random.randrange(256) for j in range(300))
    data = bytes([flags, random.randrange(64), random.randrange(48)]) + body
    open(os.path.join(sys.argv[1], "gen%02d" % i), "wb").write(data)
EOF

# UniInfo: every seed above under the extension index the target reads from
# the first byte, and a few under a wrong one.
python3 - "$out" <<'EOF'
import os, sys
out = sys.argv[1]
index = {"bmp": 0, "gif": 1, "pcx": 2, "tga": 3, "jpeg": 4, "png": 5, "tiff": 6, "sgi": 7,
         "sun": 8, "pnm": 9, "hav_info": 11, "flc": 12, "avi": 13, "wav": 14, "mpeg_info": 15}
target = os.path.join(out, "uni_info")
os.makedirs(target, exist_ok=True)
for name, i in index.items():
    folder = os.path.join(out, name)
    for n, f in enumerate(sorted(os.listdir(folder))):
        data = open(os.path.join(folder, f), "rb").read()
        open(os.path.join(target, "%s-%s" % (name, f)), "wb").write(bytes([i]) + data)
        if n == 0:
            open(os.path.join(target, "%s-%s-wrong" % (name, f)), "wb").write(bytes([(i + 5) % 16]) + data)
EOF
