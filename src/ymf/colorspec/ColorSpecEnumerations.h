#pragma once

#include "vk/base/SmartEnum.h"

// Enumerations of colour specifications that appearance files store by name
// (a colour-spec node's "Type" and its tristimulus specification).

namespace ymf::resource {

struct ColorSpecTypeBase
{
    enum value_type { Spectral, NonSpectral };
    static const char* const names[2];
};

struct CIEIlluminantBase
{
    enum value_type { A, D50, D55, D65, D75, E, FL1, FL2, FL4, FL7, FL8, FL11, FL12 };
    static const char* const names[13];
};

struct CIEObserverBase
{
    enum value_type { CIE1931_2Degree, CIE1960_10Degree, CIE2006 };
    static const char* const names[3];
};

struct TristimulusMethodBase
{
    enum value_type { Default };
    static const char* const names[1];
};

using ColorSpecType = vk::SmartEnum<ColorSpecTypeBase>;
using CIEIlluminant = vk::SmartEnum<CIEIlluminantBase>;
using CIEObserver = vk::SmartEnum<CIEObserverBase>;
using TristimulusMethod = vk::SmartEnum<TristimulusMethodBase>;

} // namespace ymf::resource
