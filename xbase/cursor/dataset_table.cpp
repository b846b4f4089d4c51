#include "xbase/cursor/dataset_table.h"

#include <cstring>
#include <vector>

namespace kestrel {

void TxbCursorTable::SetExpressionTest(std::function<bool()> test) {
    test_ = std::move(test);
    bits_.Clear();
    evaluated_ = 0;
    if (!test_) return;
    // Every record is tested, deleted ones too, without skipping and with the read-ahead block.
    const int32_t current = RecNo();
    const bool eof = Eof();
    const bool bof = Bof();
    std::vector<uint8_t> row(RecordBuffer(), RecordBuffer() + RecordLength());
    const bool read_ahead = ReadAhead();
    SetReadAhead(true);
    try {
        Refresh();
        for (int32_t n = 1; n <= RecordCount(); ++n) {
            XBO_dBaseFld::Go(n);
            bits_.Set(n, test_());
            evaluated_ = n;
        }
    } catch (...) {
        SetReadAhead(read_ahead);
        test_ = nullptr;
        throw;
    }
    SetReadAhead(read_ahead);
    if (current > 0 && current <= RecordCount()) XBO_dBaseFld::Go(current);
    std::memcpy(RecordBuffer(), row.data(), row.size());
    SetEof(eof);
    SetBof(bof);
}

// Records appended by other processes after the pass are tested as navigation meets them.
bool TxbCursorTable::ExpressionAccepts() {
    if (!test_) return true;
    const int32_t n = RecNo();
    if (n > evaluated_) return test_();
    return bits_.Contains(n);
}

void TxbCursorTable::RecordWritten(int32_t n, bool appended) {
    DBFObject::RecordWritten(n, appended);
    if (!test_) return;
    if (n <= evaluated_) {
        bits_.Set(n, test_());
    } else if (n == evaluated_ + 1) {
        bits_.Set(n, test_());
        evaluated_ = n;
    }
}

}  // namespace kestrel
