/*
 * Turns wide text into bytes with <U...> escapes and back. For writing, an Escaper walks the text
 * once: a character either goes out as its byte, after closing any open escape, or becomes an item
 * in an escape that stays open for its neighbours. Reading walks the bytes with one index and a
 * flag for being inside an escape, and puts U+FFFD where an item is malformed instead of failing.
 */
#include "utils/EscapedAscii.h"

#include "utils/detail/Windows1252Table.h"

#include <algorithm>
#include <cstdio>

namespace KELMIRO::utils {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t lastCodePoint = 0x10FFFF;

bool isHighSurrogate(char32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
bool isLowSurrogate(char32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }
bool isSurrogate(char32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

char lowByte(char32_t value) { return static_cast<char>(value & 0xFF); }

void appendItem(std::string& out, char32_t codePoint)
{
    // Callers pass at most 0x10FFFF, so the longest item is seven characters, as in "+10FFFF", and
    // fits with its terminator.
    char item[16];
    const int length = std::snprintf(item, sizeof item, "+%04lX", static_cast<unsigned long>(codePoint));
    out.append(item, static_cast<std::size_t>(length));
}

class Escaper
{
public:
    // Holds a view of the text and a reference to the pairs, so both must outlive the object; only
    // the excluded characters are copied.
    Escaper(std::wstring_view text, bool keepLatin1, std::string_view excluded, const std::vector<std::string>& pairs)
        : text(text), keepLatin1(keepLatin1), excluded(excluded), pairs(pairs)
    {
        // isExcluded searches by bisection, which needs sorted characters.
        std::sort(this->excluded.begin(), this->excluded.end());
    }

    // Good for one call, as the result is moved out of the object at the end.
    std::string run()
    {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<char32_t>(text[i]);
            // isPlain must come first: it limits c to 0xFF, so the low byte that the other two
            // tests compare is the whole character.
            if (isPlain(c) && !isExcluded(c) && !pairMatches(i)) {
                closeEscape();
                out.push_back(static_cast<char>(c));
                continue;
            }
            openEscape();
            if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
                const auto low = static_cast<char32_t>(text[i + 1]);
                // Each half gives ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                appendItem(out, 0x10000 + ((c & 0x3FF) << 10) + (low & 0x3FF));
                // The low half is already written and must not be judged again.
                ++i;
            } else if (c == 0 || c == replacementCharacter || isSurrogate(c) || c > lastCodePoint) {
                // A high surrogate without its low partner is escaped on its
                // own; the character after it is judged separately so that it
                // is not lost.
                out.push_back('?');
            } else {
                appendItem(out, c);
            }
        }
        closeEscape();
        return std::move(out);
    }

private:
    // 0x80 to 0x9F are escaped even with keepLatin1, because the reader takes those bytes as
    // Windows-1252 and would return other characters.
    bool isPlain(char32_t c) const { return (c >= 1 && c <= 0x7F) || (keepLatin1 && c >= 0xA0 && c <= 0xFF); }

    bool isExcluded(char32_t c) const { return std::binary_search(excluded.begin(), excluded.end(), lowByte(c)); }

    bool pairMatches(std::size_t i) const
    {
        const char first = lowByte(static_cast<char32_t>(text[i]));
        // The end of the text counts as a zero byte, and so does the missing second character of a
        // one-character pair. Thus "." matches a final dot, and also a dot before U+0100, whose
        // low byte is zero.
        const char next = i + 1 < text.size() ? lowByte(static_cast<char32_t>(text[i + 1])) : '\0';
        return std::any_of(pairs.begin(), pairs.end(), [&](const std::string& pair) {
            const char second = pair.size() > 1 ? pair[1] : '\0';
            return !pair.empty() && pair[0] == first && second == next;
        });
    }

    void openEscape()
    {
        if (!inEscape)
            out += "<U";
        inEscape = true;
    }

    void closeEscape()
    {
        if (inEscape)
            out.push_back('>');
        inEscape = false;
    }

    std::wstring_view text;
    bool keepLatin1;
    std::string excluded;
    const std::vector<std::string>& pairs;
    std::string out;
    bool inEscape = false;
};

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

wchar_t characterOfByte(char byte)
{
    // Unsigned first, since a signed char would make 0x80 negative and miss the range below.
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x80 && value <= 0x9F)
        return detail::windows1252HighControls[value - 0x80];
    return static_cast<wchar_t>(value);
}

} // namespace

std::string toEscapedAscii(std::wstring_view text, bool keepLatin1, std::string_view excluded,
                           const std::vector<std::string>& pairs)
{
    return Escaper(text, keepLatin1, excluded, pairs).run();
}

std::wstring fromEscapedAscii(std::string_view text)
{
    // Without a zero byte find gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find('\0'));
    std::wstring out;
    out.reserve(text.size());
    bool inEscape = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!inEscape) {
            // "<U" alone is ordinary text; only a following item sign opens an escape. The index
            // moves to that sign, so the next round reads the item.
            if (c == '<' && i + 2 < text.size() && text[i + 1] == 'U' && (text[i + 2] == '+' || text[i + 2] == '?')) {
                inEscape = true;
                i += 2;
            } else {
                out.push_back(characterOfByte(c));
                ++i;
            }
            continue;
        }
        if (c == '+') {
            ++i;
            // Leading zeros do not count as digits: "+0000041" has two, while "+0" has none and is
            // rejected.
            while (i < text.size() && text[i] == '0')
                ++i;
            const std::size_t firstDigit = i;
            char32_t value = 0;
            for (; i < text.size() && hexDigitValue(text[i]) >= 0; ++i) {
                // Stop accumulating past six digits; such an item is rejected anyway.
                if (i - firstDigit < 6)
                    value = (value << 4) | static_cast<char32_t>(hexDigitValue(text[i]));
            }
            const std::size_t digits = i - firstDigit;
            // An item cut off by the end of the text or followed by another character is rejected,
            // even if its digits are good.
            const bool terminated = i < text.size() && (text[i] == '+' || text[i] == '>' || text[i] == '?');
            const bool valid = terminated && digits >= 1 && digits <= 6 && value >= 1 && value <= lastCodePoint
                               && !isSurrogate(value);
            out.push_back(static_cast<wchar_t>(valid ? value : replacementCharacter));
        } else if (c == '?') {
            out.push_back(static_cast<wchar_t>(replacementCharacter));
            ++i;
        } else {
            // Only '>' is consumed. Another character ends the escape but stays for the next
            // round, so "<U+41<U+42>" gives U+FFFD and then B from the second escape.
            inEscape = false;
            if (c == '>')
                ++i;
        }
    }
    return out;
}

} // namespace KELMIRO::utils
