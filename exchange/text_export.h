// The count exports to text: fixed-width SDF lines and comma-separated lines, one per record of
// the count table, each field formatted by its type letter (a field named HORA by rules of its
// own). Files are single-byte text, lines ended by CR LF, no header line and no end mark; a file
// appears under its dated name only when complete (output_file.h).
#pragma once

#include <string>
#include <vector>

#include "exchange/table_access.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbf_object.h"

namespace qpc {

enum class TextFormat { kSdf, kCsv };

// The text of one field of the cursor's current record in the given format (field may be null for
// a type the cursor does not show). The CSV text is already trimmed.
std::string FieldText(TextFormat format, const FieldLayout& layout,
                      const kestrel::TKestrelField* field);

// A line of the cursor's current record, without its line end. Text fields and whole numbers,
// the bulk of a count table, are read straight from the record buffer of the cursor's handler
// (the cursor copies text as bytes, so its text value is the stored bytes without trailing
// blanks); every other field goes through FieldText.
class RecordFormatter {
  public:
    RecordFormatter(TextFormat format, kestrel::TKestrelDataSet& data_set);
    void AppendLine(std::string& out) const;

  private:
    enum class Path { kText, kWholeNumber, kGeneral };
    TextFormat format_;
    kestrel::DBFObject& table_;
    std::vector<FieldLayout> layouts_;
    std::vector<kestrel::TKestrelField*> fields_;
    std::vector<Path> paths_;
};

}  // namespace qpc
