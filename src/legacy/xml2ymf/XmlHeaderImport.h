#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace ymf {
class YmfFile;
} // namespace ymf

namespace ymf::resource {
class ColorSpec;
} // namespace ymf::resource

namespace KELMIRO::xml2ymf {

// Channel count to the colour specification assumed for raw data of that
// many channels.
using DefaultInputColorSpecs = std::map<std::uint64_t, boost::shared_ptr<const ymf::resource::ColorSpec>>;

// Converts a scanner XML header into the nodes of an open file: the
// material's metadata and example spectra, a device spec, a processing
// information of the material linked to it, and the system colour
// specification. An empty material name is taken from the header. The
// location of the processing information (below "$(MATERIAL)") goes to
// `processingInfoLocation`. `defaultInputColorSpecs` (may be null) receives
// the colour specifications the header names for raw data; `pixelSize` (may
// be null) two millimetres per pixel. False, after logging the reason on the
// "Xml" channel, when the file is not open or a step fails; what earlier
// steps wrote stays in the file. Numbers never depend on the process locale.
bool importXmlHeader(const std::string& headerText, ymf::YmfFile* file, const std::string& materialName,
                     std::string& processingInfoLocation, DefaultInputColorSpecs* defaultInputColorSpecs,
                     bool useExampleSpectra, float* pixelSize, bool createCustomFields);

// The header's meta entry "Name" as a node name (escaped, '/' and '\' as
// '_'); empty without one.
std::string materialNameFromHeader(const std::string& headerText);

} // namespace KELMIRO::xml2ymf
