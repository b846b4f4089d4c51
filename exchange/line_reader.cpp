/*
 * Splits a file into lines through one 256 KiB buffer that Fill refills from a running file
 * offset. Next scans the buffered bytes for CR or LF and appends at most keep_ bytes of each line.
 * It carries a CR ending across calls and refills in skip_lf_, so a following LF is swallowed
 * instead of being read as an empty line.
 */
#include "exchange/line_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "xbase/kestrel_errors.h"

namespace qpc {
namespace {

constexpr size_t kBufferSize = size_t{256} << 10;

}  // namespace

LineReader::LineReader(platform::File& file, std::string name, size_t keep)
    : file_(file),
      name_(std::move(name)),
      keep_(keep),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

// Replaces the buffer contents with the next read at offset_. A zero-byte read sets at_end_, so
// later calls return false without reading again, and a negative result throws with the file's
// name.
bool LineReader::Fill() {
    if (at_end_) return false;
    int64_t got = file_.ReadAt(offset_, buffer_.get(), kBufferSize);
    if (got < 0) throw kestrel::EKestrelError(fmt::format(kestrel::msg::kRead, name_));
    offset_ += static_cast<uint64_t>(got);
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    if (got == 0) at_end_ = true;
    return got > 0;
}

bool LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;  // whether anything (a byte or a line end) of a new line was seen
    while (true) {
        // An empty buffer that cannot be refilled ends the file. An unfinished last line still
        // counts, while a file ending right after a line end returns false here because any is
        // false.
        if (begin_ == end_ && !Fill()) {
            if (any) ++line_number_;
            return any;
        }
        // The LF of a CR LF pair may be the first byte of a fresh read, which is why the flag
        // outlives the previous call: "a\r" then "\nb" gives "a" then "b".
        if (skip_lf_) {
            skip_lf_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* start = buffer_.get() + begin_;
        size_t available = end_ - begin_;
        const char* stop = nullptr;
        for (size_t i = 0; i < available; ++i) {
            if (start[i] == '\n' || start[i] == '\r') {
                stop = start + i;
                break;
            }
        }
        size_t length = stop ? static_cast<size_t>(stop - start) : available;
        // Bytes past keep_ are scanned but dropped: with keep 4, "abcdefgh" keeps "abcd" and still
        // finds its end.
        if (line.size() < keep_) line.append(start, std::min(length, keep_ - line.size()));
        any = true;
        if (!stop) {
            begin_ = end_;
            continue;
        }
        begin_ += length + 1;
        skip_lf_ = *stop == '\r';
        ++line_number_;
        return true;
    }
}

}  // namespace qpc
