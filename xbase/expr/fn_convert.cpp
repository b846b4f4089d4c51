// Conversions between numbers, dates and text: STR/STRZERO, VAL, and the date functions over
// the date codec. Dates are day numbers; the blank date is kBlankDate.
#include <algorithm>
#include <cmath>

#include "xbase/dbf_date.h"
#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"

namespace kestrel {

namespace {

using namespace fnargs;

// DESCEND and friends take day numbers from 1 to the last one the codec writes; anything above
// is the blank date or no date.
std::int64_t DayOf(double number) {
    return number > 0 && number <= TxbDBFDate::kLastDay ? exptext::TruncToInt(number) : 0;
}

// STR and STRZERO (leading blanks become zeros). A number that does not fit the width gives
// asterisks.
enum StrFill { kStrBlanks, kStrZeros };

void StrBody(TxbExpCall& c) {
    const double n = c[0].number;
    const double default_width = c.Link() ? c.Link()->DefaultStrWidth() : 10;
    const std::int64_t width = exptext::RoundToInt(c.OptionalNumber(1, default_width));
    const std::int64_t decimals =
        std::max<std::int64_t>(0, exptext::RoundToInt(c.OptionalNumber(2, 0)));
    std::string& out = c.Buffer();
    out.clear();
    if (width > 0) {
        exptext::CheckTextLength(static_cast<std::size_t>(width), c.Name());
        const std::size_t w = static_cast<std::size_t>(width);
        // More decimals than the width cannot fit whatever the number.
        if (std::isfinite(n) && decimals < width)
            out = exptext::FormatFixed(n, static_cast<int>(decimals));
        if (out.empty() || out.size() > w) {
            out.assign(w, '*');
        } else {
            out.insert(0, w - out.size(), c.Mode() == kStrZeros ? '0' : ' ');
        }
    }
    c.TextFromBuffer();
}

// The system's decimal separator; an empty or invalid text gives 0.
void ValBody(TxbExpCall& c) {
    double value = 0;
    if (!exptext::ParseNumber(c[0].text, expplatform::DecimalSeparator(), value)) value = 0;
    c.Number(value);
}

void CtodBody(TxbExpCall& c) {
    const std::string_view text = c[0].text;
    c.Number(text.empty() ? kBlankDate : expplatform::TextToDay(text), TxbExpType::kDate);
}

void DateBody(TxbExpCall& c) {
    c.Number(expplatform::Today(), TxbExpType::kDate);
}

void DowBody(TxbExpCall& c) {
    c.Number(expplatform::DayOfWeek(DayOf(c[0].number)));
}

// The short date format, or with a second argument of 1 the form yyyymmdd; no date gives
// blanks of the format's length.
void DtocBody(TxbExpCall& c) {
    const std::int64_t day = DayOf(c[0].number);
    const bool storage = exptext::RoundToInt(c.OptionalNumber(1, 0)) == 1;
    c.Buffer() = storage ? expplatform::DayToStorage(day) : expplatform::DayToDisplay(day);
    c.TextFromBuffer();
}

void DtosBody(TxbExpCall& c) {
    c.Buffer() = expplatform::DayToStorage(DayOf(c[0].number));
    c.TextFromBuffer();
}

constexpr TxbFunctionRow kRows[] = {
    {"CTOD", {C}, CtodBody},
    {"DATE", {}, DateBody},
    {"DOW", {D}, DowBody},
    {"DTOC", {D}, DtocBody},
    {"DTOS", {D}, DtosBody},
    {"STR", {N}, StrBody, kStrBlanks},
    {"STRZERO", {N}, StrBody, kStrZeros},
    {"VAL", {C}, ValBody},
};

}  // namespace

std::span<const TxbFunctionRow> ConversionFunctions() {
    return kRows;
}

}  // namespace kestrel
