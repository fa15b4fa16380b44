/*
 * Counts a column's rows by visiting whichever typed vector it holds.
 */
#include "ymf/core/Table.h"

#include <boost/variant/apply_visitor.hpp>

namespace ymf {

std::size_t TableColumn::size() const
{
    return boost::apply_visitor([](const auto& values) { return values.size(); }, *this);
}

} // namespace ymf
