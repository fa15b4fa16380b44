#pragma once

#include "carpaint/carpaint/CarPaintBTF.h"

#include <cstdint>
#include <istream>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::legacy::btfdecode {

// Bits of the flags word of readCpacContainer and of the legacy decoders'
// load.
enum CpacReadFlags : std::uint32_t {
    // Keep the BRDF only: flake chunks are skipped and the flake BTF becomes
    // the empty one.
    cpacNoFlakes = 1,
};

// Reads a chunked car-paint file "CPAC" from `stream` (positioned at its
// magic) into `state`. The flake BTF, the colour table and the edits start
// empty; the XML text, the BRDF and the patch count keep their values
// unless a chunk sets them. With `skipPatches` the flake patches are not
// read, only counted. Every chunk must lie whole inside the declared payload
// and inside the file. Throws std::runtime_error; the state is then partly
// filled.
void readCpacContainer(std::istream& stream, carpaint::CarPaintDecodingState& state, bool skipPatches,
                       std::uint32_t flags, utils::ProgressListener* progress);

} // namespace KELMIRO::legacy::btfdecode
