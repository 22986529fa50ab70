#pragma once
// The INI object's two text encodings (the INI object's own, not for other
// callers): strict UTF-8 and Windows-1252, and the way between them.
#include <string>
#include <string_view>

namespace mrvini::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s);
bool isAscii(std::string_view s);

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves
// undefined map to the C1 controls of the same number, so they survive a
// round trip instead of being lost.
inline constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string cp1252ToUtf8(std::string_view s);
// UTF-8 (already validated) to Windows-1252; returns the first code point
// that the code page lacks, or 0 when all of them fit.
char32_t utf8ToCp1252(std::string_view s, std::string& out);
// "U+20AC" and the like, for messages.
std::string codePointName(char32_t cp);

} // namespace mrvini::detail
