#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the CxF document bindings share: error codes and their descriptions,
// the date-time value, the lexical forms of numbers and dates, and reading
// and writing whole files.
namespace cxfrt {

// Results of the bindings' operations that set, add, read or write; 0 is
// success.
enum ErrorCode : int {
    Success = 0,
    FileNotReadable = 1,
    FileTooLarge = 2,
    NotWellFormed = 3,
    NotThisDocumentType = 4,
    InvalidText = 5,
    InvalidNumber = 6,
    FileNotWritable = 7,
    InvalidDateTime = 8,
    ContentTooLarge = 9,
};

// The description of a code, for "CxF error: <description>".
std::string describeError(int code);

// Larger files are refused unread: a CxF file of a few thousand measurements
// stays far below, and the parsed document takes several times the file size.
constexpr std::uintmax_t maxFileSize = 64ull * 1024 * 1024;

// A date and time as the documents hold it. `offsetMinutes` is what must be
// added to the fields to get UTC (a text zone of +02:00 is stored as -120).
struct DateTime
{
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    float seconds = 0.0F;
    int offsetMinutes = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// xs:dateTime ("2026-12-14T17:10:05.25Z", "...+02:00", or without a zone for
// UTC). None for any other text, or fields outside the calendar.
std::optional<DateTime> parseDateTime(std::wstring_view text);
// None for fields outside the calendar or a zone beyond 14 hours.
std::optional<std::wstring> formatDateTime(const DateTime& value);

// xs:double: leading and trailing white space, "INF", "-INF", "NaN", or a
// decimal number that is the whole text.
std::optional<double> parseDouble(std::wstring_view text);
// The shortest text that reads back as the same double, or float.
std::wstring formatDouble(double value);
std::wstring formatFloat(float value);
std::optional<std::int64_t> parseInteger(std::wstring_view text);

// Characters that XML 1.0 documents can hold (no other control characters,
// no surrogates, not U+FFFE and U+FFFF).
bool isXmlText(std::wstring_view text);

// Reads a whole file of at most maxFileSize bytes into `bytes`. A FIFO, a
// device, a socket or a folder at the path is FileNotReadable at once; where
// the file cannot be opened or read, `failure` (when given) names it and
// says why.
int readFile(const std::filesystem::path& path, std::string& bytes, std::string* failure = nullptr);

// Writes `bytes` whole over `path` (vk::writeWholeFile), so a failed write
// leaves neither a partial file nor a damaged old one, but for the final copy
// in place that function describes. On FileNotWritable `errorDetail` names the file and the
// system's reason.
int writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, std::string& errorDetail);

} // namespace cxfrt
