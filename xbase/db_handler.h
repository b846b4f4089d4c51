// XBO_dBHandler: navigation on top of XBO_dBaseFld. Go and Skip step over records marked deleted
// (unless they are visible) and records RecordVisible rejects; the block read-ahead serves
// whole-table passes; SetPassword re-keys the table. The index-file operations (FindKey,
// FindKeyInTag, LockIndexFiles, HasIndexFiles) are the hooks of the index subsystem: without it
// they find nothing and lock nothing. The filter hooks (FilterActive, RecordVisible) are where a
// filter expression and its record bitmap come in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbase_fld.h"

namespace kestrel {

class XBO_dBHandler : public XBO_dBaseFld {
  public:
    // Size of the read-ahead block, rounded down to whole records (at least one).
    static constexpr uint32_t kReadAheadBytes = 32768;

    using XBO_dBaseFld::XBO_dBaseFld;

    // Positioned read, served from the read-ahead block when it is on.
    size_t ReadAt(uint64_t offset, void* data, size_t n) override;
    // Positioned write that keeps the read-ahead copy current.
    void WriteAt(uint64_t offset, const void* data, size_t n) override;
    // Go with skipping of deleted and invisible records.
    void Go(int32_t code) override;
    bool HasIndexFiles() override;
    // Seeks a key in the selected index order; false without an index.
    virtual bool FindKey(std::string_view key);
    // The record number of a key in a named tag; 0 when not found.
    virtual int32_t FindKeyInTag(std::string_view tag, std::string_view key);
    // Moves by count records (0 re-reads the current one).
    virtual void Skip(int32_t count);
    // Whether the current record passes the record filter; always here.
    virtual bool RecordVisible();
    // Locks every open index file; true when there is none.
    bool LockIndexFiles() override;
    void UnlockIndexFiles() override;
    // Enciphers the whole table with a new password (empty: deciphers it). Needs the table
    // opened not shared and writable: "SetPassword requires full access to file %s".
    virtual void SetPassword(const std::string& text);

    // Whether navigation hides no record but, while they are hidden, those marked deleted: a
    // whole-table pass (the copy) may then read the record area in large pieces instead of
    // stepping record by record. A class that makes RecordVisible or FilterActive reject records
    // answers false while it does.
    virtual bool HidesOnlyDeletedRecords() const { return true; }

    // Whether the last positioning ended on an accepted record.
    bool Found() const { return found_; }
    void SetReadAhead(bool on);
    bool ReadAhead() const { return read_ahead_on_; }

  protected:
    // True while a filter expression restricts the records (steps then test every record).
    virtual bool FilterActive() const { return false; }

  private:
    bool Accepted();

    bool found_ = false;
    bool read_ahead_on_ = false;
    std::vector<uint8_t> block_;
    uint64_t block_start_ = 0;
    size_t block_length_ = 0;
};

}  // namespace kestrel
