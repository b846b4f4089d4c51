#!/usr/bin/python3
"""Independent DBF readers and writers as judges of the kestrel engine.

peers_read_engine: tables that kestrel creates and fills, in each flavour and with every field
type the peers understand, must read the same in python3-dbf and dbfread.
engine_reads_peers: tables python3-dbf writes (dBase III, FoxPro, Visual FoxPro) must dump the same
through kestrel, deleted records, blank dates and a header count that disagrees with the file size
included.
copies_keep_layout: `kestrel copy` and `kestrel sort` of tables python3-dbf writes (Visual FoxPro
with memo, T, I, B and Y fields; dBase III) keep the source's layout byte for byte (version byte,
descriptors, the Visual FoxPro area, the code-page mark, the memo block size), and dbfread reads
the copies value for value.

Usage: interop_test.py peers_read_engine|engine_reads_peers|copies_keep_layout PATH_TO_KESTREL
"""
import datetime
import json
import os
import subprocess
import sys
import tempfile

import dbf
import dbfread

KESTREL = None
FAILURES = []


def check(what, got, want):
    if got != want:
        FAILURES.append(f"{what}: got {got!r}, want {want!r}")


def kestrel(*args, stdin=None):
    run = subprocess.run([KESTREL, *args], input=stdin, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(f"kestrel {' '.join(args)} failed: {run.stderr.decode()}")
    return run.stdout.decode("utf-8")


# Rows as CSV for `kestrel append`, and the values a peer must read back (None: empty).
FIELDS = ["CODIGO;C;20;0", "QTD;N;8;2", "TAXA;F;6;1", "DATA;D;8;0", "OK;L;1;0", "NOTA;M;10;0"]
CSV = 'ABC123,1.5,2.5,20260105,T,nota um\n"p\u00e3o, caf\u00e9",-3,,,F,\nX3,12345.67,0,19991231,y,"linha 1\nlinha 2"\n'
WANT = [
    {"CODIGO": "ABC123", "QTD": 1.5, "TAXA": 2.5, "DATA": datetime.date(2026, 1, 5), "OK": True,
     "NOTA": "nota um"},
    {"CODIGO": "p\u00e3o, caf\u00e9", "QTD": -3.0, "TAXA": None, "DATA": None, "OK": False,
     "NOTA": ""},
    {"CODIGO": "X3", "QTD": 12345.67, "TAXA": 0.0, "DATA": datetime.date(1999, 12, 31),
     "OK": True, "NOTA": "linha 1\nlinha 2"},
]


def mark_deleted(path, recno):
    with open(path, "r+b") as f:
        head = f.read(12)
        header_length = int.from_bytes(head[8:10], "little")
        record_length = int.from_bytes(head[10:12], "little")
        f.seek(header_length + (recno - 1) * record_length)
        f.write(b"*")


def normal(value):
    """Peers differ in how they show an empty value; compare them as None."""
    if isinstance(value, str):
        value = value.rstrip()
        return value if value else None
    return value


def peers_read_engine(work):
    for flavour, memo in (("dbase3", True), ("dbase4", True), ("foxpro", True),
                          ("foxpro", False)):
        fields = FIELDS if memo else FIELDS[:-1]
        # The memo file is named ".DBT" for dBase and ".fpt" for FoxPro; python3-dbf looks for the
        # memo extension in the case of the table's own, so the table names follow that case.
        extension = ".dbf" if flavour == "foxpro" else ".DBF"
        path = os.path.join(work, f"K_{flavour}_{int(memo)}{extension}")
        kestrel("create", "--flavour", flavour, path, *fields)
        csv = CSV if memo else "\n".join(
            line.rsplit(",", 1)[0] for line in CSV.replace('"linha 1\nlinha 2"', "L").split("\n")
            if line) + "\n"
        kestrel("append", path, stdin=csv.encode("utf-8"))
        mark_deleted(path, 2)
        names = [f.split(";")[0] for f in fields]
        tag = f"{flavour}{' with memo' if memo else ''}"

        table = dbfread.DBF(path, encoding="cp1252", load=True)
        check(f"dbfread {tag} field names", table.field_names, names)
        check(f"dbfread {tag} active records", len(table.records), 2)
        check(f"dbfread {tag} deleted records", len(table.deleted), 1)
        for got, want in zip(table.records + table.deleted, [WANT[0], WANT[2], WANT[1]]):
            for name in names:
                value = got[name]
                if name == "NOTA" and flavour == "dbase4" and value:
                    # dbfread reads a dBase IV memo's length field (contents + 8, the block
                    # header included) as the contents' length: the rest of the block follows.
                    value = value.rstrip("\0")
                check(f"dbfread {tag} {want['CODIGO']}.{name}", normal(value), normal(want[name]))

        if flavour == "dbase4":
            continue  # python3-dbf has no dBase IV memo files
        with dbf.Table(path, codepage="cp1252") as t:
            check(f"python3-dbf {tag} field names", [n.upper() for n in t.field_names], names)
            check(f"python3-dbf {tag} records", len(t), 3)
            for i, record in enumerate(t):
                check(f"python3-dbf {tag} record {i + 1} deleted", dbf.is_deleted(record), i == 1)
                for name in names:
                    got = record[name.lower()]
                    if isinstance(got, dbf.Date) or isinstance(got, dbf.DateTime):
                        got = got._date if hasattr(got, "_date") else got
                        got = got if got else None
                    want = WANT[i][name]
                    check(f"python3-dbf {tag} record {i + 1}.{name}", normal(got), normal(want))


def python_dbf_table(path, kind):
    field_list = "codigo C(20); qtd N(8,2); data D; ok L"
    row = ("p\u00e3o", 1.5, datetime.date(2026, 1, 5), True)
    if kind == "fp":
        # python3-dbf writes FoxPro tables without a memo field with a version byte of 0.
        field_list += "; nota M"
        row += ("uma nota",)
    if kind == "vfp":
        field_list += "; cnt I; preco Y; stamp T; dbl B"
        row += (-42, 12.34, datetime.datetime(2026, 1, 5, 1, 2, 3), 0.1)
    table = dbf.Table(path, field_list, dbf_type=kind, codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    table.append(row)
    table.append()  # a blank record: blank date, false logical
    table.append(("apagado",))
    dbf.delete(table[2])
    table.close()


def engine_reads_peers(work):
    for kind, version in (("db3", 3), ("fp", 0xF5), ("vfp", 0x30)):
        path = os.path.join(work, f"P_{kind}.dbf")
        python_dbf_table(path, kind)
        # A header count that disagrees with the file: the engine counts from the file size.
        with open(path, "r+b") as f:
            f.seek(4)
            f.write((1).to_bytes(4, "little"))
        dump = json.loads(kestrel("dump", "--json", path))
        check(f"{kind} version", dump["version"], version)
        names = [f["name"] for f in dump["fields"]]
        check(f"{kind} first fields", names[:4], ["CODIGO", "QTD", "DATA", "OK"])
        records = dump["records"]
        check(f"{kind} record count", len(records), 3)
        if len(records) != 3:
            continue
        check(f"{kind} deleted marks", [r["deleted"] for r in records], [False, False, True])
        first, blank, deleted = (r["values"] for r in records)
        want_first = {"CODIGO": "p\u00e3o", "QTD": "1.50", "DATA": "20260105", "OK": "T"}
        want_blank = {"CODIGO": "", "DATA": "", "OK": "F"}
        if kind == "fp":
            want_first["NOTA"] = "uma nota"
            want_blank["NOTA"] = ""
        if kind == "vfp":
            want_first.update({"CNT": "-42", "PRECO": "12.3400",
                               "STAMP": "2026-01-05T01:02:03.000", "DBL": "0.1"})
            want_blank.update({"CNT": "0", "PRECO": "0.0000", "STAMP": "", "DBL": "0"})
        for name, want in want_first.items():
            check(f"{kind} record 1.{name}", first.get(name), want)
        for name, want in want_blank.items():
            check(f"{kind} blank record.{name}", blank.get(name), want)
        check(f"{kind} deleted record", deleted.get("CODIGO"), "apagado")
        check(f"{kind} blank number", float(blank.get("QTD") or 0), 0.0)


def header_area(path):
    with open(path, "rb") as f:
        head = f.read(32)
        return head, f.read(int.from_bytes(head[8:10], "little") - 32)


def copies_keep_layout(work):
    sources = []
    vfp = os.path.join(work, "V.dbf")
    t = dbf.Table(vfp, "codigo C(20); nota M; cnt I; preco Y; stamp T; dbl B; texto C(10)",
                  dbf_type="vfp", codepage="cp1251")
    t.open(mode=dbf.READ_WRITE)
    t.append(("b2", "\u043f\u0430\u043c\u044f\u0442\u044c " * 60, -42, 12.34,
              datetime.datetime(2026, 1, 5, 1, 2, 3), 0.1, "\u041f\u0440\u0438\u0432\u0435\u0442"))
    t.append(("a1", "\u0432\u0442\u043e\u0440\u043e\u0439", 7, 1.5,
              datetime.datetime(2025, 2, 3, 4, 5, 6), -2.5, "\u043c\u0438\u0440"))
    t.append(("c3", "apagado", 1, 0, None, 0, ""))
    t.append(("a0", "", 0, 0, None, 0, ""))
    dbf.delete(t[2])
    t.close()
    sources.append((vfp, "cp1251", ".fpt"))
    db3 = os.path.join(work, "D.dbf")
    t = dbf.Table(db3, "codigo C(20); qtd N(8,2); data D", dbf_type="db3", codepage="cp1250")
    t.open(mode=dbf.READ_WRITE)
    t.append(("\u017c\u00f3\u0142w", 1.5, datetime.date(2026, 1, 5)))
    t.append(("abc", -3, None))
    t.close()
    sources.append((db3, "cp1250", None))

    for source, codepage, memo_extension in sources:
        name = os.path.basename(source)
        want = [dict(r) for r in dbfread.DBF(source, encoding=codepage, load=True).records]
        copy = os.path.join(work, "COPY_" + name)
        ordered = os.path.join(work, "SORT_" + name)
        kestrel("copy", source, copy)
        kestrel("sort", source, ordered, "CODIGO")
        head, area = header_area(source)
        for target, rows in ((copy, want), (ordered, sorted(want, key=lambda r: r["CODIGO"]))):
            tag = os.path.basename(target)
            got_head, got_area = header_area(target)
            check(f"{tag} version byte", got_head[0], head[0])
            check(f"{tag} code-page mark", got_head[29], head[29])
            check(f"{tag} memo flag", got_head[28] & 2, head[28] & 2)
            check(f"{tag} descriptors and the area after them", got_area, area)
            if memo_extension:
                with open(source[:-4] + memo_extension, "rb") as a, \
                        open(target[:-4] + memo_extension, "rb") as b:
                    check(f"{tag} memo block size", b.read(8)[6:8], a.read(8)[6:8])
            got = [dict(r) for r in dbfread.DBF(target, encoding=codepage, load=True).records]
            check(f"{tag} records read by dbfread", got, rows)
            stray = [f for f in os.listdir(work) if f.startswith("~")]
            check(f"{tag} temporary files left", stray, [])


def main():
    global KESTREL
    test, KESTREL = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kestrel_interop_") as work:
        {"peers_read_engine": peers_read_engine, "engine_reads_peers": engine_reads_peers,
         "copies_keep_layout": copies_keep_layout}[test](work)
    for failure in FAILURES:
        print("FAIL", failure)
    print(f"{test}: {len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
