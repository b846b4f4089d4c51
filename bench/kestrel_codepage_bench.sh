#!/usr/bin/env bash
# The cost of a double-byte code page when reading: `kestrel dump --json` of a GBK table (code
# page 936, every value decoded whole through iconv) against a Windows-1252 table of the same
# shape, records and bytes per value (decoded through a byte table). Goal: at most 1.3 times.
# usage: kestrel_codepage_bench.sh [KESTREL-BINARY] [RECORDS]   (default 1000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
records=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$here/timing.sh"

# One table per code page; each name holds 8 two-byte characters in GBK and 16 one-byte ones in
# Windows-1252 (half of them accented), so both tables hold the same bytes per value.
make_table() {
  local code_page=$1 word=$2 table="$work/$3.dbf"
  "$kestrel" create --codepage "$code_page" "$table" "CODIGO;C;10;0" "NOME;C;40;0" \
    "GRUPO;C;20;0" "QTD;N;8;2" >/dev/null
  awk -v n="$records" -v w="$word" 'BEGIN {
    for (i = 0; i < n; i++) printf "P%07d,%s %d,%s,%d.%02d\n", i, w w, i, w, i % 1000, i % 100 }' |
    "$kestrel" append "$table"
}
make_table 936 "中文商品名称测试" gbk
make_table 1252 "ÁçãoÉéõüÁçãoÉéõü" cp1252

gbk=$(best_of 5 "$kestrel" dump --json "$work/gbk.dbf")
latin=$(best_of 5 "$kestrel" dump --json "$work/cp1252.dbf")
echo "Tables of $records records (C10, C40, C20, N8.2)"
echo "  dump --json  cp1252 table   ${latin}s"
echo "               GBK table      ${gbk}s   ratio $(ratio "$gbk" "$latin") (goal: at most 1.3)"
