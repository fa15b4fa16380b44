/*
 * Provides the error texts, the conversions between text and values, and the whole-file reading
 * and writing that the document code builds on. The date and number parsers take the entire text
 * or nothing: white space around it is trimmed, and an unread remainder gives nullopt. Their
 * formatting counterparts use the same spellings, INF and NaN included. The file functions report
 * through result codes, with a separate text for failures that the system can explain.
 */
#include "cxf/CxFRuntime.h"

#include "vk/base/RegularFileReading.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace cxfrt {
namespace {

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; isCalendarDate tests that first.
int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Years of four digits keep the text within what xs:dateTime readers take
// everywhere and the arithmetic of every reader within 64 bits.
bool isCalendarDate(const DateTime& value)
{
    // The order matters: the month's range is settled before daysInMonth uses it as an index. The
    // zone may reach 14 hours, or 840 minutes, either way, and 60 seconds are already too many.
    return value.year >= 1 && value.year <= 9999 && value.month >= 1 && value.month <= 12 && value.day >= 1
        && value.day <= daysInMonth(value.year, value.month) && value.hour >= 0 && value.hour <= 23 && value.minute >= 0
        && value.minute <= 59 && std::isfinite(value.seconds) && value.seconds >= 0.0F && value.seconds < 60.0F
        && value.offsetMinutes >= -14 * 60 && value.offsetMinutes <= 14 * 60;
}

bool isWhiteSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// Returns a view into the caller's characters, so it is valid only as long as they are. White
// space inside the text stays and makes the parsers refuse it.
std::wstring_view trimmed(std::wstring_view text)
{
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Plain ASCII of a number text; none for any other character.
std::optional<std::string> asciiOf(std::wstring_view text)
{
    std::string ascii;
    ascii.reserve(text.size());
    for (wchar_t c : text) {
        // The lower bound refuses the null character, and negative values where wchar_t is signed.
        if (c <= 0 || c >= 0x80)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

// Exactly `count` decimal digits at `position`, which advances past them.
std::optional<int> digits(std::wstring_view text, std::size_t& position, std::size_t count)
{
    // Relies on `position` never being past the end, or the unsigned subtraction would wrap. The
    // callers keep to this by advancing only over characters they have matched. On failure
    // `position` stays where it was.
    if (text.size() - position < count)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const wchar_t c = text[position + i];
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    position += count;
    return value;
}

bool expect(std::wstring_view text, std::size_t& position, wchar_t c)
{
    if (position >= text.size() || text[position] != c)
        return false;
    ++position;
    return true;
}

} // namespace

std::string describeError(int code)
{
    switch (code) {
    case Success:
        return "no error";
    case FileNotReadable:
        return "the file cannot be read";
    case FileTooLarge:
        // Spells out the limit that the code takes from maxFileSize, so the two have to change
        // together.
        return "the file is larger than 64 MiB";
    case NotWellFormed:
        // The 256 here repeats the depth limit of the document parser and has to follow it.
        return "the document is not well-formed XML or holds constructs that are refused "
               "(a document type declaration, external entities, nesting deeper than 256 levels)";
    case NotThisDocumentType:
        return "the document is not a CxF document of this version";
    case InvalidText:
        return "the text holds characters that XML documents cannot hold";
    case InvalidNumber:
        return "the number is not finite or outside the range of its field";
    case FileNotWritable:
        return "the file cannot be written";
    case InvalidDateTime:
        return "the date and time are outside the calendar";
    case ContentTooLarge:
        return "the document holds more elements and text than a file of its size can";
    default:
        return "unknown error code " + std::to_string(code);
    }
}

// Scans from left to right with one shared position, each field at its fixed width. Seconds are
// required, while the fraction and the zone are optional; without a zone, offsetMinutes keeps its
// initial value. Most ranges are left to isCalendarDate at the end, so an hour of 24 gets through
// the scan and is refused there.
std::optional<DateTime> parseDateTime(std::wstring_view text)
{
    text = trimmed(text);
    std::size_t position = 0;
    DateTime value;
    const auto year = digits(text, position, 4);
    if (!year || !expect(text, position, L'-'))
        return std::nullopt;
    const auto month = digits(text, position, 2);
    if (!month || !expect(text, position, L'-'))
        return std::nullopt;
    const auto day = digits(text, position, 2);
    if (!day || !expect(text, position, L'T'))
        return std::nullopt;
    const auto hour = digits(text, position, 2);
    if (!hour || !expect(text, position, L':'))
        return std::nullopt;
    const auto minute = digits(text, position, 2);
    if (!minute || !expect(text, position, L':'))
        return std::nullopt;
    const auto second = digits(text, position, 2);
    // Has to be refused here: the clamp further down would pull 60 back to just under 60, and
    // isCalendarDate would then accept it.
    if (!second || *second > 59)
        return std::nullopt;
    value.year = *year;
    value.month = *month;
    value.day = *day;
    value.hour = *hour;
    value.minute = *minute;

    double seconds = *second;
    if (position < text.size() && text[position] == L'.') {
        const std::size_t start = position;
        ++position;
        while (position < text.size() && text[position] >= L'0' && text[position] <= L'9')
            ++position;
        // A point without a digit after it is refused.
        if (position == start + 1)
            return std::nullopt;
        // At most nine digits count; the field is single precision anyway.
        const auto fraction = asciiOf(text.substr(start, std::min<std::size_t>(position - start, 10)));
        // The piece holds the point and up to nine digits, so \".25\" becomes \"0.25\" and adds
        // 0.25. Only a point and digits were matched, so asciiOf cannot have failed.
        seconds += std::strtod(("0" + *fraction).c_str(), nullptr);
    }
    // Floats just below 60 lie about 0.000004 apart, so 59.999999999 becomes 60.0F in this cast.
    value.seconds = static_cast<float>(seconds);
    // A fraction just below the next second may round up to it in single
    // precision; keep it within the minute.
    if (value.seconds >= 60.0F)
        value.seconds = std::nextafter(60.0F, 0.0F);

    if (position < text.size()) {
        const wchar_t sign = text[position];
        // Z has to be the last character; with anything after it, the text falls through to the
        // refusal below.
        if (sign == L'Z' && position + 1 == text.size()) {
            ++position;
        } else if (sign == L'+' || sign == L'-') {
            ++position;
            const auto zoneHours = digits(text, position, 2);
            if (!zoneHours || !expect(text, position, L':'))
                return std::nullopt;
            const auto zoneMinutes = digits(text, position, 2);
            if (!zoneMinutes || *zoneMinutes > 59)
                return std::nullopt;
            // \"+05:30\" gives 5 * 60 + 30 = 330 and is stored as -330. Two digits allow hours up
            // to 99 here; isCalendarDate later refuses whatever exceeds 840 minutes.
            const int zone = *zoneHours * 60 + *zoneMinutes;
            // Local time + zone = UTC + 2 × zone: add the negated zone.
            value.offsetMinutes = sign == L'+' ? -zone : zone;
        } else {
            return std::nullopt;
        }
    }
    if (position != text.size() || !isCalendarDate(value))
        return std::nullopt;
    return value;
}

// Refuses what isCalendarDate refuses, so a value that parseDateTime would not give back is not
// written either.
std::optional<std::wstring> formatDateTime(const DateTime& value)
{
    if (!isCalendarDate(value))
        return std::nullopt;
    std::array<char, 64> buffer{};
    // The cast cuts the seconds off without rounding: 59.75 prints 59 here and gets its .75 below.
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day,
                  value.hour, value.minute, static_cast<int>(value.seconds));
    std::string text = buffer.data();

    // The fraction as the shortest text of the float's fractional part; the
    // whole seconds above are exact, so nothing carries into them.
    const float fraction = value.seconds - std::floor(value.seconds);
    if (fraction > 0.0F) {
        std::array<char, 32> digitsBuffer{};
        // The fixed form is needed because the shortest text of a small fraction such as 0.00001
        // would otherwise be 1e-05, which a date cannot hold.
        const auto result = std::to_chars(digitsBuffer.data(), digitsBuffer.data() + digitsBuffer.size(), fraction,
                                          std::chars_format::fixed);
        std::string fractionText(digitsBuffer.data(), result.ptr);
        // "0.25" gives ".25"; drop trailing zeros of a fixed form.
        while (fractionText.size() > 2 && fractionText.back() == '0')
            fractionText.pop_back();
        if (fractionText.starts_with("0."))
            text += fractionText.substr(1);
    }

    // A zero offset is written as Z, even if the text it was read from said \"+00:00\".
    if (value.offsetMinutes == 0) {
        text += 'Z';
    } else {
        // Undoes the negation of parseDateTime: -330 becomes 330 and prints as \"+05:30\". The
        // sign is printed on its own and the parts come from the absolute value, so -90 gives
        // \"-01:30\" without a second minus.
        const int zone = -value.offsetMinutes;
        std::snprintf(buffer.data(), buffer.size(), "%c%02d:%02d", zone < 0 ? '-' : '+', std::abs(zone) / 60,
                      std::abs(zone) % 60);
        text += buffer.data();
    }
    // Widening character by character is enough, as the text holds ASCII only.
    return std::wstring(text.begin(), text.end());
}

std::optional<double> parseDouble(std::wstring_view text)
{
    text = trimmed(text);
    if (text == L"INF" || text == L"+INF")
        return HUGE_VAL;
    if (text == L"-INF")
        return -HUGE_VAL;
    if (text == L"NaN")
        return std::nan("");
    auto ascii = asciiOf(text);
    if (!ascii || ascii->empty())
        return std::nullopt;
    std::string_view number = *ascii;
    // from_chars does not accept a leading plus, which XML numbers may have.
    if (number.front() == '+')
        number.remove_prefix(1);
    // from_chars would also read "inf" and "nan", which xs:double spells
    // otherwise.
    if (number.empty()
        || !(std::isdigit(static_cast<unsigned char>(number.front())) || number.front() == '.'
             || number.front() == '-'))
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Both tests are needed: \"1.5x\" converts without an error but stops at the x, and \"1e999\"
    // is out of range and is refused instead of becoming infinity.
    if (error != std::errc{} || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::wstring formatDouble(double value)
{
    if (std::isnan(value))
        return L"NaN";
    if (std::isinf(value))
        return value > 0 ? L"INF" : L"-INF";
    std::array<char, 64> buffer{};
    // Without a precision, to_chars gives the shortest text that reads back as the same value,
    // whatever the locale.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::wstring(buffer.data(), result.ptr);
}

// Kept apart from formatDouble because the shortest text depends on the type: 0.1F gives \"0.1\"
// here, but widened to double it would give \"0.10000000149011612\". Infinities and NaN survive
// the widening, so they can share the other function.
std::wstring formatFloat(float value)
{
    if (!std::isfinite(value))
        return formatDouble(value);
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::wstring(buffer.data(), result.ptr);
}

std::optional<std::int64_t> parseInteger(std::wstring_view text)
{
    auto ascii = asciiOf(trimmed(text));
    if (!ascii || ascii->empty())
        return std::nullopt;
    std::string_view number = *ascii;
    if (number.front() == '+')
        number.remove_prefix(1);
    std::int64_t value = 0;
    // A lone plus leaves an empty view, which from_chars reports as an error. \"12.0\" stops at
    // the point, and 9223372036854775808 is one beyond the range; both give nullopt.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

// Each wchar_t is tested as a whole code point, so surrogates (0xD800 to 0xDFFF) are refused,
// paired or not. An empty text passes.
bool isXmlText(std::wstring_view text)
{
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
            || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed)
            return false;
    }
    return true;
}

int readFile(const std::filesystem::path& path, std::string& bytes, std::string* failure)
{
    // A FIFO or a device in the file's place is refused, never waited for;
    // the size is the opened file's, whatever the path names by now.
    std::error_code error;
    const vk::FileDescriptor file = vk::openFileForReading(path, error);
    struct stat status {};
    if (file && ::fstat(file.get(), &status) != 0)
        error = std::error_code(errno, std::generic_category());
    // Collects a failed open and a failed fstat alike; `status` is used only after this point.
    if (error) {
        if (failure != nullptr)
            *failure = vk::openFailureText(path, error);
        return FileNotReadable;
    }
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > maxFileSize)
        return FileTooLarge;
    // Read in chunks up to one byte beyond the limit: the file may grow
    // while it is read.
    std::string content;
    constexpr std::size_t chunk = 1 << 20;
    // Room for the whole file and the last chunk read, so the buffer is not
    // grown (and for a moment held twice) on the way.
    content.reserve(static_cast<std::size_t>(size) + chunk);
    // A pass may still start exactly at the limit, which is how a file that has grown is noticed;
    // content can then exceed the limit by up to one chunk before the loop ends.
    while (content.size() <= maxFileSize) {
        const std::size_t start = content.size();
        content.resize(start + chunk);
        const ssize_t got = ::read(file.get(), content.data() + start, chunk);
        // Cuts the buffer back to what was read. A failed read returns -1, which counts as zero
        // bytes here, so a retry after EINTR starts at the same place.
        content.resize(start + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (failure != nullptr)
                *failure = vk::openFailureText(path, std::error_code(errno, std::generic_category()));
            return FileNotReadable;
        }
        if (got == 0)
            break;
    }
    if (content.size() > maxFileSize)
        return FileTooLarge;
    // The caller's string changes only on success; on each earlier return it is left alone.
    bytes = std::move(content);
    return Success;
}

// Turns FileWriteError into a result code and its text; exceptions of other types pass through to
// the caller.
int writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, std::string& errorDetail)
{
    errorDetail.clear();
    try {
        vk::writeWholeFile(path, bytes);
    } catch (const vk::FileWriteError& error) {
        errorDetail = error.what();
        return FileNotWritable;
    }
    return Success;
}

} // namespace cxfrt
