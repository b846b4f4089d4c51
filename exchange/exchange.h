#pragma once
// The data exchange as its callers see it: product import into the product table, the count
// exports to the four repository formats, and the same-day unification. Each operation writes its
// own lines to the log and returns nothing a caller reads; an engine error that the operation does
// not handle itself leaves it as an exception.
//
// Every operation works through the cursors it is given (never a global one) and leaves them
// closed. Today's date comes from platform::CurrentClock(), the separators from the platform's
// regional settings. Called on one thread at a time.

#include <string>

#include "settings/log.h"
#include "settings/settings_values.h"

namespace kestrel {
class TKestrelDataSet;
}

namespace qpc {

// What the exchange works with: data_set serves the table work (the main window's
// KestrelDataSet1), part_data_set the unification's part tables (the main window's DBF).
struct ExchangeContext {
    kestrel::TKestrelDataSet& data_set;
    kestrel::TKestrelDataSet& part_data_set;
    const SettingsValues& settings;
    Log& log;
};

// Product import: PRODUTOS.txt (fixed width) and then PRODUTOS.csv of the SDF and CSV folders
// into folder + table, sorted by sort_key.
void ImportProducts(ExchangeContext& context, const std::string& folder,
                    const std::string& sort_key, const std::string& table);

// folder + table afterwards exists with the application folder's template structure and no
// records.
void PrepareEmptyTable(ExchangeContext& context, const std::string& folder,
                       const std::string& table);

// Count exports of folder + table; prefix is "IE" for the dated file names.
void ExportCountsSdf(ExchangeContext& context, const std::string& folder,
                     const std::string& prefix, const std::string& table);
void ExportCountsCsv(ExchangeContext& context, const std::string& folder,
                     const std::string& prefix, const std::string& table);
void ExportCountsDbf(ExchangeContext& context, const std::string& folder,
                     const std::string& prefix, const std::string& table);
void ExportCountsSave(ExchangeContext& context, const std::string& folder,
                      const std::string& table);

// Merges the day's numbered export files of every format in use into the day's file 00.
void UnifyDayFiles(ExchangeContext& context);

}  // namespace qpc
