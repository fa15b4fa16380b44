/*
 * Supplies the names of the datatype tags, in enumerator order.
 */
#include "ymf/core/DatasetTypes.h"

namespace ymf {

const char* const DatatypeTagBase::names[4] = {"boolean", "half", "link", "timestamp"};

} // namespace ymf
