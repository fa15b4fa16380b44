#pragma once

#include <string>

namespace ymf {
class YmfCarpaintNode;
class YmfFile;
} // namespace ymf

namespace KELMIRO::carpaint {
struct CarPaintDecodingState;
}

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::legacy {

// Writes a first-model car paint loaded from a CPAC file as a new material
// with a "com.vemko.Carpaint" representation, importing its XML header
// first. An empty name is taken from the header's meta "Name", else
// "UnnamedMaterial". An existing material is refused unless `replace` is
// set; then its representations are emptied and the resources rewritten in
// place. A colour table in the sampled-directions form has no place in the
// representation and is refused before anything is written. Throws
// std::runtime_error; what a failing write completed stays in the file.
ymf::YmfCarpaintNode* writeCarPaint1ToYmf(ymf::YmfFile* file, const carpaint::CarPaintDecodingState& state,
                                          const std::string& materialName, bool replace,
                                          utils::ProgressListener* progress);

} // namespace KELMIRO::legacy
