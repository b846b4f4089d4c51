#include "xbase/sort/table_copy.h"

#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "xbase/dbf_format.h"
#include "xbase/kestrel_errors.h"
#include "xbase/memo_file.h"

namespace kestrel {
namespace {

std::string AbsoluteTableName(const std::string& target) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(WithDefaultExtension(target), ec);
    if (ec) full = WithDefaultExtension(target);
    return full.lexically_normal().string();
}

std::string ExtensionOf(const std::string& name) {
    return std::filesystem::path(name).extension().string();
}

void WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    XBO_DiskFile file;
    file.CreateFile(name);
    file.WriteAt(0, bytes.data(), bytes.size());
    file.Flush();
    file.CloseFile();
}

// The source's header area as a new, empty, plain table's: what identifies this table's state
// (count, change stamp, writer, encryption and its key check) starts afresh, everything that
// describes the layout stays.
std::vector<uint8_t> EmptyHeaderLike(XBO_dBHandler& source) {
    std::vector<uint8_t> area = source.PlainHeaderArea();
    platform::LocalTime today = platform::CurrentClock().Now();
    area[kHdrYear] = static_cast<uint8_t>(today.year % 100);
    area[kHdrMonth] = static_cast<uint8_t>(today.month);
    area[kHdrDay] = static_cast<uint8_t>(today.day);
    PutLE32(area.data() + kHdrRecordCount, 0);
    PutLE32(area.data() + kHdrChangeStamp, 0);
    PutLE32(area.data() + kHdrUserId, 0);
    if (source.IsEncrypted()) PutKeyCheck(area.data(), nullptr);
    area[kHdrEncrypted] = 0;
    area[kHdrTableFlags] &= static_cast<uint8_t>(~kFlagProductionIndex);
    area.push_back(kEndOfFile);
    return area;
}

}  // namespace

// With a memo file on either side (the new table's, or one an earlier target left), the earlier
// target is moved aside before the new memo file goes in: an earlier table must never meet a
// memo file that is not its own. Without memo files the rename alone replaces the table.
TableLikeSource::TableLikeSource(XBO_dBHandler& source, const std::string& target)
    : target_name_(AbsoluteTableName(target)) {
    platform::RemoveStaleTemporariesBeside(target_name_);
    XBobjMemoLink* source_memo = MemoFields(source).empty() ? nullptr : source.MemoFile();
    std::vector<std::string> old_memos;
    for (const char* extension : {".DBT", ".FPT"}) {
        std::string memo = XBO_DiskFile::FullName(MemoFileNameFor(target_name_, extension));
        if (platform::Files().Exists(memo)) old_memos.push_back(memo);
    }
    if (source_memo || !old_memos.empty()) {
        files_.Displace(target_name_);
        for (const std::string& memo : old_memos) files_.Displace(memo);
    }
    const std::string work =
        platform::TemporaryNameBeside(target_name_, ExtensionOf(target_name_));
    if (source_memo) {
        const bool fox =
            source.Version() == kVersionFoxMemo || IsVisualFoxVersion(source.Version());
        const std::string extension = fox ? ".FPT" : ".DBT";
        const std::string work_memo = files_.Add(MemoFileNameFor(target_name_, extension),
                                                 MemoFileNameFor(work, extension));
        WriteNewFile(work_memo, source_memo->EmptyImage(BareTableName(target_name_)));
    }
    work_name_ = files_.Add(target_name_, work);
    WriteNewFile(work_name_, EmptyHeaderLike(source));
}

bool CanReplace(const std::string& full_name) {
    if (!platform::Files().Exists(full_name)) return true;
    try {
        XBO_DiskFile file;
        file.OpenFile(full_name, false, true);
        file.CloseFile();
    } catch (const EKestrelError&) {
        return false;
    }
    return true;
}

std::vector<int> MemoFields(XBO_dBHandler& table) {
    std::vector<int> numbers;
    if (!table.HasMemo()) return numbers;
    for (const TxbFieldDesc& f : table.Fields()) {
        if (table.IsMemoField(f.number)) numbers.push_back(f.number);
    }
    return numbers;
}

}  // namespace kestrel
