#!/usr/bin/python3
"""Independent DBF readers and writers as judges of the kestrel engine.

peers_read_engine: tables that kestrel creates and fills, in each flavour and with every field
type the peers understand, must read the same in python3-dbf and dbfread.
engine_reads_peers: tables python3-dbf writes (dBase III, FoxPro, Visual FoxPro) in several code
pages, and tables with a .cpg file, two fields of one name or a missing memo file, must dump value
for value as dbfread reads them in their code page.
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


def python_dbf_table(path, kind, codepage, text):
    field_list = "codigo C(20); qtd N(8,2); data D; ok L"
    row = (text, 1.5, datetime.date(2026, 1, 5), True)
    if kind == "fp":
        # python3-dbf writes FoxPro tables without a memo field with a version byte of 0.
        field_list += "; nota M"
        row += (text + " nota\nsegunda linha",)
    if kind == "vfp":
        field_list += "; cnt I; preco Y; stamp T; dbl B"
        row += (-42, 12.34, datetime.datetime(2026, 1, 5, 1, 2, 3), 0.1)
    table = dbf.Table(path, field_list, dbf_type=kind, codepage=codepage)
    table.open(mode=dbf.READ_WRITE)
    table.append(row)
    table.append()  # a blank record
    table.append(("apagado",))
    dbf.delete(table[2])
    table.close()


def patch_record(path, recno, offset, data):
    """Writes bytes into a record (offset 0 is the deletion flag)."""
    with open(path, "r+b") as f:
        head = f.read(12)
        header_length = int.from_bytes(head[8:10], "little")
        record_length = int.from_bytes(head[10:12], "little")
        f.seek(header_length + (recno - 1) * record_length + offset)
        f.write(data)


def utf8_table(path):
    """A dBase III table with UTF-8 text and no code-page mark: its .cpg file names the encoding."""
    fields = [(b"NOME", b"C", 12, 0), (b"QTD", b"N", 5, 0)]
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(f[2] for f in fields)
    rows = [("\u0436\u0443\u043a", "7"), ("caf\u00e9", "")]
    out = bytearray([3, 126, 1, 5]) + len(rows).to_bytes(4, "little")
    out += header_length.to_bytes(2, "little") + record_length.to_bytes(2, "little") + bytes(20)
    for name, kind, length, decimals in fields:
        out += name.ljust(11, b"\0") + kind + bytes(4) + bytes([length, decimals]) + bytes(14)
    out += b"\r"
    for text, qtd in rows:
        out += b" " + text.encode("utf-8").ljust(12) + qtd.encode().rjust(5)
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)
    with open(path[:-4] + ".cpg", "w") as f:
        f.write("UTF-8\n")


def peer_value(value):
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%S.") + f"{value.microsecond // 1000:03d}"
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (int, float)) or type(value).__name__ == "Decimal":
        return float(value)
    return normal(value)


def ours_value(value):
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (int, float)):
        return float(value)
    return normal(value)


def kind_has_no_memo(path):
    """python3-dbf leaves a Visual FoxPro table without memo fields without a memo file."""
    return not any(os.path.exists(path[:-4] + e) for e in (".fpt", ".FPT", ".dbt", ".DBT"))


def compare_with_dbfread(what, path, encoding, kestrel_args=(), dbfread_args=None):
    """Every value of every record as dbfread reads it in the table's code page."""
    dump = json.loads(kestrel("dump", "--json", *kestrel_args, path))
    peer = dbfread.DBF(path, encoding=encoding, load=True, recfactory=list,
                       **(dbfread_args or {"ignore_missing_memofile": kind_has_no_memo(path)}))
    peer_fields = [f for f in peer.fields if f.type != "0"]
    check(f"{what} field names", [f["name"] for f in dump["fields"]],
          [f.name for f in peer_fields])
    peer_records = peer.records + peer.deleted
    ours = sorted(dump["records"], key=lambda r: r["deleted"])
    check(f"{what} record count", len(ours), len(peer_records))
    for number, (mine, theirs) in enumerate(zip(ours, peer_records), 1):
        keys = [f.get("key", f["name"]) for f in dump["fields"]]
        theirs = [v for (name, v), f in zip(theirs, peer.fields) if f.type != "0"]
        for key, value in zip(keys, theirs):
            check(f"{what} record {number}.{key}", ours_value(mine["values"][key]),
                  peer_value(value))


def engine_reads_peers(work):
    # kind, version, python3-dbf code page, dbfread encoding, mark, text in that code page
    cases = [
        ("db3", 3, "cp1252", "cp1252", 0x03, "p\u00e3o"),
        ("db3", 3, "cp1250", "cp1250", 0xC8, "\u017elu\u0165ou\u010dk\u00fd"),
        ("fp", 0xF5, "cp850", "cp850", 0x02, "a\u00e7\u00facar"),
        ("vfp", 0x30, "cp1251", "cp1251", 0xC9, "\u041c\u043e\u0441\u043a\u0432\u0430"),
    ]
    for kind, version, codepage, encoding, mark, text in cases:
        what = f"{kind} {codepage}"
        path = os.path.join(work, f"P_{kind}_{codepage}.dbf")
        python_dbf_table(path, kind, codepage, text)
        with open(path, "rb") as f:
            check(f"{what} mark", f.read(32)[29], mark)
        # An uninitialised logical of the blank record reads as null, as dbfread reads it.
        patch_record(path, 2, 1 + 20 + 8 + 8, b"?")
        compare_with_dbfread(what, path, encoding)
        dump = json.loads(kestrel("dump", "--json", path))
        check(f"{what} version", dump["version"], version)
        check(f"{what} deleted marks", [r["deleted"] for r in dump["records"]],
              [False, False, True])
        check(f"{what} text", dump["records"][0]["values"]["CODIGO"], text)

    # Two fields of one name: both values, the second under its own key.
    path = os.path.join(work, "DUP.dbf")
    python_dbf_table(path, "db3", "cp1252", "um")
    with open(path, "r+b") as f:
        f.seek(32 + 32)
        f.write(b"CODIGO\0\0\0\0\0")
    compare_with_dbfread("duplicate names", path, "cp1252")
    dump = json.loads(kestrel("dump", "--json", path))
    check("duplicate keys", [f.get("key") for f in dump["fields"]][:2], [None, "CODIGO_2"])

    # UTF-8 text named by a .cpg file.
    path = os.path.join(work, "UTF8.dbf")
    utf8_table(path)
    compare_with_dbfread("utf-8 .cpg", path, "utf-8")

    # A FoxPro table whose memo file is gone reads with --ignore-missing-memo, memos null.
    path = os.path.join(work, "NOMEMO.dbf")
    python_dbf_table(path, "fp", "cp1252", "sem memo")
    os.remove(path[:-4] + ".fpt")
    run = subprocess.run([KESTREL, "dump", "--json", path], capture_output=True)
    check("missing memo status", run.returncode, 2)
    compare_with_dbfread("missing memo", path, "cp1252", ["--ignore-missing-memo"],
                         {"ignore_missing_memofile": True})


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
