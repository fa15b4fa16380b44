#pragma once

#include "vk/image/MatrixT.h"
#include "vk/image/SizeT.h"

#include <boost/multi_array.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ymf {

// The kinds of a metadata value; the index of each is fixed, since type-name
// and conversion tables and stored documents key on it.
enum class YmfDocValueKind : std::int32_t {
    Boolean = 0,
    Integer = 1,
    Decimal = 2,
    ArrayInt1D = 3,
    ArrayDec1D = 4,
    ArrayDec2D = 5,
    ArrayDec3D = 6,
    MultiDimArrayFloat = 7,
    String = 8,
    ArrayString = 9,
    Mat33 = 10,
    Vec2D = 11,
    SizeInt = 12,
};

// A float block of any rank; the element count is the product of the shape.
struct MultiDimArrayFloat
{
    std::vector<float> data;
    std::vector<std::uint64_t> shape;
};

using YmfDocValueVariant = std::variant<bool, std::int32_t, float, std::vector<std::int32_t>, std::vector<float>,
                                        boost::multi_array<float, 2>, boost::multi_array<float, 3>, MultiDimArrayFloat,
                                        std::wstring, std::vector<std::wstring>, vk::MatrixT<float, 3, 3>,
                                        vk::MatrixT<float, 3, 1>, vk::SizeT<std::int32_t>>;

// A typed metadata value; the alternative's index is its YmfDocValueKind.
// Default-constructed it is Boolean false.
class YmfDocValue : public YmfDocValueVariant
{
public:
    using YmfDocValueVariant::YmfDocValueVariant;

    YmfDocValue() = default;
    YmfDocValue(const YmfDocValue&) = default;
    YmfDocValue(YmfDocValue&&) = default;
    ~YmfDocValue() = default;

    // boost::multi_array assigns only between arrays of equal extents, so the
    // variant's own assignment (which assigns in place when both hold the same
    // kind) would fail for two arrays of different sizes. These replace the
    // held value instead.
    YmfDocValue& operator=(const YmfDocValue& other);
    YmfDocValue& operator=(YmfDocValue&& other);

    YmfDocValueKind kind() const noexcept { return static_cast<YmfDocValueKind>(index()); }

    // Boolean as is, Integer and Decimal != 0 (NaN is true), String by the
    // bool text rule. Any other kind, or a text that fails, stores the
    // fallback and gives false.
    bool toBool(bool& out, bool fallback) const;
    // Boolean as 1 or 0, Integer converted, Decimal as is, String by the
    // float text rule; otherwise as toBool.
    bool toFloat(float& out, float fallback) const;
};

// The name of the value's kind: "Boolean", "Integer", ... "SizeInt".
std::string docValueTypeName(const YmfDocValue& value);

// Content comparison of two values of the same kind (false for different
// kinds). Floats compare with ==, so a value holding NaN is unequal to
// itself. MultiDimArrayFloat compares its elements in storage order, not its
// shape.
bool docValuesEqual(const YmfDocValue& a, const YmfDocValue& b);

} // namespace ymf
