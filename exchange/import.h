// The two halves of the product import (exchange.h's ImportProducts runs both): fixed-width
// PRODUTOS.txt of the SDF folder and comma-separated PRODUTOS.csv of the CSV folder, each filling
// folder + table from scratch, sorting it by sort_key and moving its file aside as ".bak".
//
// Lines are converted into the table's fields by their type letters (conversions.h). A line that
// is too short (fixed width) or has too few values (comma-separated) is skipped; a line whose
// record fails to store is reported with the engine's message; either way the import goes on, and
// the summary says how many lines were passed over and which. The file is read in bounded memory
// (line_reader.h) and the sorted table replaces the filled one atomically (output_file.h).
#pragma once

#include <string>

#include "exchange/exchange.h"

namespace qpc {

void ImportProductsSdf(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table);
void ImportProductsCsv(ExchangeContext& context, const std::string& folder,
                       const std::string& sort_key, const std::string& table);

// The summary line of the passed-over lines ("   3 linhas ignoradas: 4, 17, 18", at most ten
// numbers); empty when there were none.
std::string SkippedLinesLine(int64_t count, const std::vector<int64_t>& first_numbers);

}  // namespace qpc
