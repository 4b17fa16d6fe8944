"""Bytes as the cleanup page writes them (two decimals from 1 KB on, powers of
1024), for the tests that hold its figures against what the disk lost."""


def format_bytes(n):
    if n < 1024:
        return "%d B" % n
    for unit, power in (("KB", 1), ("MB", 2), ("GB", 3)):
        if n < 1024 ** (power + 1):
            return "%.2f %s" % (n / 1024 ** power, unit)
    return "%.2f TB" % (n / 1024 ** 4)
