/*
 * Defines the name tables of the enumerations, each in the order of its enumerators, so that an
 * enumerator's value is the index of its name.
 */
#include "ymf/colorspec/ColorSpecEnumerations.h"

namespace ymf::resource {

const char* const ColorSpecTypeBase::names[2] = {"Spectral", "NonSpectral"};

const char* const CIEIlluminantBase::names[13] = {
    "A", "D50", "D55", "D65", "D75", "E", "FL1", "FL2", "FL4", "FL7", "FL8", "FL11", "FL12",
};

const char* const CIEObserverBase::names[3] = {"CIE1931_2Degree", "CIE1960_10Degree", "CIE2006"};

const char* const TristimulusMethodBase::names[1] = {"Default"};

} // namespace ymf::resource
