// TxbCursorTable: the table handler a dataset cursor owns. A DBFObject that also keeps the
// filter's record bitmap (TxbHugeSet): one pass over the table records which records satisfy
// the filter expression, later writes keep their bits current, and navigation then tests bits
// instead of evaluating the expression again. Used only by TKestrelDataSet.
#pragma once

#include <functional>

#include "xbase/dbf_object.h"
#include "xbase/huge_set.h"

namespace kestrel {

class TxbCursorTable : public DBFObject {
  public:
    using DBFObject::DBFObject;

    // Installs the expression test (evaluated on the current record) and fills the bitmap with a
    // pass over every record; the handler's position and buffer are restored. Null removes it.
    void SetExpressionTest(std::function<bool()> test);
    bool HasExpressionTest() const { return static_cast<bool>(test_); }
    // Whether the current record satisfies the expression (true without one).
    bool ExpressionAccepts();
    // While on, navigation steps record by record so that every record is tested.
    void SetFiltering(bool on) { filtering_ = on; }
    bool HidesOnlyDeletedRecords() const override {
        return !filtering_ && DBFObject::HidesOnlyDeletedRecords();
    }

  protected:
    bool FilterActive() const override { return filtering_; }
    void RecordWritten(int32_t n, bool appended) override;
    bool FollowsRecordWrites() const override {
        return static_cast<bool>(test_) || DBFObject::FollowsRecordWrites();
    }

  private:
    std::function<bool()> test_;
    TxbHugeSet bits_;
    int32_t evaluated_ = 0;  // records 1..evaluated_ have their bits
    bool filtering_ = false;
};

}  // namespace kestrel
