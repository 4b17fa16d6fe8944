#!/usr/bin/python3
# An intact PDF written as most producers write one today: its catalog, page
# tree nodes and pages kept in compressed object streams of 100 objects, a
# cross-reference stream in place of a table, and a plain content stream of
# about CONTENT bytes per page. The tree is two levels deep (a root over
# nodes of 100 pages each).
# Usage: object_stream_pdf.py OUT PAGES [CONTENT]
import random, sys, zlib

out_path, pages = sys.argv[1], int(sys.argv[2])
content_size = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
per_node = per_stream = 100
nodes = (pages + per_node - 1) // per_node
first_node, first_page = 4, 4 + nodes
first_content = first_page + pages
members = list(range(1, first_content))  # catalog, root, font, nodes, pages
first_stream = first_content + pages
streams = (len(members) + per_stream - 1) // per_stream
xref_number = first_stream + streams
size = xref_number + 1


def value(number):
    if number == 1:
        return b"<< /Type /Catalog /Pages 2 0 R >>"
    if number == 2:
        kids = b" ".join(b"%d 0 R" % (first_node + n) for n in range(nodes))
        return b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)
    if number == 3:
        return b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    if number < first_page:
        n = number - first_node
        count = min(per_node, pages - n * per_node)
        kids = b" ".join(b"%d 0 R" % (first_page + n * per_node + k) for k in range(count))
        return b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>" % (kids, count)
    i = number - first_page
    return (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
            b"/Resources << /Font << /F1 3 0 R >> >> >>" % (first_node + i // per_node, first_content + i))


rng = random.Random(7)
filler = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(content_size))
rows = {0: (0, 0, 65535)}
with open(out_path, "wb") as out:
    out.write(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    for i in range(pages):
        body = b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET\n%% " % i + filler[i % 97:] + filler[:i % 97]
        rows[first_content + i] = (1, out.tell(), 0)
        out.write(b"%d 0 obj\n<< /Length %d >>\nstream\n" % (first_content + i, len(body)) + body +
                  b"\nendstream\nendobj\n")
    for s in range(streams):
        chunk = members[s * per_stream:(s + 1) * per_stream]
        values = [value(n) + b"\n" for n in chunk]
        header, at = [], 0
        for n, v in zip(chunk, values):
            header.append(b"%d %d" % (n, at))
            at += len(v)
        head = b" ".join(header) + b"\n"
        data = zlib.compress(head + b"".join(values), 6)
        number = first_stream + s
        for index, n in enumerate(chunk):
            rows[n] = (2, number, index)
        rows[number] = (1, out.tell(), 0)
        out.write(b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\nstream\n"
                  % (number, len(chunk), len(head), len(data)) + data + b"\nendstream\nendobj\n")
    rows[xref_number] = (1, out.tell(), 0)
    table = b"".join(bytes([t]) + a.to_bytes(5, "big") + b.to_bytes(2, "big")
                     for t, a, b in (rows[n] for n in range(size)))
    data = zlib.compress(table, 6)
    start = out.tell()
    out.write(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 5 2] /Root 1 0 R /Length %d /Filter /FlateDecode >>\n"
              b"stream\n" % (xref_number, size, len(data)) + data + b"\nendstream\nendobj\n")
    out.write(b"startxref\n%d\n%%%%EOF\n" % start)
