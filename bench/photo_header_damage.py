#!/usr/bin/python3
"""Header-byte damages of BMP, TIFF and GIF pictures, each repaired by
repair-file alone under GNU time: peak memory, output size and what the
outcome word promised, judged by ImageMagick.

Every byte of each picture's headers (BMP file and information headers and
masks; TIFF header, every directory entry, the directory's count and link,
and the strip or tile tables it points to; GIF signature, screen, and the
first image's descriptor) is set to 0x00, to 0xFF and to its bits turned.

Prints one row per picture and a total: cases, outcomes, the largest peak
RSS, the largest output against the original, and how many outcomes broke
their word ("repaired" not pixel-equal to the original, "unchanged" not read
by ImageMagick as the original, an output past 16 times the original and 64 KiB).
Three cases run at a time. It reports and never fails on a figure.

Usage: photo_header_damage.py REPAIR_FILE WORK_DIR [--keep]
"""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys

GOAL_KB = 512 * 1000

# name, ImageMagick arguments; the output's coder prefix is the last one.
PICTURES = [
    ("rgb24.bmp", ["-size", "40x30", "gradient:red-blue", "-type", "truecolor"], "BMP3:"),
    ("gray8.bmp", ["-size", "33x21", "gradient:", "-type", "grayscale", "-colors", "200", "-compress", "none"],
     "BMP3:"),
    ("rle8.bmp", ["-size", "33x21", "gradient:", "-type", "grayscale", "-colors", "200"], "BMP3:"),
    ("palette4.bmp", ["-size", "27x19", "plasma:fractal", "-seed", "3", "-colors", "12"], "BMP3:"),
    ("mono1.bmp", ["-size", "45x17", "pattern:checkerboard", "-monochrome"], "BMP3:"),
    ("alpha32.bmp", ["-size", "31x23", "gradient:red-blue", "-alpha", "set"], "BMP:"),
    ("plain.tif", ["-size", "40x30", "gradient:red-blue", "-depth", "8", "-compress", "none"], ""),
    ("strips.tif", ["-size", "48x40", "gradient:green-yellow", "-depth", "8", "-compress", "lzw",
                    "-define", "tiff:rows-per-strip=8"], ""),
    ("tiles.tif", ["-size", "64x48", "plasma:fractal", "-seed", "5", "-depth", "8", "-compress", "zip",
                   "-define", "tiff:tile-geometry=16x16"], ""),
    ("gray.tif", ["-size", "35x29", "gradient:", "-depth", "8", "-type", "grayscale", "-compress", "none",
                  "-define", "tiff:rows-per-strip=4"], ""),
    ("still.gif", ["-size", "40x30", "gradient:red-blue", "-colors", "16"], ""),
    ("wide.gif", ["-size", "300x17", "plasma:fractal", "-seed", "7", "-colors", "200"], ""),
]


def make(path, arguments, coder):
    subprocess.run(["convert"] + arguments + [coder + path], check=True)


def tiff_header_ranges(data):
    """The header, the first directory (count, entries, link) and the
    out-of-line values of its entries."""
    le = data[:2] == b"II"
    u16 = (lambda b, at: struct.unpack_from("<H" if le else ">H", b, at)[0])
    u32 = (lambda b, at: struct.unpack_from("<I" if le else ">I", b, at)[0])
    ranges = [(0, 8)]
    ifd = u32(data, 4)
    count = u16(data, ifd)
    ranges.append((ifd, ifd + 2 + 12 * count + 4))
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
    for k in range(count):
        at = ifd + 2 + 12 * k
        tag, kind, n = u16(data, at), u16(data, at + 2), u32(data, at + 4)
        size = sizes.get(kind, 0) * n
        # Strip and tile tables, bits per sample: what sizes the image data.
        if size > 4 and tag in (258, 273, 279, 324, 325):
            value = u32(data, at + 8)
            ranges.append((value, value + size))
    return ranges


def gif_header_ranges(data):
    at = 13 + ((3 << ((data[10] & 7) + 1)) if data[10] & 0x80 else 0)
    while at < len(data) and data[at] == 0x21:
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    return [(0, 13), (at, at + 10)]


def header_ranges(name, data):
    if name.endswith(".bmp"):
        header = struct.unpack_from("<I", data, 14)[0]
        masks = 12 if header == 40 and struct.unpack_from("<I", data, 30)[0] == 3 else 0
        return [(0, 14 + header + masks)]
    if name.endswith(".tif"):
        return tiff_header_ranges(data)
    return gif_header_ranges(data)


def damages(data, ranges):
    seen = set()
    for begin, end in ranges:
        for at in range(begin, min(end, len(data))):
            for how, value in (("00", 0), ("FF", 0xFF), ("~", data[at] ^ 0xFF)):
                if value != data[at] and (at, value) not in seen:
                    seen.add((at, value))
                    yield "%d=%s" % (at, how), at, value


def pixels(path):
    """What ImageMagick reads: the first frame's pixels as RGBA, or None."""
    run = subprocess.run(["convert", path + "[0]", "-depth", "8", "RGBA:-"], capture_output=True)
    return run.stdout if run.returncode == 0 and run.stdout else None


def run_case(repair_file, work, name, original, reference, how, at, value):
    """One damaged copy repaired in a folder of its own: (outcome, peak KiB,
    output size, what broke its word or "")."""
    stem, ext = os.path.splitext(name)
    case_dir = os.path.join(work, "case-%s-%s" % (stem, how.replace("=", "-").replace("~", "x")))
    os.makedirs(case_dir)
    damaged = bytearray(original)
    damaged[at] = value
    damaged_path = os.path.join(case_dir, stem + ext)
    with open(damaged_path, "wb") as out:
        out.write(damaged)
    run = subprocess.run(["/usr/bin/time", "-f", "%M", repair_file, "--out", os.path.join(case_dir, "out"),
                          damaged_path], capture_output=True, text=True)
    peak = int(run.stderr.strip().splitlines()[-1]) if run.stderr.strip() else 0
    fields = run.stdout.splitlines()[0].split("\t") if run.stdout else ["?"]
    outcome = fields[0]
    output = fields[3] if len(fields) > 3 and fields[3] != "-" else ""
    size = os.path.getsize(output) if output and os.path.exists(output) else 0
    bad = ""
    if outcome == "repaired" and pixels(output) != reference:
        bad = "repaired, not the original's pixels"
    elif outcome == "unchanged" and pixels(damaged_path) != reference:
        bad = "unchanged, read otherwise"
    elif size > 16 * len(original) + 65536:
        bad = "output of %d bytes" % size
    elif peak >= GOAL_KB:
        bad = "over the memory goal"
    shutil.rmtree(case_dir, ignore_errors=True)
    return outcome, peak, size, bad


def main():
    repair_file, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("%-13s %6s %6s %6s %6s %6s %10s %9s %7s" % ("picture", "cases", "repd", "part", "unch", "fail",
                                                       "peak KiB", "out/orig", "broken"))
    total = {"cases": 0, "repaired": 0, "partial": 0, "unchanged": 0, "failed": 0, "peak": 0, "ratio": 0.0,
             "broken": 0}
    broken_cases = []
    for name, arguments, coder in PICTURES:
        original_path = os.path.join(work, name)
        make(original_path, arguments, coder)
        original = open(original_path, "rb").read()
        reference = pixels(original_path)
        row = dict.fromkeys(total, 0)
        row["ratio"] = 0.0
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            cases = [(how, pool.submit(run_case, repair_file, work, name, original, reference, how, at, value))
                     for how, at, value in damages(original, header_ranges(name, original))]
            for how, future in cases:
                outcome, peak, size, bad = future.result()
                row["cases"] += 1
                row[outcome if outcome in row else "failed"] += 1
                row["peak"] = max(row["peak"], peak)
                row["ratio"] = max(row["ratio"], size / len(original))
                if bad:
                    row["broken"] += 1
                    broken_cases.append("%s %s: %s %s" % (name, how, outcome, bad))
        print("%-13s %6d %6d %6d %6d %6d %10d %9.2f %7d" % (name, row["cases"], row["repaired"], row["partial"],
                                                            row["unchanged"], row["failed"], row["peak"],
                                                            row["ratio"], row["broken"]), flush=True)
        for key in total:
            total[key] = max(total[key], row[key]) if key in ("peak", "ratio") else total[key] + row[key]
    print("%-13s %6d %6d %6d %6d %6d %10d %9.2f %7d" % ("all", total["cases"], total["repaired"], total["partial"],
                                                        total["unchanged"], total["failed"], total["peak"],
                                                        total["ratio"], total["broken"]))
    for line in broken_cases:
        print("  broken: " + line)
    print("goal: peak RSS under 512 MB, and no output past 16 times its original and 64 KiB, for every damaged header byte")
    if "--keep" not in sys.argv:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
