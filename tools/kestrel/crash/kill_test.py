#!/usr/bin/python3
"""Real processes killed with SIGKILL while kestrel copies, sorts, zaps, appends and edits.

Every point where a crash changes what stays on the disk (each positioned write, rename, unlink,
truncate and sync, counted by the preloaded kill shim) is tried in turn for copy, convert, sort and zap,
with and without memo files: afterwards the target is absent, the earlier target, or the complete new table, and the
zapped table is as it was or empty. A packed table is as it was or packed, memos included,
never missing. delete and update change records in place, so every record is as it was or as
changed, with its own memo, also where an update writes the records of several pages in several
writes. Appends (which sync nothing) are killed at random moments instead. Every table left
behind must read, in kestrel and in dbfread, with each record's memo the one written for it, and
its header count must match its records once it was opened for writing.

Usage: kill_test.py PATH_TO_KESTREL PATH_TO_KILL_SHIM
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbfread

KESTREL = None
SHIM = None
FAILURES = []


def check(what, ok, detail=""):
    if not ok:
        FAILURES.append(f"{what} {detail}".rstrip())


def env_for(kill_at=None, report=None):
    env = dict(os.environ)
    env["LD_PRELOAD"] = SHIM
    # The sanitizer runtime of a sanitizer build must not insist on coming first.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0"
    if kill_at:
        env["KILL_AT"] = str(kill_at)
    if report:
        env["KILL_COUNT"] = report
    return env


def kestrel(*args, stdin=b"", env=None):
    return subprocess.run([KESTREL, *args], input=stdin, capture_output=True, env=env)


def memo_of(codigo):
    return (codigo + ":") * (1 + sum(map(ord, codigo)) % 40)


def rows_csv(first, count, memo):
    lines = []
    for i in range(first, first + count):
        codigo = f"P{i:05d}"
        line = f"{codigo},L{i % 7},{i % 1000}"
        if memo:
            line += "," + memo_of(codigo)
        lines.append(line)
    return ("\n".join(lines) + "\n").encode()


def make_table(path, first, count, memo, flavour="foxpro"):
    fields = ["CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"]
    if memo:
        fields.append("NOTA;M;10;0")
    run = kestrel("create", "--flavour", flavour, path, *fields)
    assert run.returncode == 0, run.stderr
    run = kestrel("append", path, stdin=rows_csv(first, count, memo))
    assert run.returncode == 0, run.stderr


def state(path):
    """The table as kestrel reads it (records with their values), "absent", or the error."""
    # Read through kestrel even when the file is missing: opening a table puts back what a killed
    # replacement moved aside.
    run = kestrel("dump", "--json", path)
    if run.returncode != 0 and b"could not be found" in run.stderr:
        return "absent"
    if run.returncode != 0:
        return "error: " + run.stderr.decode(errors="replace")
    dump = json.loads(run.stdout)
    return json.dumps([(r["deleted"], r["values"]) for r in dump["records"]], sort_keys=True)


def check_readable(tag, path, memo):
    """Every record's memo is its own; dbfread sees what kestrel sees once the table was opened
    for writing (which brings a header count left behind by a kill up to date)."""
    if not os.path.exists(path):
        return
    run = kestrel("dump", "--json", path)
    check(f"{tag}: kestrel reads the table", run.returncode == 0, run.stderr.decode(errors="replace"))
    if run.returncode != 0:
        return
    records = json.loads(run.stdout)["records"]
    if memo:
        wrong = [r["values"]["CODIGO"] for r in records
                 if r["values"]["NOTA"] != memo_of(r["values"]["CODIGO"])]
        check(f"{tag}: records point at their own memos", not wrong, str(wrong[:3]))
    kestrel("append", path)  # an open for writing, nothing appended
    peer = dbfread.DBF(path, load=True)
    # dbfread keeps the records marked deleted apart; kestrel lists them with the others.
    seen = len(peer.records) + len(peer.deleted)
    check(f"{tag}: dbfread reads every record", seen == len(records), f"{seen} != {len(records)}")


def files_of(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def restore(folder, files):
    shutil.rmtree(folder)
    os.makedirs(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def kill_points(tag, folder, args, checked, allowed_absent, memo):
    """Runs args killed before each counted call in turn; checked must then be in an allowed
    state."""
    start = files_of(folder)
    old = state(checked)
    report = os.path.join(os.path.dirname(folder), "count")
    run = kestrel(*args, env=env_for(report=report))
    check(f"{tag}: runs under the shim", run.returncode == 0, run.stderr.decode(errors="replace"))
    new = state(checked)
    points = int(open(report).read())
    check(f"{tag}: has kill points", points > 0)
    for k in range(1, points + 1):
        restore(folder, start)
        run = kestrel(*args, env=env_for(kill_at=k))
        check(f"{tag} kill {k}: died", run.returncode == -signal.SIGKILL, str(run.returncode))
        got = state(checked)
        allowed = [old, new] + (["absent"] if allowed_absent else [])
        check(f"{tag} kill {k}/{points}: old, new or absent", got in allowed, got[:200])
        check_readable(f"{tag} kill {k}", checked, memo)
    restore(folder, start)
    return points


def record_kill_points(tag, folder, args, checked, memo):
    """Like kill_points for the commands that change records in place: after each kill every
    record is its old or its new version."""
    start = files_of(folder)
    old = json.loads(state(checked))
    report = os.path.join(os.path.dirname(folder), "count")
    run = kestrel(*args, env=env_for(report=report))
    check(f"{tag}: runs under the shim", run.returncode == 0, run.stderr.decode(errors="replace"))
    new = json.loads(state(checked))
    points = int(open(report).read())
    check(f"{tag}: has kill points", points > 0)
    check(f"{tag}: changes something", old != new)
    for k in range(1, points + 1):
        restore(folder, start)
        run = kestrel(*args, env=env_for(kill_at=k))
        check(f"{tag} kill {k}: died", run.returncode == -signal.SIGKILL, str(run.returncode))
        got = state(checked)
        if got.startswith("error") or got == "absent":
            check(f"{tag} kill {k}/{points}: readable", False, got[:200])
            continue
        got = json.loads(got)
        mixed = [i + 1 for i, r in enumerate(got) if i >= len(old) or r not in (old[i], new[i])]
        check(f"{tag} kill {k}/{points}: every record old or new",
              len(got) == len(old) and not mixed, str(mixed[:5]))
        check_readable(f"{tag} kill {k}", checked, memo)
    restore(folder, start)
    return points


def random_kills(tag, folder, table, memo, tries):
    """Appends many records and kills the process after a random delay."""
    start = files_of(folder)
    rows = rows_csv(100000, 4000, memo)
    started = time.monotonic()
    full = subprocess.run([KESTREL, "append", table], input=rows, capture_output=True)
    check(f"{tag}: append runs", full.returncode == 0, full.stderr.decode(errors="replace"))
    duration = time.monotonic() - started
    killed = 0
    for _ in range(tries):
        restore(folder, start)
        process = subprocess.Popen([KESTREL, "append", table], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.stdin.write(rows)
        process.stdin.close()
        time.sleep(random.uniform(0, duration))
        process.send_signal(signal.SIGKILL)
        killed += process.wait() == -signal.SIGKILL
        check_readable(f"{tag} random kill", table, memo)
    restore(folder, start)
    return killed


def main():
    global KESTREL, SHIM
    KESTREL, SHIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    random.seed(9)
    summary = []
    with tempfile.TemporaryDirectory(prefix="kestrel_kill_") as work:
        folder = os.path.join(work, "t")
        for memo in (False, True):
            for flavour in ("foxpro", "dbase4"):
                if flavour == "dbase4" and not memo:
                    continue
                tag = f"{flavour}{' with memo' if memo else ''}"
                os.makedirs(folder)
                source = os.path.join(folder, "CONTAGEM.DBF")
                target = os.path.join(folder, "COPIA.DBF")
                make_table(source, 1, 25, memo, flavour)
                make_table(target, 900, 4, memo, flavour)
                n = kill_points(f"copy {tag}", folder, ["copy", source, target], target, True,
                                memo)
                n += kill_points(f"convert {tag}", folder,
                                 ["convert", source, target, "--codepage", "850"], target, True,
                                 memo)
                n += kill_points(f"sort {tag}", folder, ["sort", source, target, "LOJA+CODIGO"],
                                 target, True, memo)
                n += kill_points(f"zap {tag}", folder, ["zap", source], source, False, memo)
                update = ["update", source, "--where", "ESTOQUE > 5", "--set", "ESTOQUE=ESTOQUE+1"]
                if memo:
                    update += ["--set", "NOTA=NOTA+CODIGO"]
                n += record_kill_points(f"update {tag}", folder, update, source, False)
                n += record_kill_points(f"delete {tag}", folder,
                                        ["delete", source, "--where", "MOD(ESTOQUE, 3) = 0"], source,
                                        memo)
                if not memo:
                    # Records over several pages of the file go out in several writes, each
                    # ending before a record that a page boundary cuts in two.
                    pages = os.path.join(folder, "PAGINAS.DBF")
                    make_table(pages, 1, 400, memo, flavour)
                    n += record_kill_points(f"update across pages {tag}", folder,
                                            ["update", pages, "--where", "RECNO() <> 150",
                                             "--set", "ESTOQUE=ESTOQUE+1000"], pages, memo)
                    os.remove(pages)
                kestrel("delete", source, "--where", "MOD(ESTOQUE, 3) = 0")
                n += kill_points(f"pack {tag}", folder, ["pack", source], source, False, memo)
                killed = random_kills(f"append {tag}", folder, source, memo, 12)
                summary.append(f"{tag}: {n} kill points, {killed} random kills of append")
                shutil.rmtree(folder)
    for line in summary:
        print(line)
    for failure in FAILURES:
        print("FAIL", failure)
    print(f"kill test: {len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
