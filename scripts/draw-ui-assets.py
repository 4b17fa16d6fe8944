#!/usr/bin/python3
"""Draws the window's icon assets (PNG, 8-bit RGBA) with ImageMagick.

  draw-ui-assets.py OUTDIR
  draw-ui-assets.py --list        print the asset names, one a line

Monochrome glyphs use the light theme's icon ink on a transparent 256-pixel
canvas; status symbols, indicators and the brand artwork keep their own
colours. Shapes are drawn without anti-aliasing and holes are punched with a
key colour, so that the box of visible pixels of each asset is exact; assets
whose box is fixed are cut to it after drawing.
"""
import os
import subprocess
import sys

INK = "#172B4D"
HOLE = "#FF00FF"
BLUE = "#2563EB"
GREEN = "#12A47E"
AMBER = "#E29A1B"
RED = "#DC4A4A"
GREY = "#A9BAD3"
WHITE = "#FFFFFF"
# Pictograms that are never recoloured sit between the light and dark surfaces.
MID = "#5B8DEF"


def fill(color, *primitives):
    return [("fill", color, p) for p in primitives]


def stroke(color, width, *primitives):
    return [("stroke", color, width, p) for p in primitives]


def ring(cx, cy, outer, inner, color=INK):
    return fill(color, f"circle {cx},{cy} {cx + outer},{cy}") + fill(HOLE, f"circle {cx},{cy} {cx + inner},{cy}")


def chevron(points, width=22):
    return stroke(INK, width, "polyline " + " ".join(f"{x},{y}" for x, y in points))


def badge(color, mark):
    return fill(color, "circle 128,128 128,28") + mark


CHECK = stroke(WHITE, 18, "polyline 88,130 116,158 170,100")
CROSS = stroke(WHITE, 18, "line 96,96 160,160", "line 160,96 96,160")
BANG = fill(WHITE, "rectangle 120,72 136,142", "rectangle 120,160 136,176")
DRIVE = (fill(INK, "roundrectangle 28,72 228,184 18,18") + fill(HOLE, "roundrectangle 44,88 212,168 8,8")
         + fill(INK, "rectangle 60,136 196,144", "circle 188,116 188,124"))
FILE_BODY = fill(INK, "polygon 56,24 160,24 200,64 200,232 56,232") + fill(HOLE, "polygon 72,40 152,40 184,72 184,216 72,216")

# name: (canvas size, [draw steps], fixed box or None)
ASSETS = {
    "nav-home": (256, fill(INK, "polygon 31,132 128,47 224,132", "rectangle 56,120 199,210",
                           "rectangle 124,47 131,60", "rectangle 31,126 60,133", "rectangle 196,126 224,133")
                 + fill(HOLE, "rectangle 108,150 147,210"), (31, 47, 225, 211)),
    "nav-recovery": (256, ring(128, 128, 96, 76) + fill(INK, "polygon 128,16 164,52 128,88") + fill(HOLE, "rectangle 0,0 127,127")
                     + fill(INK, "polygon 20,128 60,128 40,96"), None),
    "nav-repair": (256, stroke(INK, 28, "line 64,192 160,96") + ring(172, 84, 52, 30) + fill(HOLE, "rectangle 172,20 240,84"), None),
    "nav-cleanup": (256, fill(INK, "rectangle 120,48 135,130", "polygon 80,210 96,125 160,125 175,210")
                    + fill(HOLE, "rectangle 100,180 104,210", "rectangle 126,180 130,210", "rectangle 152,180 156,210"),
                    (80, 48, 176, 211)),
    "nav-settings": (256, ring(128, 128, 96, 40) + fill(INK, "rectangle 112,16 144,240", "rectangle 16,112 240,144")
                     + fill(HOLE, "circle 128,128 168,128"), None),
    "minus": (256, fill(INK, "rectangle 86,123 169,131"), (86, 123, 170, 132)),
    "window-maximize": (256, fill(INK, "rectangle 56,56 200,200") + fill(HOLE, "rectangle 72,72 184,184"), None),
    "window-restore": (256, fill(INK, "rectangle 88,48 208,168") + fill(HOLE, "rectangle 104,64 192,152")
                       + fill(INK, "rectangle 48,88 168,208") + fill(HOLE, "rectangle 64,104 152,192"), None),
    "close": (256, stroke(INK, 22, "line 30,44 212,212", "line 212,44 30,212"), (43, 59, 197, 197)),
    "vemtra-logo": (256, fill(BLUE, "roundrectangle 13,47 100,210 20,20") + fill(WHITE, "polygon 32,80 56,180 82,80")
                    + fill(INK, "rectangle 112,96 250,120", "rectangle 112,136 220,156"), (13, 47, 243, 206)),
    "vemtra-logo-dark": (256, fill("#82B0FF", "roundrectangle 13,43 102,212 20,20") + fill("#101923", "polygon 32,80 57,184 84,80")
                         + fill("#E4EDF8", "rectangle 114,96 250,120", "rectangle 114,136 222,156"), (13, 43, 245, 208)),
    "vemtra-appicon": (256, fill(BLUE, "roundrectangle 16,16 240,240 48,48") + fill(WHITE, "polygon 64,64 128,200 192,64 160,64 128,140 96,64"), None),
    "file-image": (256, FILE_BODY + fill(INK, "polygon 88,192 120,140 144,172 160,152 176,192", "circle 104,100 116,100"), None),
    "file-video": (256, FILE_BODY + fill(INK, "polygon 104,100 104,180 164,140"), None),
    "file-document": (256, FILE_BODY + fill(INK, "rectangle 88,104 168,114", "rectangle 88,136 168,146", "rectangle 88,168 144,178"), None),
    "file-audio": (256, FILE_BODY + fill(INK, "circle 112,176 128,176", "rectangle 120,96 130,176", "rectangle 120,96 160,108"), None),
    "file-archive": (256, FILE_BODY + fill(INK, "rectangle 120,40 136,56", "rectangle 120,72 136,88", "rectangle 112,120 144,160"), None),
    "file-disc": (256, FILE_BODY + ring(128, 144, 44, 12), None),
    "drive": (256, DRIVE, None),
    "folder": (256, fill(INK, "polygon 24,56 104,56 124,80 232,80 232,208 24,208") + fill(HOLE, "rectangle 40,100 216,192"), None),
    "device-unavailable": (256, fill(GREY, "roundrectangle 28,72 228,184 18,18") + fill(HOLE, "roundrectangle 44,88 212,168 8,8")
                           + stroke(RED, 18, "line 40,40 216,216"), None),
    "refresh": (256, ring(128, 128, 88, 66) + fill(HOLE, "polygon 128,128 256,40 256,128") + fill(INK, "polygon 196,40 224,112 152,104"), None),
    "search": (256, ring(112, 112, 72, 52) + stroke(INK, 26, "line 164,164 224,224"), None),
    "plus": (256, fill(INK, "rectangle 118,48 137,207", "rectangle 48,118 207,137"), None),
    "more": (256, fill(INK, "roundrectangle 75,117 97,139 11,11", "roundrectangle 117,117 139,139 11,11",
                       "roundrectangle 159,117 180,139 11,11"), (75, 117, 181, 140)),
    "play": (256, fill(INK, "polygon 72,40 72,216 208,128"), None),
    "eye": (256, fill(INK, "ellipse 128,128 104,64 0,360") + fill(HOLE, "ellipse 128,128 84,46 0,360") + fill(INK, "circle 128,128 160,128"), None),
    "lock": (256, ring(128, 100, 56, 36) + fill(INK, "rectangle 56,112 200,224") + fill(HOLE, "rectangle 120,150 136,186"), None),
    "trash": (256, fill(INK, "rectangle 48,56 208,72", "rectangle 104,32 152,56", "polygon 64,88 192,88 180,224 76,224")
              + fill(HOLE, "rectangle 100,112 110,200", "rectangle 146,112 156,200"), None),
    "chain-link": (256, stroke(INK, 20, "roundrectangle 32,96 144,160 32,32", "roundrectangle 112,96 224,160 32,32"), None),
    "external-link": (256, fill(INK, "rectangle 40,64 176,216") + fill(HOLE, "rectangle 56,80 160,200", "rectangle 120,40 216,136")
                      + stroke(INK, 18, "line 104,152 200,56") + fill(INK, "polygon 144,40 216,40 216,112"), None),
    "external-window": (256, fill(INK, "rectangle 32,48 224,208") + fill(HOLE, "rectangle 48,88 208,192") + fill(INK, "rectangle 120,120 176,136"), None),
    "help": (256, fill(INK, "ellipse 128,126 121,117 0,360") + fill(HOLE, "ellipse 128,126 100,96 0,360")
             + fill(INK, "rectangle 98,60 158,78", "rectangle 140,60 158,128", "rectangle 118,110 158,128",
                    "rectangle 118,110 136,160", "rectangle 118,175 136,193"), (8, 10, 249, 242)),
    "info": (256, ring(128, 128, 104, 84) + fill(INK, "rectangle 118,112 138,188", "rectangle 118,72 138,92"), None),
    "globe": (256, ring(128, 128, 104, 86) + stroke(INK, 14, "ellipse 128,128 44,98 0,360", "line 28,128 228,128"), None),
    "user": (256, fill(MID, "circle 128,88 128,40", "ellipse 128,220 84,76 180,360"), None),
    "clock": (256, ring(128, 128, 104, 84, MID) + fill(MID, "rectangle 120,72 136,136", "rectangle 120,120 176,136"), None),
    "calendar": (256, fill(BLUE, "roundrectangle 32,48 224,224 16,16") + fill(WHITE, "rectangle 48,96 208,208")
                 + fill(BLUE, "rectangle 72,24 88,64", "rectangle 168,24 184,64", "rectangle 72,128 104,152",
                        "rectangle 152,128 184,152", "rectangle 112,168 144,192"), None),
    "chevron-down": (256, chevron([(72, 94), (128, 150), (184, 94)], 22), (89, 111, 167, 153)),
    "chevron-up": (256, chevron([(88, 156), (128, 112), (168, 156)]), None),
    "chevron-right": (256, chevron([(108, 84), (152, 128), (108, 172)]), None),
    "tree-chevron-right": (1254, stroke(INK, 56, "polyline 520,440 700,626 520,812"), (540, 470, 719, 783)),
    "tree-chevron-down": (1254, stroke(INK, 56, "polyline 440,520 634,730 828,520"), (463, 543, 806, 738)),
    "arrow-right": (256, fill(INK, "rectangle 40,118 180,138", "polygon 150,72 216,128 150,184"), None),
    "arrow-up": (256, fill(INK, "rectangle 118,76 138,216", "polygon 72,106 128,40 184,106"), None),
    "arrow-down": (256, fill(INK, "rectangle 118,40 138,180", "polygon 72,150 128,216 184,150"), None),
    "view-grid": (256, fill(MID, "rectangle 40,40 116,116", "rectangle 140,40 216,116", "rectangle 40,140 116,216", "rectangle 140,140 216,216"), None),
    "view-list": (256, fill(MID, "rectangle 40,52 72,76", "rectangle 88,52 216,76", "rectangle 40,116 72,140",
                            "rectangle 88,116 216,140", "rectangle 40,180 72,204", "rectangle 88,180 216,204"), None),
    "shield-check": (256, fill(GREEN, "polygon 128,24 216,56 208,152 128,232 48,152 40,56") + CHECK, None),
    "cpu": (256, fill(BLUE, "roundrectangle 64,64 192,192 12,12") + fill(WHITE, "rectangle 96,96 160,160")
            + fill(BLUE, *[f"rectangle {x},32 {x + 12},56" for x in (88, 122, 156)], *[f"rectangle {x},200 {x + 12},224" for x in (88, 122, 156)]), None),
    "memory": (256, fill(GREEN, "rectangle 24,80 232,168") + fill(WHITE, *[f"rectangle {x},104 {x + 24},144" for x in (48, 100, 152)])
               + fill(GREEN, *[f"rectangle {x},176 {x + 8},200" for x in range(40, 224, 24)]), None),
    "wifi": (256, stroke(BLUE, 20, "arc 32,64 224,256 225,315", "arc 72,104 184,216 225,315") + fill(BLUE, "circle 128,196 128,212"), None),
    "success": (256, fill(GREEN, "roundrectangle 78,79 177,178 50,50") + stroke(WHITE, 12, "polyline 104,130 122,148 152,112"), (78, 79, 178, 179)),
    "partial": (256, badge(AMBER, fill(WHITE, "rectangle 80,120 176,136")), None),
    "skipped": (256, badge(GREY, fill(WHITE, "rectangle 80,120 176,136")), None),
    "skipped-outline": (256, ring(128, 128, 100, 84, GREY) + fill(GREY, "rectangle 80,120 176,136"), None),
    "warning": (256, fill(AMBER, "polygon 128,24 236,216 20,216") + fill(WHITE, "rectangle 120,88 136,160", "rectangle 120,176 136,192"), None),
    "error": (256, badge(RED, CROSS), None),
    "error-outline": (256, ring(128, 128, 100, 84, RED) + stroke(RED, 18, "line 96,96 160,160", "line 160,96 96,160"), None),
    "scan-running": (256, badge(BLUE, fill(WHITE, "polygon 104,80 104,176 176,128")), None),
    "scan-paused": (256, badge(AMBER, fill(WHITE, "rectangle 96,80 116,176", "rectangle 140,80 160,176")), None),
    "scan-complete": (256, badge(GREEN, CHECK), None),
    "scan-error": (256, badge(RED, BANG), None),
    "scan-disk-layer": (256, DRIVE, None),
    "scan-lens-layer": (256, ring(112, 112, 72, 52, BLUE) + fill("#BFDBFE", "circle 112,112 164,112") + stroke(BLUE, 28, "line 166,166 224,224"), None),
    "placeholder-repair": (256, FILE_BODY + stroke(INK, 16, "polyline 96,176 120,136 140,160 164,120"), None),
    "placeholder-video": (256, fill(INK, "roundrectangle 24,56 232,200 16,16") + fill(HOLE, "roundrectangle 40,72 216,184 8,8")
                          + fill(INK, "polygon 108,96 108,160 160,128"), None),
    "placeholder-audio": (256, fill(INK, "circle 92,184 120,184", "circle 180,164 208,164", "rectangle 108,56 120,184",
                                    "rectangle 196,40 208,164", "polygon 108,56 208,28 208,60 108,88"), None),
    "checkbox-on": (256, fill(BLUE, "roundrectangle 16,16 240,240 36,36") + stroke(WHITE, 26, "polyline 64,128 108,172 192,84"), None),
    "checkbox-off": (256, fill(INK, "roundrectangle 16,16 240,240 36,36") + fill(HOLE, "roundrectangle 32,32 224,224 24,24"), None),
    "checkbox-disabled": (256, fill(GREY, "roundrectangle 16,16 240,240 36,36") + fill("#EAF0F8", "roundrectangle 32,32 224,224 24,24"), None),
    "radio-on": (256, ring(128, 128, 112, 90, BLUE) + fill(BLUE, "circle 128,128 184,128"), None),
    "radio-off": (256, ring(128, 128, 112, 96), None),
    "radio-disabled": (256, ring(128, 128, 112, 96, GREY) + fill("#EAF0F8", "circle 128,128 224,128"), None),
    "toggle-on": (256, fill(BLUE, "roundrectangle 16,72 240,184 56,56") + fill(WHITE, "circle 184,128 224,128"), None),
    "toggle-off": (256, fill(GREY, "roundrectangle 16,72 240,184 56,56") + fill(WHITE, "circle 72,128 112,128"), None),
}

# Faint halo that the large tree canvases carry around their glyph; its alpha
# stays at or below 8, which the crop rule leaves out.
TREE_RESIDUE = "#172B4D05"


def command(name, size, steps, box, out):
    args = ["convert", "-size", f"{size}x{size}", "xc:none", "+antialias"]
    for step in steps:
        if step[0] == "fill":
            args += ["-fill", step[1], "-stroke", "none", "-draw", step[2]]
        else:
            args += ["-fill", "none", "-stroke", step[1], "-strokewidth", str(step[2]), "-draw", step[3]]
    args += ["-transparent", HOLE]
    if box:
        left, top, right, bottom = box
        args += ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                 "-background", "none", "-extent", f"{size}x{size}-{left}-{top}"]
    if name.startswith("tree-chevron-"):
        args += ["-fill", TREE_RESIDUE, "-stroke", "none", "-draw", f"rectangle 420,420 {size - 420},{size - 420}"]
    return args + [f"PNG32:{out}"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-ui-assets.py OUTDIR | --list")
    if sys.argv[1] == "--list":
        print("\n".join(ASSETS))
        return
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, (size, steps, box) in ASSETS.items():
        subprocess.run(command(name, size, steps, box, os.path.join(out_dir, name + ".png")), check=True, timeout=60)


if __name__ == "__main__":
    main()
