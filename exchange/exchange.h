#pragma once
// The data exchange as its callers see it: product import into the product table, the count
// exports to the four repository formats, and the same-day unification. Each operation writes its
// own lines to the log; the exports also return what they did (ExportOutcome), which the count
// ledger records and the tools' exit status follows. An engine error that the operation does not
// handle itself leaves it as an exception.
//
// Every operation works through the cursors it is given (never a global one) and leaves them
// closed. Today's date comes from platform::CurrentClock(), the separators from the platform's
// regional settings. Called on one thread at a time.

#include <cstdint>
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

// What one export did: ok with the file now in place (renamed and its folder synced) and the
// records written, or why it wrote nothing.
struct ExportOutcome {
    bool ok = false;
    std::string file;
    std::int64_t records = 0;
    std::string failure;
};

// Count exports of folder + table; prefix is "IE" for the dated file names.
ExportOutcome ExportCountsSdf(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table);
ExportOutcome ExportCountsCsv(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table);
ExportOutcome ExportCountsDbf(ExchangeContext& context, const std::string& folder,
                              const std::string& prefix, const std::string& table);
ExportOutcome ExportCountsSave(ExchangeContext& context, const std::string& folder,
                               const std::string& table);

// The operations as the HotSync handler and the count ledger's exports call them, so that tests
// can record or fail them.
class ExchangeOperations {
  public:
    virtual ~ExchangeOperations() = default;
    virtual void ImportProducts(const std::string& folder, const std::string& sort_key,
                                const std::string& table) = 0;
    virtual void PrepareEmptyTable(const std::string& folder, const std::string& table) = 0;
    virtual ExportOutcome ExportCountsSdf(const std::string& folder, const std::string& prefix,
                                          const std::string& table) = 0;
    virtual ExportOutcome ExportCountsCsv(const std::string& folder, const std::string& prefix,
                                          const std::string& table) = 0;
    virtual ExportOutcome ExportCountsDbf(const std::string& folder, const std::string& prefix,
                                          const std::string& table) = 0;
    virtual ExportOutcome ExportCountsSave(const std::string& folder, const std::string& table) = 0;
};

// The real operations over a context.
class ExchangeCalls : public ExchangeOperations {
  public:
    explicit ExchangeCalls(ExchangeContext& context) : context_(context) {}
    void ImportProducts(const std::string& folder, const std::string& sort_key,
                        const std::string& table) override;
    void PrepareEmptyTable(const std::string& folder, const std::string& table) override;
    ExportOutcome ExportCountsSdf(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override;
    ExportOutcome ExportCountsCsv(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override;
    ExportOutcome ExportCountsDbf(const std::string& folder, const std::string& prefix,
                                  const std::string& table) override;
    ExportOutcome ExportCountsSave(const std::string& folder, const std::string& table) override;
    ExchangeContext& context() { return context_; }

  private:
    ExchangeContext& context_;
};

// Merges the day's numbered export files of every format in use into the day's file 00.
void UnifyDayFiles(ExchangeContext& context);

}  // namespace qpc
