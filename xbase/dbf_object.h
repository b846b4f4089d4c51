// DBFObject: the table handler that belongs to one dataset cursor. It asks the cursor's record
// filter whether a record is visible and passes progress reports on to the cursor's OnStatus.
#pragma once

#include <functional>
#include <string>

#include "xbase/db_handler.h"

namespace kestrel {

class DBFObject : public XBO_dBHandler {
  public:
    using RecordFilter = std::function<bool(DBFObject&)>;
    using StatusEvent = std::function<void(int, int, int)>;

    using XBO_dBHandler::XBO_dBHandler;

    void SetRecordFilter(RecordFilter filter) { filter_ = std::move(filter); }
    bool HasRecordFilter() const { return static_cast<bool>(filter_); }
    void SetOnStatus(StatusEvent on_status) { on_status_ = std::move(on_status); }

    bool RecordVisible() override { return !filter_ || filter_(*this); }
    bool HidesOnlyDeletedRecords() const override { return !filter_; }
    void ReportStatus(const TxbProgress& progress) override {
        if (on_status_) on_status_(progress.a, progress.b, progress.c);
    }

  private:
    RecordFilter filter_;
    StatusEvent on_status_;
};

}  // namespace kestrel
