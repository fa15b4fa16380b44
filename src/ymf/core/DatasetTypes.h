#pragma once

#include "vk/base/SmartEnum.h"

namespace ymf {

struct DatatypeTagBase
{
    enum value_type { boolean, half, link, timestamp };
    static const char* const names[4];
};

// The logical type of a dataset's values, stored by name in "ymf.datatype".
// Any other stored name reads as an entry of index 4 that is none of these.
using DatatypeTag = vk::SmartEnum<DatatypeTagBase>;

// What datasetValueType reports.
enum class DatasetValueType : int
{
    None = 0,
    String = 1,
    Integer = 2,
    Float = 3,
    Compound = 4,
    Boolean = 5,
    Half = 6,
};

} // namespace ymf
