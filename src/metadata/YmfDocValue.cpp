/*
 * Gives a metadata value its assignment, its content comparison and its kind name. Each of them
 * follows the alternative the variant holds: assignment visits the source and builds the same
 * alternative anew in the target, comparison matches the two indices and then picks a rule by
 * type, and the name is looked up by index. No state is kept between calls.
 */
#include "metadata/YmfDocValue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ymf {

namespace {

// Looked up by variant index, so the order must match the alternatives of YmfDocValueVariant;
// index 7 gives "MultiDimArrayFloat".
constexpr std::array<const char*, 13> docValueKindNames = {
    "Boolean", "Integer",     "Decimal", "ArrayInt1D", "ArrayDec1D", "ArrayDec2D", "ArrayDec3D", "MultiDimArrayFloat",
    "String",  "ArrayString", "Mat33",   "Vec2D",      "SizeInt"};

bool docFloatsEqual(const float* a, const float* b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

template <std::size_t N> bool extentsEqual(const boost::multi_array<float, N>& a, const boost::multi_array<float, N>& b)
{
    return std::equal(a.shape(), a.shape() + N, b.shape());
}

std::uint64_t multiDimElementCount(const std::vector<std::uint64_t>& shape)
{
    std::uint64_t count = 1;
    for (const std::uint64_t size : shape) {
        count *= size;
    }
    return count;
}

} // namespace

std::string docValueTypeName(const YmfDocValue& value)
{
    // A valueless variant has the index variant_npos, for which at() throws std::out_of_range
    // instead of reading past the table.
    return docValueKindNames.at(value.index());
}

bool docValuesEqual(const YmfDocValue& a, const YmfDocValue& b)
{
    if (a.index() != b.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b);
            if constexpr (std::is_same_v<T, float>) {
                return left == right;
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                return left.size() == right.size() && docFloatsEqual(left.data(), right.data(), left.size());
            } else if constexpr (std::is_same_v<
                                     T,
                                     boost::multi_array<float, 2>> || std::is_same_v<T, boost::multi_array<float, 3>>) {
                // The extents come first: 2x3 and 3x2 both hold six floats and could otherwise
                // compare equal.
                return extentsEqual(left, right) && docFloatsEqual(left.data(), right.data(), left.num_elements());
            } else if constexpr (std::is_same_v<T, MultiDimArrayFloat>) {
                const std::uint64_t count = multiDimElementCount(left.shape);
                // Shape {2, 2} equals shape {4} when the first four floats match. Floats beyond
                // the product of the shape are ignored.
                return count == multiDimElementCount(right.shape) && left.data.size() >= count
                    && right.data.size() >= count && docFloatsEqual(left.data.data(), right.data.data(), count);
            } else if constexpr (std::is_same_v<
                                     T, vk::MatrixT<float, 3, 3>> || std::is_same_v<T, vk::MatrixT<float, 3, 1>>) {
                return docFloatsEqual(left.data(), right.data(), static_cast<std::size_t>(left.size()));
            } else {
                return left == right;
            }
        },
        static_cast<const YmfDocValueVariant&>(a));
}

YmfDocValue& YmfDocValue::operator=(const YmfDocValue& other)
{
    // emplace destroys the held value before it builds the new one, so self-assignment would read
    // a destroyed object.
    if (this != &other) {
        std::visit([this](const auto& held) { emplace<std::decay_t<decltype(held)>>(held); },
                   static_cast<const YmfDocValueVariant&>(other));
    }
    return *this;
}

YmfDocValue& YmfDocValue::operator=(YmfDocValue&& other)
{
    if (this != &other) {
        // The source keeps its kind; only its content is moved from.
        std::visit([this](auto& held) { emplace<std::decay_t<decltype(held)>>(std::move(held)); },
                   static_cast<YmfDocValueVariant&>(other));
    }
    return *this;
}

} // namespace ymf
