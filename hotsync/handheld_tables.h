#pragma once
// The handheld application's tables as a control without a real handheld makes and reads them:
// the request table COMUNICA.DBF and the count table CONTAGEM.DBF written from values the control
// received, and the product table read into values to send. Builds on the engine's table builder
// for the layout (FoxPro tables, as the exchange makes its own) and on its table handler for
// reading; each table is written under a temporary name beside its place and moved into place
// whole (platform/publish_file.h), so the exchange handler never sees half a table.
//
// Records are written in one piece after the builder's header, not appended one by one through a
// cursor: 100,000 counts take a few milliseconds instead of seconds. Plain C++; no state.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qpc {

// The request table: OPERACAO C 10 (what the staff chose: "C" load, "D" unload), ARQUIVO C 20.
inline constexpr std::size_t kOperationChars = 10;
inline constexpr std::size_t kRequestFileChars = 20;
// The count table: CODIGO C 20, LOJA C 4, ESTOQUE N 6 0.
inline constexpr std::size_t kCountCodeChars = 20;
inline constexpr std::size_t kCountStoreChars = 4;
inline constexpr std::size_t kCountQuantityDigits = 6;

// One count, text in the table's code page (Windows-1252), quantity 0..999999.
struct CountRecord {
    std::string store, code;
    std::int32_t quantity = 0;
};

// Writes path as a request table holding one record with that operation; false when it cannot
// be written (the old file, if any, is then as it was).
bool WriteRequestTable(const std::string& path, std::string_view operation);
// Writes path as a count table holding the counts in order; texts longer than their field are cut.
bool WriteCountTable(const std::string& path, const std::vector<CountRecord>& counts);

// Reads the product table at path (CODIGO and DESCRICAO, character fields): each record not
// marked deleted is handed to each in order, trailing blanks removed. False, with *error set,
// when the table cannot be opened or lacks either field; each's own exceptions pass through.
bool ReadProducts(
    const std::string& path,
    const std::function<void(std::string_view code, std::string_view description)>& each,
    std::string* error);

}  // namespace qpc
