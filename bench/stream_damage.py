#!/usr/bin/python3
# The damage the stream benchmarks repair, streamed from the intact 1 GiB
# media into new files: a TS with 1000 junk bytes in front and 500 cleared
# sync bytes, and a WMV with 100 ten-byte deletions in its packet run.
# Usage: stream_damage.py TS_IN TS_OUT WMV_IN WMV_OUT
import os, shutil, struct, sys
ts_in, ts_out, wmv_in, wmv_out = sys.argv[1:]
with open(ts_in, "rb") as src, open(ts_out, "wb") as dst:
    dst.write(bytes((i * 37 + 11) % 251 for i in range(1000)))
    shutil.copyfileobj(src, dst, 16 << 20)
packets = (os.path.getsize(ts_in)) // 188
with open(ts_out, "r+b") as f:
    for k in range(500):
        f.seek(1000 + (k + 1) * (packets // 501) * 188)
        f.write(b"\0")
with open(wmv_in, "rb") as src:
    head = src.read(1 << 20)
data = head.find(bytes.fromhex("3626B2758E66CF11A6D900AA0062CE6C"))
size = os.path.getsize(wmv_in)
first, step = data + 50, (size - data - 50) // 101
with open(wmv_in, "rb") as src, open(wmv_out, "wb") as dst:
    pos = 0
    for k in range(1, 101):
        cut = first + k * step + 777
        dst.write(src.read(cut - pos))
        src.seek(10, 1)
        pos = cut + 10
    shutil.copyfileobj(src, dst, 16 << 20)
