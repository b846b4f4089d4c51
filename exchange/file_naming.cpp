/*
 * Builds dated export and SAVE Quadrant file names from the platform clock's date and finds the
 * first one not yet present in a folder. MonthDayCode and SaveDateCode encode a date.
 * FindFreeExportName and FindFreeSaveName try numbered candidates in order, check each through
 * FileExistsInFolder, and return nullopt once every candidate exists. NoFreeNameLine formats the
 * log line for that case.
 */
#include "exchange/file_naming.h"

#include <fmt/format.h>

#include "exchange/text_util.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace qpc {
namespace {

constexpr std::string_view kDayLetters = "0123456789BCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kMonthLetters = "ABCDEFGHIJKL";

}  // namespace

kestrel::TxbDate Today() {
    platform::LocalTime now = platform::CurrentClock().Now();
    return {now.year, now.month, now.day};
}

std::string MonthDayCode(const kestrel::TxbDate& date) {
    return fmt::format("{:02}{:02}", date.month, date.day);
}

std::string SaveDateCode(const kestrel::TxbDate& date) {
    std::string code = ".";
    // day - 1 and month - 1 index the tables, so day 1 gives '0', day 31 gives 'V' and January
    // gives 'A'; at() throws std::out_of_range for a day outside 1..31 or a month outside 1..12.
    code += kDayLetters.at(static_cast<size_t>(date.day - 1));
    code += kMonthLetters.at(static_cast<size_t>(date.month - 1));
    code += PadLeft(std::to_string(date.year), 1, '0');
    return code;
}

bool FileExistsInFolder(const std::string& folder, const std::string& name) {
    return platform::Files().Exists(platform::ResolveCaseInsensitive(JoinPath(folder, name)));
}

std::optional<std::string> FindFreeExportName(const std::string& prefix,
                                              const std::string& extension,
                                              const std::string& folder) {
    for (int n = 1; n <= kExportCandidates; ++n) {
        // As n runs 1..100, 100 + n runs 101..200, and its two-character form gives the sequence
        // 01..99 then 00, so 100 numbered names are tried, for example IE + 1207 + 01 + .TXT.
        std::string name = prefix + MonthDayCode(Today()) + PadLeft(std::to_string(100 + n), 2, '0') +
                           extension;
        if (!FileExistsInFolder(folder, name)) return name;
    }
    return std::nullopt;
}

std::optional<std::string> FindFreeSaveName(const std::string& folder) {
    for (int n = 1; n <= kSaveCandidates; ++n) {
        std::string name = "IN" + PadLeft(std::to_string(n), 3, '0') + "000" + SaveDateCode(Today());
        if (!FileExistsInFolder(folder, name)) return name;
    }
    return std::nullopt;
}

std::string NoFreeNameLine(const std::string& folder, const std::string& pattern) {
    return "> Nenhum nome livre para " + pattern + " em " + folder + "!";
}

}  // namespace qpc
