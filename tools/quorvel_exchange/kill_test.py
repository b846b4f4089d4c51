#!/usr/bin/env python3
"""Kill tests of quorvel-exchange: each scenario (an import, the four exports, a unification) is run
once to learn its kill points (calls of rename, unlink, truncate, fsync, fdatasync and positioned
writes, counted by kill_shim.c), then again from a fresh copy for every kill point with SIGKILL
right before that call, and then once more without the shim. After the kill the tables must open;
after the repeat no product and no count line may be lost or doubled, and no work file may be left.

usage: kill_test.py QUORVEL_EXCHANGE KESTREL KILL_SHIM_C [import|export|unify ...]
"""
import os
import shutil
import subprocess
import sys
import tempfile

EXCHANGE, KESTREL, SHIM_SOURCE = sys.argv[1:4]
SCENARIOS = sys.argv[4:] or ["import", "export", "unify"]
TODAY = "2026-12-07"
ENV = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
COUNT_FIELDS = ["CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"]
MAX_POINTS = 120  # kill points tried per scenario, spread evenly over the run


def run(*args, **kw):
    return subprocess.run(list(args), env=kw.pop("env", ENV), capture_output=True, **kw)


def checked(*args, **kw):
    result = run(*args, **kw)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stdout!r} {result.stderr!r}")
    return result.stdout


def records(table):
    """The table's records as sorted CSV lines (its opening is checked on the way)."""
    lines = checked(KESTREL, "dump", "--csv", table).decode("utf-8").splitlines()[1:]
    return sorted(lines)


def lines_of(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data == b"" or data.endswith(b"\r\n"), f"{path} ends mid-line"
    return [line for line in data.split(b"\r\n") if line]


def make_tree(root):
    for sub in ("app", "sdf", "csv", "dbf", "svq"):
        os.makedirs(os.path.join(root, sub))
    write_ini(root)


def copy_tree(template, root):
    shutil.copytree(template, root)
    write_ini(root)


def write_ini(root):
    with open(os.path.join(root, "app", "quorvel-pc.ini"), "w") as f:
        f.write("[DIR]\n" + "".join(f"{key}={root}/{sub}\n" for key, sub in
                                     (("TXT", "sdf"), ("CSV", "csv"), ("DBF", "dbf"),
                                      ("SVQ", "svq"))) + "[DO]\nUNI=Y\n")


def count_table(path, rows):
    checked(KESTREL, "create", "--flavour", "foxpro", path, *COUNT_FIELDS)
    checked(KESTREL, "append", path, input="".join(f"{c},{s},{n}\n" for c, s, n in rows).encode())


def exchange(root, command, env=ENV):
    return run(EXCHANGE, command, "--ini", os.path.join(root, "app", "quorvel-pc.ini"),
               "--today", TODAY, env=env)


# ---- scenarios: setup(root) fills a fresh tree; check(root, clean) judges it after the repeat ----

def setup_import(root):
    with open(os.path.join(root, "sdf", "PRODUTOS.txt"), "wb") as f:
        for i in range(400, 0, -1):
            f.write(f"{i:020d}{'SDF ' + str(i):40}\r\n".encode())
        f.write(b"short\r\n")
    with open(os.path.join(root, "csv", "PRODUTOS.csv"), "wb") as f:
        for i in range(300, 0, -1):
            f.write(f'"{i:05d}","PRODUTO {i}"\r\n'.encode())


def check_import(root, reference):
    assert records(os.path.join(root, "dbf", "PRODUTOS.DBF")) == reference["products"]
    dbf = sorted(os.listdir(os.path.join(root, "dbf")))
    assert dbf == ["PRODUTOS.DBF"], dbf
    assert os.listdir(os.path.join(root, "csv")) == ["PRODUTOS.bak"]
    assert os.listdir(os.path.join(root, "sdf")) == ["PRODUTOS.bak"]


def reference_import(root):
    return {"products": records(os.path.join(root, "dbf", "PRODUTOS.DBF"))}


def setup_export(root):
    count_table(os.path.join(root, "dbf", "CONTAGEM.DBF"),
                [(f"P{i:04d}", f"{i % 3:02d}", i * 7 % 1000) for i in range(300, 0, -1)])


def export_files(root):
    names = {}
    for sub in ("sdf", "csv", "dbf", "svq"):
        for name in os.listdir(os.path.join(root, sub)):
            if name.startswith(("IE", "IN")):
                names.setdefault(sub, []).append(os.path.join(root, sub, name))
    return names


def reference_export(root):
    files = export_files(root)
    return {"counts": records(os.path.join(root, "dbf", "CONTAGEM.DBF")),
            "text": {sub: sorted(lines_of(files[sub][0])) for sub in ("sdf", "csv", "svq")},
            "dbf": records(files["dbf"][0])}


def check_export(root, reference):
    # The count table survives whole; every export file is complete, and the count ledger lets the
    # repeat write only what the killed run had not: each format has exactly one file, and the
    # unification then holds each count once.
    assert records(os.path.join(root, "dbf", "CONTAGEM.DBF")) == reference["counts"]
    files = export_files(root)
    for sub in ("sdf", "csv", "svq"):
        assert len(files[sub]) == 1, files
        for path in files[sub]:
            # The SAVE Quadrant export leaves the table sorted, so a repeat may write in another
            # order: the lines are compared as a multiset.
            assert sorted(lines_of(path)) == reference["text"][sub], path
    for path in files["dbf"]:
        if not path.endswith("CONTAGEM.DBF"):
            assert records(path) == reference["dbf"], path
    copies = {sub: len(files[sub]) for sub in files}
    checked(EXCHANGE, "unify", "--ini", os.path.join(root, "app", "quorvel-pc.ini"), "--today", TODAY)
    for sub, name in (("sdf", "IE120700.TXT"), ("csv", "IE120700.CSV"), ("svq", "IN000000.6L6")):
        assert (sorted(lines_of(os.path.join(root, sub, name))) ==
                sorted(reference["text"][sub] * copies[sub])), sub
    assert_no_work_files(root)


def setup_unify(root):
    for n in range(1, 9):
        for sub, name in (("sdf", f"IE1207{n:02d}.TXT"), ("csv", f"IE1207{n:02d}.CSV"),
                          ("svq", f"IN{n:03d}000.6L6")):
            with open(os.path.join(root, sub, name), "wb") as f:
                f.write(b"".join(f"{sub} {n} line {i}\r\n".encode() for i in range(50)))
    for n in range(1, 4):
        count_table(os.path.join(root, "dbf", f"IE1207{n:02d}.DBF"),
                    [(f"P{n}{i:03d}", "01", i) for i in range(40)])


def reference_unify(root):
    return {sub: open(os.path.join(root, sub, name), "rb").read()
            for sub, name in (("sdf", "IE120700.TXT"), ("csv", "IE120700.CSV"),
                              ("svq", "IN000000.6L6"))} | {
        "dbf": records(os.path.join(root, "dbf", "IE120700.DBF"))}


def check_unify(root, reference):
    for sub, name in (("sdf", "IE120700.TXT"), ("csv", "IE120700.CSV"), ("svq", "IN000000.6L6")):
        assert open(os.path.join(root, sub, name), "rb").read() == reference[sub], sub
        assert os.listdir(os.path.join(root, sub)) == [name], os.listdir(os.path.join(root, sub))
    assert records(os.path.join(root, "dbf", "IE120700.DBF")) == reference["dbf"]
    assert sorted(os.listdir(os.path.join(root, "dbf"))) == ["IE120700.DBF"]
    assert_no_work_files(root)


def assert_no_work_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            assert not name.upper().startswith(("TEMP.", "TEMPSORT.")), os.path.join(folder, name)


def tables_open(root):
    for folder, _, names in os.walk(root):
        for name in names:
            # Work files (TEMPSORT.DBF, TEMP.DBF) and the engine's temporaries ("~" names) may be
            # cut short; they are written over or removed later.
            if name.upper().endswith(".DBF") and not name.upper().startswith(("TEMP", "~")):
                checked(KESTREL, "info", os.path.join(folder, name))


def main():
    work = tempfile.mkdtemp(prefix="quorvel_kill_")
    try:
        shim = os.path.join(work, "kill_shim.so")
        subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", shim, SHIM_SOURCE, "-ldl"],
                       check=True)
        total = 0
        for scenario in SCENARIOS:
            setup, reference_of, check = (globals()[f"{kind}_{scenario}"]
                                          for kind in ("setup", "reference", "check"))
            command = "import" if scenario == "import" else scenario
            template = os.path.join(work, "template")
            make_tree(template)
            setup(template)
            root = os.path.join(work, "run")
            copy_tree(template, root)
            counter = os.path.join(work, "count")
            env = dict(ENV, LD_PRELOAD=shim, KILL_COUNT=counter)
            result = exchange(root, command, env)
            assert result.returncode == 0, result
            points = int(open(counter).read())
            reference = reference_of(root)
            shutil.rmtree(root)

            step = -(-points // MAX_POINTS)
            tried = 0
            for at in sorted(set(range(1, points + 1, step)) | {points}):
                copy_tree(template, root)
                killed = exchange(root, command, dict(ENV, LD_PRELOAD=shim, KILL_AT=str(at)))
                assert killed.returncode in (-9, 0), (at, killed)
                try:
                    tables_open(root)
                    again = exchange(root, command)
                    # 1: the killed run had exported everything, and the repeat says so.
                    assert again.returncode in ((0, 1) if scenario == "export" else (0,)), again
                    check(root, reference)
                except AssertionError as e:
                    raise AssertionError(f"{scenario}: kill point {at} of {points}: {e}") from e
                shutil.rmtree(root)
                tried += 1
            shutil.rmtree(template)
            print(f"{scenario}: {tried} kill points of {points} tried")
            total += tried
        print(f"kill points tried: {total}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
