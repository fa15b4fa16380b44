#pragma once

#include "metadata/YmfNodePath.h"
#include "metadata/YmfPropertyDefinition.h"

#include <cstdint>
#include <optional>
#include <string>

// The value syntax of metadata-definition files, shared by the validating
// reader's attribute readers.

namespace Libraries::Materials::MetaData {

// The data type that a "DataType" text names, ignoring case; a missing or
// empty text is String. Structure is no data type a property may name.
std::optional<YmfDataType> definitionDataType(const std::wstring& text);

// "True"/"Yes" and "False"/"No", ignoring case; anything else, the empty text
// included, is no Boolean.
std::optional<bool> parseDefinitionBoolean(const std::wstring& text);

// Leading white space, one sign (a '+' not followed by another sign), decimal
// digits to the end, within the signed 32-bit range.
std::optional<std::int32_t> parseDefinitionInteger(const std::wstring& text);

// Leading white space, an optional '+' (not last, not before another sign),
// then one single-precision number taking the whole rest. Characters outside
// ASCII make the text invalid.
std::optional<float> parseDefinitionDecimal(const std::wstring& text);

// A "YmfNode" path: split at '/' and '\' (a run of separators counts as one),
// each name trimmed of white space and escaped into a node name. The empty
// text is one empty name; a leading or trailing separator yields an empty
// first or last name.
YmfNodePath parseDefinitionNodePath(const std::wstring& text);

} // namespace Libraries::Materials::MetaData
