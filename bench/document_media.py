#!/usr/bin/python3
# The damaged documents the document benchmarks repair: big.pdf, a PDF of
# PAGES pages (about 20 kB each) that lost its cross-reference table, and
# cut.zip, a ZIP of MEMBERS members without its central directory.
# Usage: document_media.py WORK PAGES MEMBERS
import os, random, sys, zipfile
work, pages, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
letters = b"abcdefghijklmnopqrstuvwxyz"
with open(os.path.join(work, "big.pdf"), "wb") as out:
    out.write(b"%PDF-1.4\n")
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages))
    out.write(b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n")
    out.write(b"2 0 obj\n<< /Type /Pages /Kids [" + kids + b"] /Count %d >>\nendobj\n" % pages)
    out.write(b"3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n")
    filler = bytes(rng.choice(letters) for _ in range(20000))
    for i in range(pages):
        body = b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET\n%% " % i + filler[i % 97:] + filler[:i % 97]
        out.write(b"%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                  b"/Resources << /Font << /F1 3 0 R >> >> >>\nendobj\n" % (4 + 2 * i, 5 + 2 * i))
        out.write(b"%d 0 obj\n<< /Length %d >>\nstream\n" % (5 + 2 * i, len(body)) + body + b"\nendstream\nendobj\n")
    # The cross-reference table is lost; the trailer stays, so that qpdf
    # can rebuild the table too, and startxref points at nothing.
    out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (4 + 2 * pages, out.tell() + 9999))
with zipfile.ZipFile(os.path.join(work, "full.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(members):
        z.writestr(zipfile.ZipInfo(f"dir{i % 50}/member{i:05d}.txt", (2024, 1, 1, 0, 0, 0)),
                   bytes(rng.choice(letters) for _ in range(400)), zipfile.ZIP_DEFLATED)
data = open(os.path.join(work, "full.zip"), "rb").read()
end = data.rfind(b"PK\x05\x06")
directory = int.from_bytes(data[end + 16:end + 20], "little")
open(os.path.join(work, "cut.zip"), "wb").write(data[:directory])
os.remove(os.path.join(work, "full.zip"))
