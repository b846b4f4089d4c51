// The exceptions of the table engine and the texts of its messages. Every engine failure is one of
// these, carrying a message formatted with the file, field or value concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel {

// Table and file errors.
class EKestrelError : public std::runtime_error {
  public:
    explicit EKestrelError(const std::string& message) : std::runtime_error(message) {}
};

// Password errors of enciphered tables.
class EKestrelEncryption : public EKestrelError {
  public:
    using EKestrelError::EKestrelError;
};

// Errors of the expression language.
class EKestrelExpression : public EKestrelError {
  public:
    using EKestrelError::EKestrelError;
};

// The dataset cursor's own checks (not an engine failure, so not an EKestrelError).
class EDatabaseError : public std::runtime_error {
  public:
    explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// Message texts, in fmt syntax ("{}" where the program's string table has "%s" or "%d").
namespace msg {
inline constexpr const char* kFileNotFound = "File {} could not be found";
inline constexpr const char* kAccessDenied = "Access denied to file {}";
inline constexpr const char* kCannotCreate = "Could not create file {}";
inline constexpr const char* kFileSize = "Error getting FileSize for file {}";
inline constexpr const char* kRead = "Error on Read of file {}";
inline constexpr const char* kWrite = "Error writing to {}";
inline constexpr const char* kFlush = "Error on Flush for file {}";
inline constexpr const char* kClose = "Error in Close of file {}";
inline constexpr const char* kRename = "Error on Rename of file {}";
inline constexpr const char* kTruncate = "Error in Truncate of file {}";
inline constexpr const char* kUnlock = "Error in Unlock of file {}";
inline constexpr const char* kFullAccess = "{} requires full access to file {}";
inline constexpr const char* kCannotLock = "Can not Lock file {}";
inline constexpr const char* kRecordNotInTable = "Record number {} is not in table {}";
inline constexpr const char* kIndexLock = "Could not lock indexes for Table {}";
inline constexpr const char* kHeaderInvalid = "Table Header for {} is invalid";
inline constexpr const char* kNoPassword = "No Password for encrypted file {}";
// The same for a table whose flag carries no key check of ours: likely another program's cipher.
inline constexpr const char* kNoPasswordForeign =
    "No Password for encrypted file {} (marked enciphered by header byte 15, value 0x{:02X}, "
    "without this engine's key check: another program may have enciphered it)";
// A header that cannot be read as it stands, with what is wrong and where.
inline constexpr const char* kHeaderInvalidWhy = "Table Header for {} is invalid: {}";
inline constexpr const char* kPasswordForPlain = "A Password is included for unencrypted file {}";
inline constexpr const char* kInvalidPassword = "Invalid Password for encrypted file {}";
inline constexpr const char* kNoField = "There is no field name {}";
inline constexpr const char* kIncorrectType = "Field {} is the incorrect type";
inline constexpr const char* kNumberTooBig = "numeric value too big in field {}";
inline constexpr const char* kInvalidNumeric = "Invalid numeric value in field {}";
inline constexpr const char* kInvalidDate = "Invalid date in field {}";
inline constexpr const char* kInvalidValue = "Invalid {} value for field {}";
inline constexpr const char* kFieldListInvalid = "Field list is invalid";
inline constexpr const char* kRangeCheck = "Range check error";
inline constexpr const char* kDateConversion = "'{}' is not a valid date";
inline constexpr const char* kMemoBad = "Memo record is bad in {}";
}  // namespace msg

}  // namespace kestrel
