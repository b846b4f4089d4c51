// The two halves of the product import (exchange.h's ImportProducts runs both): fixed-width
// PRODUTOS.txt of the SDF folder and comma-separated PRODUTOS.csv of the CSV folder, each filling
// folder + table from scratch, sorting it by sort_key and moving its file aside as ".bak".
//
// Lines are converted into the table's fields by their type letters (conversions.h). A line that
// is too short (fixed width) or has too few values (comma-separated) is skipped; a line whose
// record fails to store is reported with the engine's message; either way the import goes on, and
// the summary says how many lines were passed over, which, and why (the first ten each with its
// reason). A text cut to its field's length is named, since two codes cut alike become one. A
// UTF-8 file (byte-order mark, or valid UTF-8 with bytes above 0x7F) is converted into the table's
// Windows-1252; a line holding a character Windows-1252 lacks is skipped with that character.
// When both files exist the comma-separated one replaces what the fixed-width one imported, and
// its log says so. The file is read in bounded memory
// (line_reader.h) and the sorted table replaces the filled one atomically (output_file.h).
#pragma once

#include <string>

#include "exchange/exchange.h"

namespace qpc {

// Each false when its file does not exist (nothing done). replaced: the file name of an import
// this one replaces, for the log ("" for none).
bool ImportProductsSdf(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table);
bool ImportProductsCsv(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table,
                       const std::string& replaced = "");

// The summary line of the passed-over lines ("   3 linhas ignoradas: 4, 17, 18", at most ten
// numbers); empty when there were none.
std::string SkippedLinesLine(int64_t count, const std::vector<int64_t>& first_numbers);

}  // namespace qpc
