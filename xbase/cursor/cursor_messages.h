// The dataset cursor's message texts, in fmt syntax. The cursor raises them as EDatabaseError
// (xbase/kestrel_errors.h); what the table handler below it reports passes through unchanged.
#pragma once

namespace kestrel {

namespace msg {
// Opening and state.
inline constexpr const char* kTableNameMissing = "Table name missing";
inline constexpr const char* kCannotFindFile = "Cannot find file {}";
inline constexpr const char* kIndexAlreadyOpen = "Index file {} already open";
inline constexpr const char* kClosedDataset = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kOpenDataset = "Cannot perform this operation on an open dataset";
inline constexpr const char* kReadOnlyDataset = "Cannot modify a read-only dataset";
inline constexpr const char* kEmptyDataset = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kBusyCopying = "Table is busy copying";
inline constexpr const char* kBusyIndexing = "Table is busy building an index";

// Records and navigation.
inline constexpr const char* kRecordLocked = "Record is locked by another user";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kCannotDelete = "Cannot delete the record";
inline constexpr const char* kCannotRecall = "Cannot recall the record";
inline constexpr const char* kBeyondRange = "Record request beyond range of table";
inline constexpr const char* kBadBookmark = "Bookmark is invalid for table ";  // + the table
inline constexpr const char* kFilterNotLogical = "Filter expression {} is not logical";

// Fields.
inline constexpr const char* kFieldNotFound = "Field '{}' not found";
inline constexpr const char* kFieldNotNumber = "Field '{}' is not a number";
inline constexpr const char* kFieldNotDate = "Field '{}' is not a date";
inline constexpr const char* kFieldNotBoolean = "Field '{}' is not a boolean";
inline constexpr const char* kNotValidNumber = "'{}' is not a valid number";
}  // namespace msg

}  // namespace kestrel
