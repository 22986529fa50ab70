// Strict UTF-8 and Windows-1252 for the INI object.
#include "framework/mrviniText_p.h"

#include <cstdint>
#include <cstring>

namespace mrvini::detail {

// Checks strict UTF-8 one sequence at a time: the lead byte fixes the length (C0, C1 and F5 and
// above are refused), and the second byte's range [lo, hi] refuses overlong forms, surrogates and
// code points above U+10FFFF. An empty string is valid.
bool validUtf8(std::string_view s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        // Configuration files are mostly ASCII: eight bytes at a time.
        std::uint64_t word;
        // The word is only skipped when all eight bytes are ASCII; any high bit drops to the
        // byte-by-byte check below. memcpy avoids an unaligned read.
        if (i + sizeof word <= n) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // For example, ED A0 80 would be the surrogate U+D800, so after ED the second byte may
            // go no higher than 9F.
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid.
        if (i + len > n)
            return false;
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

namespace {

// Writes at most three bytes, which is enough here: every caller passes either a kCp1252High value
// or a byte from A0 to FF.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point of valid UTF-8 at s[i], advancing i.
char32_t nextCodePoint(std::string_view s, size_t& i)
{
    auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80)
        return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // For E2 82 AC: more is 2, the mask 0x0F keeps 0x2, and then (0x2<<6|0x02)<<6|0x2C gives
    // 0x20AC.
    char32_t cp = c & (0x3F >> more);
    while (more-- > 0)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

} // namespace

std::string cp1252ToUtf8(std::string_view s)
{
    if (isAscii(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

char32_t utf8ToCp1252(std::string_view s, std::string& out)
{
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = nextCodePoint(s, i);
        // Code points A0 to FF are the same byte in Windows-1252. Code points 80 to 9F fall
        // through to the table, where the five C1 controls map to themselves.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == cp)
                found = k;
        // Stops at the first code point that does not fit. out then holds only the part converted
        // so far.
        if (found < 0)
            return cp;
        out += static_cast<char>(0x80 + found);
    }
    return 0;
}

std::string codePointName(char32_t cp)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits;
    // Pads to at least four digits: E9 gives "00E9", and 1F600 gives "1F600".
    for (; cp != 0 || digits.size() < 4; cp >>= 4)
        digits.insert(digits.begin(), hex[cp & 0xF]);
    return "U+" + digits;
}

} // namespace mrvini::detail
