#pragma once

#include <boost/variant/variant.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ymf {

// The element types of the columns that tables declare as 32-bit "long";
// distinct from int32_t so that the column kind survives a round through
// the variant (long is 64 bits on this platform, the stored member is not).
enum class Long32 : std::int32_t {};
enum class ULong32 : std::uint32_t {};

// One column of a table dataset: exactly one typed vector, in the order of
// the column kinds 0 to 12. Strings are stored as fixed-length fields as
// wide as the longest string plus its NUL.
class TableColumn
    : public boost::variant<std::vector<float>, std::vector<double>, std::vector<std::int8_t>,
                            std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<Long32>,
                            std::vector<std::int64_t>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                            std::vector<std::uint32_t>, std::vector<ULong32>, std::vector<std::uint64_t>,
                            std::vector<std::string>>
{
public:
    using variant::variant;
    TableColumn() = default;

    // The number of rows the column holds.
    std::size_t size() const;
};

// A table in memory: columns by name, in the name order of the stored records.
using Table = std::map<std::string, TableColumn>;

} // namespace ymf
