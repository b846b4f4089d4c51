// The bytes of a table file: header and field-descriptor layout, version bytes, record marks and
// the little-endian codecs that read and write them. Used by every layer of the table handler and
// by the table builders; depends on nothing.
//
//   offset 0            header (kHeaderSize bytes)
//   offset 32           field descriptors, kDescriptorSize bytes each, in record order
//   after them          kTerminator; for version 0x30 a further kFoxAreaSize bytes
//   header length       record 1; record n at header length + (n - 1) * record length
//   after the last one  kEndOfFile, written with every append
//
// The level 7 layout (version 0x04 or 0x8C with 48-byte descriptors) differs before record 1:
//   offset 0            the same 32 header bytes, then the language driver name (32 bytes) and
//                       4 reserved bytes: kLevel7HeaderSize in all
//   offset 68           field descriptors, kLevel7DescriptorSize bytes each (32-byte names)
//   after them          kTerminator, then the field-properties area up to the header length
#pragma once

#include <cstdint>
#include <cstring>

namespace kestrel {

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kDescriptorSize = 32;

// Header offsets.
inline constexpr size_t kHdrVersion = 0;
inline constexpr size_t kHdrYear = 1;
inline constexpr size_t kHdrMonth = 2;
inline constexpr size_t kHdrDay = 3;
inline constexpr size_t kHdrRecordCount = 4;    // 4 bytes
inline constexpr size_t kHdrHeaderLength = 8;   // 2 bytes
inline constexpr size_t kHdrRecordLength = 10;  // 2 bytes
inline constexpr size_t kHdrEncrypted = 15;
inline constexpr size_t kHdrChangeStamp = 16;  // 4 bytes
inline constexpr size_t kHdrUserId = 20;       // 4 bytes
inline constexpr size_t kHdrTableFlags = 28;
inline constexpr size_t kHdrLanguageDriver = 29;  // the code-page mark; 0 when none

// Enciphered tables only: the key check of their password (TxbTableCipher::KeyCheck) in the eight
// header bytes the layout leaves reserved: 12-14, 24-27 and 30 (byte 29 is other writers'
// code-page mark and stays theirs). All zero: a table enciphered before the check existed.
inline constexpr size_t kKeyCheckSize = 8;
inline constexpr size_t kKeyCheckOffsets[kKeyCheckSize] = {12, 13, 14, 24, 25, 26, 27, 30};

inline void PutKeyCheck(uint8_t* header, const uint8_t* check) {
    for (size_t i = 0; i < kKeyCheckSize; ++i) header[kKeyCheckOffsets[i]] = check ? check[i] : 0;
}
inline void GetKeyCheck(const uint8_t* header, uint8_t* check) {
    for (size_t i = 0; i < kKeyCheckSize; ++i) check[i] = header[kKeyCheckOffsets[i]];
}

// Table flags (header byte 28); bits 3-7 are always written as 0.
inline constexpr uint8_t kFlagProductionIndex = 0x01;
inline constexpr uint8_t kFlagMemo = 0x02;
inline constexpr uint8_t kFlagContainer = 0x04;
inline constexpr uint8_t kTableFlagsKept = kFlagProductionIndex | kFlagMemo | kFlagContainer;

// Descriptor offsets.
inline constexpr size_t kFldName = 0;  // 11 bytes, NUL padded
inline constexpr size_t kFldNameSize = 11;
inline constexpr size_t kFldNameMax = 10;  // significant characters the builders write
inline constexpr size_t kFldType = 11;
inline constexpr size_t kFldLength = 16;
inline constexpr size_t kFldDecimals = 17;     // high byte of the length for C fields
inline constexpr size_t kFldFlags = 18;        // Visual FoxPro tables only
inline constexpr size_t kFldAutoincNext = 19;  // 4 bytes: the next autoincrement value
inline constexpr size_t kFldAutoincStep = 23;

// Field flags (descriptor byte 18) of Visual FoxPro tables.
inline constexpr uint8_t kFieldSystem = 0x01;    // hidden, such as _NullFlags
inline constexpr uint8_t kFieldNullable = 0x02;  // has a bit in _NullFlags
inline constexpr uint8_t kFieldBinary = 0x04;
inline constexpr uint8_t kFieldAutoincrement = 0x08;  // I fields of 0x31 tables

// Level 7 layout.
inline constexpr uint32_t kLevel7HeaderSize = 68;
inline constexpr uint32_t kLevel7DescriptorSize = 48;
inline constexpr size_t kHdrLevel7Driver = 32;  // 32 bytes: the language driver's name
inline constexpr size_t kLevel7DriverSize = 32;
inline constexpr size_t kFld7Name = 0;  // 32 bytes, NUL padded
inline constexpr size_t kFld7NameSize = 32;
inline constexpr size_t kFld7Type = 32;
inline constexpr size_t kFld7Length = 33;
inline constexpr size_t kFld7Decimals = 34;
inline constexpr size_t kFld7AutoincNext = 40;  // 4 bytes

// FoxPro writers keep each field's start within the record in descriptor bytes 12-15; others
// leave them zero or fill them with whatever they held in memory.
inline constexpr size_t kFldDisplacement = 12;

// Version bytes.
inline constexpr uint8_t kVersionDbase3 = 0x03;
inline constexpr uint8_t kVersionDbase4 = 0x04;
inline constexpr uint8_t kVersionVisualFox = 0x30;
inline constexpr uint8_t kVersionVisualFoxAutoinc = 0x31;  // with autoincrement fields
inline constexpr uint8_t kVersionVisualFoxVarchar = 0x32;  // with varchar/varbinary fields
inline constexpr uint8_t kVersionDbase3Memo = 0x83;
inline constexpr uint8_t kVersionDbase4Memo = 0x8B;
inline constexpr uint8_t kVersionFoxMemo = 0xF5;
inline constexpr uint8_t kVersionLevel7Memo = 0x8C;  // level 7 with a .DBT memo file

// The Visual FoxPro layout: the 263-byte area after the descriptors, binary field types, field
// flags and the memo flag in header byte 28.
inline bool IsVisualFoxVersion(uint8_t v) {
    return v == kVersionVisualFox || v == kVersionVisualFoxAutoinc || v == kVersionVisualFoxVarchar;
}

// Whether a field of this type keeps its contents in the memo file: M and G, and B except in the
// Visual FoxPro layout, where B is a binary double.
inline bool IsMemoType(char type, uint8_t version) {
    return type == 'M' || type == 'G' || (type == 'B' && !IsVisualFoxVersion(version));
}

inline bool IsAcceptedVersion(uint8_t v) {
    return v == kVersionDbase3 || v == kVersionDbase4 || IsVisualFoxVersion(v) ||
           v == kVersionDbase3Memo || v == kVersionDbase4Memo || v == kVersionFoxMemo ||
           v == kVersionLevel7Memo;
}

inline constexpr uint8_t kTerminator = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr uint32_t kFoxAreaSize = 263;  // after the terminator of version 0x30 tables
inline constexpr char kActiveMark = ' ';
inline constexpr char kDeletedMark = '*';

// Logical (L) fields are written "T" or "F". Read back, a first letter of true in any of the
// languages other writers use (T, Y, J) means true, anything else (F, N, blank, "?") false; typed
// in, these false letters are taken as false too.
constexpr bool IsLogicalTrueLetter(char c) {
    return c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == 'J' || c == 'j';
}
constexpr bool IsLogicalFalseLetter(char c) {
    return c == 'F' || c == 'f' || c == 'N' || c == 'n';
}

// Header length minus this is the descriptor area (the 32-byte header and the terminator; for
// version 0x30 also the 263-byte area).
inline constexpr uint32_t kDescriptorAreaOverhead = kHeaderSize + 1;
inline constexpr uint32_t kFoxDescriptorAreaOverhead = kHeaderSize + 1 + kFoxAreaSize;

inline constexpr uint32_t kMaxFields = 4096;
inline constexpr uint32_t kMaxRecordLength = 65519;

// Little-endian codecs.
inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) {
    return uint64_t(GetLE32(p)) | (uint64_t(GetLE32(p + 4)) << 32);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
    PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
// Big-endian codecs: level 7 numbers and FoxPro memo headers.
inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t GetBE64(const uint8_t* p) {
    return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutBE64(uint8_t* p, uint64_t v) {
    PutBE32(p, static_cast<uint32_t>(v >> 32));
    PutBE32(p + 4, static_cast<uint32_t>(v));
}

// Level 7 binary numbers: I and + are big-endian with the sign bit flipped (so that they sort as
// their bytes do); O and @ are plain big-endian doubles.
inline int32_t GetLevel7Int(const uint8_t* p) {
    return static_cast<int32_t>(GetBE32(p) ^ 0x80000000u);
}
inline void PutLevel7Int(uint8_t* p, int32_t v) {
    PutBE32(p, static_cast<uint32_t>(v) ^ 0x80000000u);
}
inline double GetBEDouble(const uint8_t* p) {
    uint64_t bits = GetBE64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void PutBEDouble(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutBE64(p, bits);
}
// A level 7 timestamp (@) counts milliseconds from the start of the day before 1 January of
// year 1 (Julian day kLevel7StampDayZero): 1970-01-01 00:00 is 62135683200000.
inline constexpr int32_t kLevel7StampDayZero = 1721425;

inline double GetLEDouble(const uint8_t* p) {
    uint64_t bits = GetLE64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void PutLEDouble(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutLE64(p, bits);
}

}  // namespace kestrel
