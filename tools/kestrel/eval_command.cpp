// kestrel eval FILE EXPRESSION: compiles the expression against the table and prints one line per
// record that navigation shows: the result's type code, a tab, and the value as text (numbers in
// their shortest form, dates as "yyyymmdd", logicals T or F, text in UTF-8). A compile or
// evaluation error is the engine's message with a non-zero status.
#include <ostream>
#include <string>

#include "platform/codepage.h"
#include "tools/kestrel/commands.h"
#include "xbase/db_handler.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/expr/exp_platform.h"
#include "xbase/expr/exp_text.h"

namespace kestrel::cli {
namespace {

constexpr std::size_t kFlushAt = 1 << 20;

void AppendValue(std::string& out, const TxbExpValue& value) {
    switch (value.type) {
        case TxbExpType::kText:
        case TxbExpType::kMemo:
            platform::AppendAnsiAsUtf8(out, value.text);
            break;
        case TxbExpType::kDate:
            out += expplatform::DayToStorage(exptext::TruncToInt(value.number));
            break;
        case TxbExpType::kBoolean:
            out += value.logical ? 'T' : 'F';
            break;
        default:
            if (IsNumericType(value.type)) out += exptext::FormatGeneral(value.number);
            break;
    }
}

int RunEval(const std::string& file, const std::string& expression, Streams& io) {
    XBO_dBHandler table(file, true, false);
    TxbExpHandler handler(table, expression);
    table.SetReadAhead(true);
    std::string out;
    auto flush = [&] {
        io.out.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
    };
    for (table.Go(kGoFirst); !table.Eof() && !table.Bof(); table.Go(kGoNext)) {
        const TxbExpValue& value = handler.Evaluate();
        out += std::to_string(static_cast<int>(value.type));
        out += '\t';
        AppendValue(out, value);
        out += '\n';
        if (out.size() >= kFlushAt) flush();
    }
    flush();
    io.out.flush();
    return 0;
}

}  // namespace

void AddEvalCommand(CLI::App& app, CommandAction& action) {
    auto* sub = app.add_subcommand(
        "eval", "Evaluate an expression on every record: type code, a tab, the value");
    auto file = std::make_shared<std::string>();
    auto expression = std::make_shared<std::string>();
    sub->add_option("FILE", *file, "Table file")->required();
    sub->add_option("EXPRESSION", *expression, "The expression, for example LOJA+CODIGO")
        ->required();
    sub->callback([&action, file, expression] {
        action = [file, expression](Streams& io) { return RunEval(*file, *expression, io); };
    });
}

}  // namespace kestrel::cli
