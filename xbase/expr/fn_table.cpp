// The table functions: registered in a table's link and reading that table's state.
#include "platform/ascii.h"
#include "xbase/db_handler.h"
#include "xbase/expr/exp_library.h"
#include "xbase/expr/exp_link.h"
#include "xbase/expr/exp_text.h"

namespace kestrel {

namespace {

using namespace fnargs;

XBO_dBHandler& Table(TxbExpCall& c) {
    return *c.Link()->Table();
}

void RecnoBody(TxbExpCall& c) {
    c.Number(Table(c).RecNo());
}

// DELETED, BOF and EOF: which flag of the table is read.
enum TableFlag { kDeletedFlag, kBofFlag, kEofFlag };

void FlagBody(TxbExpCall& c) {
    const XBO_dBHandler& table = Table(c);
    c.Logical(c.Mode() == kDeletedFlag ? table.Deleted()
                                       : (c.Mode() == kBofFlag ? table.Bof() : table.Eof()));
}

// Fails as the handler's field lookup does for a name that is no field.
void TypeBody(TxbExpCall& c) {
    c.Buffer().assign(1, platform::AsciiUpper(Table(c).FindField(c[0].text).type));
    c.TextFromBuffer();
}

void FieldnoBody(TxbExpCall& c) {
    c.Number(Table(c).FieldNumber(c[0].text));
}

constexpr TxbFunctionRow kRows[] = {
    {"BOF", {}, FlagBody, kBofFlag}, {"DELETED", {}, FlagBody, kDeletedFlag},
    {"EOF", {}, FlagBody, kEofFlag}, {"FIELDNO", {C}, FieldnoBody},
    {"RECNO", {}, RecnoBody},        {"TYPE", {C}, TypeBody},
};

}  // namespace

std::span<const TxbFunctionRow> TableFunctions() {
    return kRows;
}

}  // namespace kestrel
