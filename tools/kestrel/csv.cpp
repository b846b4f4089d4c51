/*
 * AppendCsvField writes a value so that CsvReader::Next reads the same bytes back. Next splits
 * input lines at commas outside quotes and undoes the quoting. It keeps two counters across calls:
 * line_ counts every physical line read, and record_line_ is the line where the current record
 * began, which Line() and the unclosed-quote error report.
 */
#include "tools/kestrel/csv.h"

#include <stdexcept>

namespace kestrel::cli {

void AppendCsvField(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        // A quote is doubled, so the value a"b is written as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

bool CsvReader::Next(std::vector<std::string>& fields) {
    fields.clear();
    std::string line;
    if (!std::getline(in_, line)) return false;
    record_line_ = ++line_;
    // A byte-order mark marks the input as UTF-8; it is no part of the first value.
    if (line_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    std::string field;
    bool quoted = false;
    size_t i = 0;
    for (;;) {
        if (!quoted && !line.empty() && line.back() == '\r') line.pop_back();
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    field.push_back(c);
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        if (!quoted) break;
        // A quoted field goes on in the next line.
        std::string next;
        if (!std::getline(in_, next)) {
            throw std::runtime_error("CSV line " + std::to_string(record_line_) +
                                     " ends inside quotes");
        }
        ++line_;
        // getline drops the line break, so it is put back as one \n inside the value; "x then y"
        // on the next line reads as x, LF, y.
        field.push_back('\n');
        line = std::move(next);
        i = 0;
    }
    fields.push_back(std::move(field));
    return true;
}

}  // namespace kestrel::cli
