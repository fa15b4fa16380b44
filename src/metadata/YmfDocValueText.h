#pragma once

#include "metadata/YmfDocValue.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// Texts of metadata values: the text rules for numbers and bools, parsing a
// text by a definition's data-type name, date recognition and the text form
// of every kind.
namespace ymf {

// The rules work on the plain-ASCII form of the text ('?' for anything
// else), skip leading white space and one '+' (not followed by a sign, not
// at the end), and refuse anything after the number.
std::optional<std::int32_t> parseIntText(const std::wstring& text);
// An integer of -128 .. 127 that is 0 or 1.
std::optional<bool> parseBoolText(const std::wstring& text);
std::optional<float> parseFloatText(const std::wstring& text);

// By data-type name (case-insensitive): "Boolean" (also yes/no, true/false),
// "Decimal", "Integer", "String" and "Enumeration" give that kind with 0 or
// false for a text that fails; any other name (or none) gives the first of
// Decimal, Integer, Boolean, an ISO date text and the text itself that fits.
// Never throws for a bad text.
YmfDocValue parseDocValue(const std::wstring& text, const std::wstring& dataTypeName);

// Tries "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S" and
// "%d-%m-%Y" (each only when the text holds its separators); characters
// after what a format reads are ignored.
bool recognizeDate(const std::wstring& text, boost::posix_time::ptime& time);

// The text form: floats as the classic-locale stream prints them (6
// significant digits), arrays in brackets with one space between elements,
// Mat33 as three lines, Vec2D as three numbers, SizeInt as "w x h".
void writeDocValueText(std::wostream& stream, const YmfDocValue& value);
// A String copies its text; every other kind goes through writeDocValueText.
bool docValueToWString(const YmfDocValue& value, std::wstring& text);

} // namespace ymf
