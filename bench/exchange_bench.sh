#!/usr/bin/env bash
# The data exchange (quorvel-exchange) against peers doing comparable work, side by side in one
# run, each the best wall time of several runs, with the ratios and their goals:
#   - importing a PRODUTOS.csv (and a PRODUTOS.txt) of N lines into PRODUTOS.DBF, sort by CODIGO
#     included, against ogr2ogr -f "ESRI Shapefile" converting the same CSV to a DBF unsorted;
#     goal: at most 1;
#   - exporting a CONTAGEM.DBF of N records to SDF and to CSV, against `kestrel dump --csv` of
#     that table into a file; goal: at most 2;
#   - unifying a day of 200 SDF part files of 5,000 lines, against cat of those files into one;
#     goal: at most 3 (both sides first hard-link the part files into place, as the unification
#     consumes them);
#   - the SAVE Quadrant export of N counts, against `kestrel sort` of that table by "LOJA+CODIGO";
#     goal: at most 1.5 (both sides first copy the unsorted table into place).
# Peak memory is shown for each, to see that no step holds a whole file or table.
# The exchange syncs every file it completes to the disk (the peers do not); on a slow disk that
# wait dominates its wall time. The files therefore live in /dev/shm when there is one, where a
# sync costs nothing and the ratios compare the work itself; BENCH_DIR=FOLDER chooses another
# place (a folder on the disk shows what the syncs cost there).
# usage: exchange_bench.sh [KESTREL-BINARY] [RECORDS]   (default 1000000; quorvel-exchange beside it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
records=${2:-1000000}
exchange=$(dirname "$kestrel")/quorvel-exchange
place=${BENCH_DIR:-}
[ -z "$place" ] && [ -d /dev/shm ] && place=/dev/shm
work=$(mktemp -d ${place:+-p "$place"})
trap 'rm -rf "$work"' EXIT

# best_of RUNS CMD...: "wall-seconds peak-kilobytes" of the fastest of RUNS runs of CMD.
best_of() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
wall = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    wall = elapsed if wall is None else min(wall, elapsed)
print(f"{wall:.6f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

# report TITLE GOAL OURS-LINE PEER-NAME PEER-LINE
report() {
  read -r ours_s ours_kb <<<"$3"
  read -r peer_s peer_kb <<<"$5"
  awk -v t="$1" -v goal="$2" -v os="$ours_s" -v ok="$ours_kb" -v p="$4" -v ps="$peer_s" \
    -v pk="$peer_kb" 'BEGIN {
    printf "%s\n  quorvel-exchange %8.3f s  %7.1f MB peak\n", t, os, ok / 1024
    printf "  %-16s %8.3f s  %7.1f MB peak\n", p, ps, pk / 1024
    printf "  ratio: %.2f (goal <= %s)\n", os / ps, goal
  }'
}

root=$work/tree
mkdir -p "$root"/{app,sdf,csv,dbf,svq,parts,ogr}
ini=$root/app/quorvel-pc.ini
write_ini() {  # write_ini USE-TXT USE-CSV USE-DBF USE-SVQ ("N" switches a format off)
  {
    printf '[DIR]\nTXT=%s\nCSV=%s\nDBF=%s\nSVQ=%s\n[DO]\n' "$root/sdf" "$root/csv" "$root/dbf" "$root/svq"
    [ "$1" = N ] && echo "TXT=N"; [ "$2" = N ] && echo "CSV=N"
    [ "$3" = N ] && echo "DBF=N"; [ "$4" = N ] && echo "SVQ=N"
    true
  } >"$ini"
}
write_ini Y Y Y Y

python3 - "$root" "$records" <<'PY'
import sys
root, n = sys.argv[1], int(sys.argv[2])
with open(f"{root}/PRODUTOS.csv", "w", newline="") as csv, open(f"{root}/PRODUTOS.txt", "w", newline="") as sdf:
    for i in range(n):
        code = f"{(i * 7919) % 1000003:013d}"
        description = f"PRODUTO {i} TIPO {i % 97}"
        csv.write(f'"{code}","{description}"\r\n')
        sdf.write(f"{code:20}{description:40}\r\n")
PY

# Import: the file is moved aside after each run, so each run starts from a fresh hard link.
import_script() {  # import_script EXTENSION FOLDER: a script that imports PRODUTOS.EXTENSION once
  printf '#!/bin/sh\nrm -f %s/*\nln -f %s %s/PRODUTOS.%s\nexec %s import --ini %s >/dev/null\n' \
    "$2" "$root/PRODUTOS.$1" "$2" "$1" "$exchange" "$ini" >"$work/import_$1.sh"
}
import_script csv "$root/csv"
import_script txt "$root/sdf"
ogr=$(best_of 3 sh -c "rm -rf '$root/ogr'; exec ogr2ogr -f 'ESRI Shapefile' -oo HEADERS=NO '$root/ogr' '$root/PRODUTOS.csv'")
ours=$(best_of 3 sh "$work/import_csv.sh")
report "import of $records CSV lines, sorted by CODIGO" 1 "$ours" "ogr2ogr" "$ogr"
rm -f "$root/csv"/*
ours=$(best_of 3 sh "$work/import_txt.sh")
report "import of $records SDF lines, sorted by CODIGO" 1 "$ours" "ogr2ogr (CSV)" "$ogr"
rm -f "$root/sdf"/*

# Text exports: the dated names advance, so every run first clears the repository.
python3 "$here/make_count_table.py" "$root/CONTAGEM.DBF" "$records"
cp "$root/CONTAGEM.DBF" "$root/dbf/CONTAGEM.DBF"
dump=$(best_of 3 sh -c "exec '$kestrel' dump --csv '$root/dbf/CONTAGEM.DBF' >'$root/dump.csv'")
for format in sdf csv; do
  ours=$(best_of 3 sh -c "rm -f '$root/$format'/*; exec '$exchange' export --ini '$ini' --formats $format")
  report "export of $records counts to $format" 2 "$ours" "kestrel dump" "$dump"
done

# SAVE Quadrant: the export sorts the table in place, so both sides start from the unsorted copy.
sort=$(best_of 3 sh -c "cp '$root/CONTAGEM.DBF' '$root/dbf/CONTAGEM.DBF'; exec '$kestrel' sort '$root/dbf/CONTAGEM.DBF' '$root/SORTED.DBF' 'LOJA+CODIGO'")
ours=$(best_of 3 sh -c "cp '$root/CONTAGEM.DBF' '$root/dbf/CONTAGEM.DBF'; rm -f '$root/svq'/*; exec '$exchange' export --ini '$ini' --formats save")
report "SAVE Quadrant export of $records counts" 1.5 "$ours" "kestrel sort" "$sort"

# Unification of 200 SDF part files of 5,000 lines each.
python3 - "$root/parts" <<'PY'
import sys
for n in range(1, 201):
    number = f"{n % 100:02d}" if n < 100 else f"{n:03d}"
    with open(f"{sys.argv[1]}/IE1207{number}.TXT", "w", newline="") as f:
        for i in range(5000):
            f.write(f"{'P' + str(n * 5000 + i):20}{n % 7:<4}{i % 1000:06d}\r\n")
PY
write_ini Y N N N
cat_s=$(best_of 3 sh -c "rm -f '$root/sdf'/*; cp -l '$root/parts'/* '$root/sdf'/; exec cat '$root/sdf'/IE1207*.TXT >'$root/cat.txt'")
ours=$(best_of 3 sh -c "rm -f '$root/sdf'/*; cp -l '$root/parts'/* '$root/sdf'/; exec '$exchange' unify --ini '$ini' --today 2026-12-07 >/dev/null")
report "unification of 200 SDF files of 5,000 lines" 3 "$ours" "cat" "$cat_s"
