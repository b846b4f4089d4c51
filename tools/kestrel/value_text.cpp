#include "tools/kestrel/value_text.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/codepage.h"
#include "xbase/dbf_date.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::cli {
namespace {

void AppendDateTime(std::string& out, const uint8_t* p) {
    int32_t day = static_cast<int32_t>(GetLE32(p));
    int32_t ms = static_cast<int32_t>(GetLE32(p + 4));
    if (day == 0 && ms == 0) return;
    int y, m, d;
    TxbDBFDate::Instance().DayToYMD(day, y, m, d);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", y, m, d,
                   ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

void AppendCurrency(std::string& out, int64_t scaled) {
    uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : uint64_t(scaled);
    fmt::format_to(std::back_inserter(out), "{}{}.{:04}", scaled < 0 ? "-" : "", magnitude / 10000,
                   magnitude % 10000);
}

// "yyyy-mm-ddThh:mm:ss[.mmm]" to the engine's date-time number.
bool ParseDateTime(std::string_view text, double& value) {
    int y, mo, d, h, mi, s, ms = 0;
    char tail[2];
    std::string copy(text);
    int got = std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%1s", &y, &mo, &d, &h, &mi, &s,
                          &ms, tail);
    if (got != 6 && got != 7) return false;
    int32_t day = TxbDBFDate::YMDToDay(y, mo, d);
    if (day < 0 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 || ms < 0) return false;
    value = double((int64_t(day) - kDateTimeDayZero) * kMillisecondsPerDay +
                   ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + ms);
    return true;
}

}  // namespace

void AppendFieldText(std::string& out, XBO_dBHandler& table, const TxbFieldDesc& f) {
    std::string_view raw = table.RawView(f.number);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    if (table.IsBinaryField(f.number)) {
        switch (f.type) {
            case 'I':
            case 'G':
                fmt::format_to(std::back_inserter(out), "{}",
                               static_cast<int64_t>(table.GetNumber(f.number)));
                return;
            case 'Y':
                if (raw.size() >= 8) AppendCurrency(out, static_cast<int64_t>(GetLE64(p)));
                return;
            case 'T':
                if (raw.size() >= 8) AppendDateTime(out, p);
                return;
            case 'B':
                fmt::format_to(std::back_inserter(out), "{}", table.GetNumber(f.number));
                return;
            default:  // M: the memo text, or the block number
                platform::AppendAnsiAsUtf8(out, table.GetString(f.number));
                return;
        }
    }
    switch (f.type) {
        case 'N':
        case 'F': {
            std::string_view text = TrimBlanks(raw);
            if (text.empty()) {
                fmt::format_to(std::back_inserter(out), "{:.{}f}", 0.0, f.decimals);
            } else {
                platform::AppendAnsiAsUtf8(out, text);
            }
            return;
        }
        case 'D': {
            std::string_view text = TrimBlanks(raw);
            if (text != "00000000") platform::AppendAnsiAsUtf8(out, text);
            return;
        }
        case 'L':
            out.push_back(table.GetLogical(f.number) ? 'T' : 'F');
            return;
        case 'M':
            platform::AppendAnsiAsUtf8(out, table.GetString(f.number));
            return;
        case 'B':
        case 'G':
            platform::AppendAnsiAsUtf8(out, TrimBlanks(raw));
            return;
        default:
            platform::AppendAnsiAsUtf8(out, TrimRightBlanks(raw));
            return;
    }
}

void PutFieldText(XBO_dBHandler& table, const TxbFieldDesc& f, std::string_view utf8) {
    std::string text = platform::Utf8ToAnsi(utf8);
    if (table.IsBinaryField(f.number) && f.type != 'M') {
        std::string_view trimmed = TrimBlanks(text);
        double value = 0;
        bool ok = trimmed.empty() ||
                  (f.type == 'T' ? ParseDateTime(trimmed, value) : ParseDecimal(trimmed, value));
        if (!ok) {
            throw EKestrelError(
                fmt::format(msg::kInvalidValue, f.type == 'T' ? "Date" : "Number", f.name));
        }
        table.PutNumber(f.number, value);
        return;
    }
    table.PutString(f.number, text);
}

}  // namespace kestrel::cli
