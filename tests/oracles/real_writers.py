#!/usr/bin/python3
"""Writes pictures with real tools (Pillow, GraphicsMagick, libvips, libtiff's
tools, OpenCV, netpbm) and, beside each, the pixels it must load as: a
binary PPM from the source samples (16-bit ones rounded to the nearest 8-bit
level, bilevel ones as 0 / 255) or from the writer's own decoder for lossy
files. Prints one line per case: name, picture, reference.

usage: real_writers.py DIR"""
import os
import subprocess
import sys

import cv2
import numpy as np
from PIL import Image

W, H = 70, 45  # not a multiple of the tile or block sizes


def source():
    rng = np.random.RandomState(131)
    y, x = np.mgrid[0:H, 0:W]
    rgb = np.stack([(x * 255 // (W - 1)), (y * 255 // (H - 1)), (x + y) * 3 % 256], axis=2)
    rgb = (rgb + rng.randint(0, 40, size=rgb.shape)) % 256
    return rgb.astype(np.uint8)


def grey16():
    rng = np.random.RandomState(7)
    y, x = np.mgrid[0:H, 0:W]
    return ((x * 900 + y * 40 + rng.randint(0, 65535 - 70 * 900 - 45 * 40, size=(H, W))) % 65536).astype(np.uint16)


def round16(v):
    return ((v.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)


def ppm(path, rgb):
    Image.fromarray(rgb, "RGB").save(path)


def run(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    rgb = source()
    grey = np.array(Image.fromarray(rgb).convert("L"))
    bilevel = (grey > 128).astype(np.uint8) * 255
    g16 = grey16()
    ppm(j("src.ppm"), rgb)
    Image.fromarray(grey, "L").save(j("src.pgm"))
    Image.fromarray(bilevel, "L").convert("1").save(j("bilevel.pbm"))
    Image.fromarray(rgb).save(j("src.png"))
    Image.fromarray(bilevel, "L").convert("1").save(j("bilevel.tif"), compression="raw")
    ppm(j("ref-rgb.ppm"), rgb)
    ppm(j("ref-grey.ppm"), np.stack([grey] * 3, axis=2))
    ppm(j("ref-bilevel.ppm"), np.stack([bilevel] * 3, axis=2))
    ppm(j("ref-grey16.ppm"), np.stack([round16(g16)] * 3, axis=2))
    rgb16 = np.stack([g16, g16[::-1, :], g16[:, ::-1]], axis=2)
    ppm(j("ref-rgb16.ppm"), round16(rgb16))
    # 16-bit sources for the tools that read them
    Image.fromarray(g16, "I;16").save(j("grey16.png"))
    with open(j("rgb16.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (W, H) + rgb16.astype(">u2").tobytes())
    with open(j("grey16.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (W, H) + g16.astype(">u2").tobytes())
    fl = (g16.astype(np.float32) / 65535.0)
    ppm(j("ref-float.ppm"), np.stack([(np.clip(fl, 0, 1) * 255 + 0.5).astype(np.uint8)] * 3, axis=2))

    cases = []

    def case(name, make, picture, reference):
        make()
        cases.append((name, j(picture), j(reference)))

    def own_decode(picture, reference):
        # lossy data: the writer library's own decode is the reference
        im = Image.open(j(picture))
        im.load()
        ppm(j(reference), np.array(im.convert("RGB")))

    src, pgm, png = j("src.ppm"), j("src.pgm"), j("src.png")
    # Pillow
    for comp in ["raw", "tiff_deflate", "tiff_lzw", "packbits", "tiff_adobe_deflate"]:
        case("pillow-tiff-rgb-" + comp, lambda c=comp: Image.fromarray(rgb).save(j("pil-%s.tif" % c), compression=c),
             "pil-%s.tif" % comp, "ref-rgb.ppm")
    case("pillow-tiff-grey-deflate", lambda: Image.fromarray(grey).save(j("pil-grey.tif"), compression="tiff_deflate"),
         "pil-grey.tif", "ref-grey.ppm")
    case("pillow-tiff-grey16", lambda: Image.fromarray(g16, "I;16").save(j("pil-g16.tif")), "pil-g16.tif", "ref-grey16.ppm")
    case("pillow-tiff-float", lambda: Image.fromarray(fl, "F").save(j("pil-float.tif")), "pil-float.tif", "ref-float.ppm")
    case("pillow-tiff-group4", lambda: Image.fromarray(bilevel).convert("1").save(j("pil-g4.tif"), compression="group4"),
         "pil-g4.tif", "ref-bilevel.ppm")
    case("pillow-tiff-bilevel", lambda: Image.fromarray(bilevel).convert("1").save(j("pil-1.tif")), "pil-1.tif", "ref-bilevel.ppm")
    case("pillow-tiff-palette", lambda: (Image.fromarray(rgb).quantize(200).save(j("pil-p.tif")),
                                         own_decode("pil-p.tif", "pil-p-ref.ppm")), "pil-p.tif", "pil-p-ref.ppm")
    case("pillow-tiff-cmyk", lambda: (Image.fromarray(rgb).convert("CMYK").save(j("pil-cmyk.tif")),
                                      own_decode("pil-cmyk.tif", "pil-cmyk-ref.ppm")), "pil-cmyk.tif", "pil-cmyk-ref.ppm")
    case("pillow-tiff-jpeg", lambda: (Image.fromarray(rgb).save(j("pil-jpeg.tif"), compression="jpeg"),
                                      own_decode("pil-jpeg.tif", "pil-jpeg-ref.ppm")), "pil-jpeg.tif", "pil-jpeg-ref.ppm")
    case("pillow-png-grey16", lambda: None, "grey16.png", "ref-grey16.ppm")
    case("pillow-png-rgba", lambda: Image.fromarray(rgb).convert("RGBA").save(j("pil-rgba.png")), "pil-rgba.png", "ref-rgb.ppm")
    case("pillow-jpeg", lambda: (Image.fromarray(rgb).save(j("pil.jpg"), quality=90),
                                 run("djpeg -pnm %s > %s" % (j("pil.jpg"), j("pil-jpg-ref.ppm")))), "pil.jpg", "pil-jpg-ref.ppm")
    case("pillow-jpeg-grey", lambda: (Image.fromarray(grey).save(j("pil-grey.jpg")),
                                      run("djpeg -pnm %s > %s" % (j("pil-grey.jpg"), j("pil-grey-jpg.pgm"))),
                                      ppm(j("pil-grey-jpg-ref.ppm"), np.array(Image.open(j("pil-grey-jpg.pgm")).convert("RGB")))),
         "pil-grey.jpg", "pil-grey-jpg-ref.ppm")
    # GraphicsMagick
    case("gm-tiff-default", lambda: run("gm convert %s %s" % (png, j("gm.tif"))), "gm.tif", "ref-rgb.ppm")
    case("gm-tiff-zip", lambda: run("gm convert %s -compress Zip %s" % (png, j("gm-zip.tif"))), "gm-zip.tif", "ref-rgb.ppm")
    case("gm-tiff-lzw", lambda: run("gm convert %s -compress LZW %s" % (png, j("gm-lzw.tif"))), "gm-lzw.tif", "ref-rgb.ppm")
    case("gm-tiff-16", lambda: run("gm convert %s -depth 16 %s" % (j("rgb16.ppm"), j("gm-16.tif"))), "gm-16.tif", "ref-rgb16.ppm")
    case("gm-tiff-group4", lambda: run("gm convert %s -compress Group4 %s" % (j("bilevel.pbm"), j("gm-g4.tif"))),
         "gm-g4.tif", "ref-bilevel.ppm")
    case("gm-png", lambda: run("gm convert %s %s" % (src, j("gm.png"))), "gm.png", "ref-rgb.ppm")
    # libvips
    for comp, extra in [("deflate", ""), ("lzw", " --predictor horizontal"), ("none", "")]:
        name = "vips-tiff-tiled-pyramid-" + comp
        case(name, lambda c=comp, e=extra, n=name: run("vips tiffsave %s %s --tile --tile-width 16 --tile-height 16 --pyramid --compression %s%s"
                                                     % (png, j(n + ".tif"), c, e)), name + ".tif", "ref-rgb.ppm")
    case("vips-tiff-jpeg-tiled", lambda: (run("vips tiffsave %s %s --tile --tile-width 16 --tile-height 16 --compression jpeg"
                                              % (png, j("vips-jpeg.tif"))), own_decode("vips-jpeg.tif", "vips-jpeg-ref.ppm")),
         "vips-jpeg.tif", "vips-jpeg-ref.ppm")
    case("vips-tiff-float-predictor", lambda: run("vips tiffsave %s %s --compression deflate --predictor float"
                                                 % (j("pil-float.tif"), j("vips-float.tif"))), "vips-float.tif", "ref-float.ppm")
    case("vips-tiff-16-lzw", lambda: run("vips tiffsave %s %s --compression lzw --predictor horizontal"
                                        % (j("grey16.png"), j("vips-16.tif"))), "vips-16.tif", "ref-grey16.ppm")
    # libtiff's tiffcp from an uncompressed Pillow TIFF (the bilevel one written first)
    Image.fromarray(rgb).save(j("plain.tif"), compression="raw")
    for name, args, from_, ref in [
            ("tiffcp-zip", "-c zip", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-zip-predictor", "-c zip:2", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-lzw-predictor", "-c lzw:2", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-tiled", "-t -w 16 -l 16", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-separate", "-p separate", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-separate-tiled-zip", "-p separate -t -w 16 -l 16 -c zip", "plain.tif", "ref-rgb.ppm"),
            ("tiffcp-g3", "-c g3", "bilevel.tif", "ref-bilevel.ppm"),
            ("tiffcp-g4", "-c g4", "bilevel.tif", "ref-bilevel.ppm"),
            ("tiffcp-16-zip", "-c zip:2", "gm-16.tif", "ref-rgb16.ppm")]:
        case(name, lambda a=args, f=from_, n=name: run("tiffcp %s %s %s" % (a, j(f), j(n + ".tif"))), name + ".tif", ref)
    case("tiffcp-jpeg", lambda: (run("tiffcp -r 16 -c jpeg %s %s" % (j("plain.tif"), j("tiffcp-jpeg.tif"))),
                                 own_decode("tiffcp-jpeg.tif", "tiffcp-jpeg-ref.ppm")), "tiffcp-jpeg.tif", "tiffcp-jpeg-ref.ppm")
    # OpenCV
    bgr = rgb[:, :, ::-1]
    case("opencv-tiff", lambda: cv2.imwrite(j("cv.tiff"), bgr), "cv.tiff", "ref-rgb.ppm")
    case("opencv-png", lambda: cv2.imwrite(j("cv.png"), bgr), "cv.png", "ref-rgb.ppm")
    case("opencv-png16", lambda: cv2.imwrite(j("cv16.png"), g16), "cv16.png", "ref-grey16.ppm")
    case("opencv-tiff16", lambda: cv2.imwrite(j("cv16.tiff"), g16), "cv16.tiff", "ref-grey16.ppm")
    # netpbm
    case("netpbm-tiff-16", lambda: run("pnmtotiff %s > %s" % (j("grey16.pgm"), j("pbm16.tif"))), "pbm16.tif", "ref-grey16.ppm")
    case("netpbm-tiff-bilevel-g4", lambda: run("pnmtotiff -g4 %s > %s" % (j("bilevel.pbm"), j("pbm-g4.tif"))),
         "pbm-g4.tif", "ref-bilevel.ppm")
    case("netpbm-tiff-flate", lambda: run("pnmtotiff -flate %s > %s" % (src, j("pbm-flate.tif"))), "pbm-flate.tif", "ref-rgb.ppm")
    case("netpbm-png-16", lambda: run("pnmtopng %s > %s" % (j("rgb16.ppm"), j("pbm16.png"))), "pbm16.png", "ref-rgb16.ppm")
    case("netpbm-cjpeg", lambda: (run("cjpeg -quality 85 %s > %s" % (src, j("cj.jpg"))),
                                  run("djpeg -pnm %s > %s" % (j("cj.jpg"), j("cj-ref.ppm")))), "cj.jpg", "cj-ref.ppm")
    case("opencv-jpeg", lambda: (cv2.imwrite(j("cv.jpg"), bgr), run("djpeg -pnm %s > %s" % (j("cv.jpg"), j("cv-jpg-ref.ppm")))),
         "cv.jpg", "cv-jpg-ref.ppm")
    for name, picture, reference in cases:
        print(name, picture, reference)


main()
