#pragma once

#include "metadata/YmfDocValue.h"

#include <cstdint>
#include <string>
#include <vector>

// Lenient conversions between the kinds of metadata values. What can be
// carried over is; a loss is logged as a warning (message, context name,
// ")") through the appearance-format logger, and only pairs of kinds that
// make no sense throw std::runtime_error "type not supported for conversion".
namespace ymf {

using DocVec3 = vk::MatrixT<float, 3, 1>;

// Converts `source` into the kind of `target` and stores it there; the kind
// of `target` never changes, and a throw leaves it as it was. The context
// names the value in warnings (entry name "." value name).
void convertDocValue(YmfDocValue& target, const YmfDocValue& source, const std::wstring& context);

// One per target kind; each throws for sources it has no rule for.
bool docValueToBool(const YmfDocValue& source, const std::wstring& context);
std::int32_t docValueToInt(const YmfDocValue& source, const std::wstring& context);
float docValueToFloat(const YmfDocValue& source, const std::wstring& context);
std::vector<float> docValueToFloatArray(const YmfDocValue& source, const std::wstring& context);
DocVec3 intArrayToVec3(const std::vector<std::int32_t>& source, const std::wstring& context);
DocVec3 floatArrayToVec3(const std::vector<float>& source, const std::wstring& context);
// Every kind has a text form.
std::wstring docValueToText(const YmfDocValue& source, const std::wstring& context);

// Text conversions with their warnings: 0, false or an empty array when the
// text fails its rule.
std::int32_t textToInt(const std::wstring& text, const std::wstring& context);
bool textToBool(const std::wstring& text, const std::wstring& context);
float textToFloat(const std::wstring& text, const std::wstring& context);
// One element, or none when the text is no float.
std::vector<float> textToFloatArray(const std::wstring& text, const std::wstring& context);
// One element per text; a text that is no float gives 0 in its place.
std::vector<float> textsToFloatArray(const std::vector<std::wstring>& texts, const std::wstring& context);

} // namespace ymf
