#include "xbase/sort/table_copy.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"

namespace kestrel {

std::string BuildLike(const XBO_dBHandler& source, const std::string& target) {
    // The memo layout follows the source's signature byte; every other table is built as dBase III.
    int flavour = source.Version() == kVersionDbase4Memo ? kFlavourDbase4
                  : source.Version() == kVersionFoxMemo  ? kFlavourFoxPro
                                                         : kFlavourDbase3;
    std::unique_ptr<XBO_DBFBuild> builder = MakeBuilder(flavour, target);
    for (const TxbFieldDesc& f : source.Fields()) {
        builder->AddField(f.name, f.type, static_cast<int>(f.length), f.decimals);
    }
    builder->Build();
    return builder->FileName();
}

bool IsMemoType(char type) {
    return type == 'M' || type == 'B' || type == 'G';
}

std::vector<int> MemoFields(const XBO_dBHandler& table) {
    std::vector<int> numbers;
    if (!table.HasMemo()) return numbers;
    for (const TxbFieldDesc& f : table.Fields()) {
        if (IsMemoType(f.type)) numbers.push_back(f.number);
    }
    return numbers;
}

void CopyMemoFileBytes(const XBO_dBHandler& source, const XBO_dBHandler& target) {
    std::error_code error;
    std::filesystem::copy_file(MemoFileNameOf(source), MemoFileNameOf(target),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw EKestrelError(fmt::format(msg::kWrite, MemoFileNameOf(target)));
}

}  // namespace kestrel
