/*
 * Gives ExchangeCalls one method per import and export step, each forwarding its arguments
 * unchanged, along with the object's context_, to the qpc free function of the same name. Every
 * call through one object therefore works on that context's cursors, settings and log. The export
 * methods return the free function's ExportOutcome as it is.
 */
#include "exchange/exchange.h"

namespace qpc {

void ExchangeCalls::ImportProducts(const std::string& folder, const std::string& sort_key,
                                   const std::string& table) {
    qpc::ImportProducts(context_, folder, sort_key, table);
}
void ExchangeCalls::PrepareEmptyTable(const std::string& folder, const std::string& table) {
    qpc::PrepareEmptyTable(context_, folder, table);
}
ExportOutcome ExchangeCalls::ExportCountsSdf(const std::string& folder, const std::string& prefix,
                                             const std::string& table) {
    return qpc::ExportCountsSdf(context_, folder, prefix, table);
}
ExportOutcome ExchangeCalls::ExportCountsCsv(const std::string& folder, const std::string& prefix,
                                             const std::string& table) {
    return qpc::ExportCountsCsv(context_, folder, prefix, table);
}
ExportOutcome ExchangeCalls::ExportCountsDbf(const std::string& folder, const std::string& prefix,
                                             const std::string& table) {
    return qpc::ExportCountsDbf(context_, folder, prefix, table);
}
ExportOutcome ExchangeCalls::ExportCountsSave(const std::string& folder, const std::string& table) {
    return qpc::ExportCountsSave(context_, folder, table);
}

}  // namespace qpc
