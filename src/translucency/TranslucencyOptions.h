#pragma once

#include <boost/program_options/options_description.hpp>

#include <cstdint>
#include <string>

namespace KELMIRO::translucency {

// What a translucency fit reads and writes. The values are the ones the
// volumetric importer starts with.
struct ToolOptions
{
    std::wstring input;
    std::wstring output;
    std::wstring chipDefinitionFile;
    double refractiveIndex = 1.48;
    std::int32_t materialIndex = -1;
};

// The measuring instrument: aperture diameter in millimetres and the
// regular expression that finds a chip's thickness in a measurement name.
struct InstrumentOptions
{
    double apertureDiameter = 0.0;
    std::wstring autoThicknessExpression;
};

// Descriptions bound to the record, which must outlive them and the
// notification of the parsed values. Keys with a default ("ior",
// "aperture") take the record's value at the time of the call; keys
// without one leave their field alone when absent. Wide values are read
// from narrow input as UTF-8 (the local 8-bit encoding here) whatever the
// global locale.
boost::program_options::options_description makeToolOptions(ToolOptions& options);
boost::program_options::options_description makeInstrumentOptions(InstrumentOptions& options);

} // namespace KELMIRO::translucency
