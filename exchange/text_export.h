// The count exports to text: fixed-width SDF lines and comma-separated lines, one per record of
// the count table, each field formatted by its type letter (a field named HORA by rules of its
// own). Files are single-byte text, lines ended by CR LF, no header line and no end mark; a file
// appears under its dated name only when complete (output_file.h).
#pragma once

#include <string>
#include <vector>

#include "exchange/table_access.h"
#include "xbase/dataset.h"

namespace qpc {

enum class TextFormat { kSdf, kCsv };

// The text of one field of the cursor's current record in the given format (field may be null for
// a type the cursor does not show). The CSV text is already trimmed.
std::string FieldText(TextFormat format, const FieldLayout& layout,
                      const kestrel::TKestrelField* field);

// A line of the cursor's current record, without its line end.
class RecordFormatter {
  public:
    RecordFormatter(TextFormat format, kestrel::TKestrelDataSet& data_set);
    void AppendLine(std::string& out) const;

  private:
    TextFormat format_;
    std::vector<FieldLayout> layouts_;
    std::vector<kestrel::TKestrelField*> fields_;
};

}  // namespace qpc
