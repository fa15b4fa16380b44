#pragma once

#include "decode/common/FactorizedBtfData.h"
#include "utils/YmfEnumerations.h"
#include "ymf/nodes/HemisphereLerpLUT.h"
#include "ymf/nodes/YmfChunkedDataNode.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace ymf::resource {
class ColorSpec;
}
namespace KELMIRO::utils {
class ProgressListener;
}

// The matrix-factorised BTF classes Dfmf (one factorisation per colour
// channel over all view and light pairs) and Dpvf (one per measured view and
// channel over the lights of that view): the state their decoders share and
// the readers of their component matrices. Channels are the decorrelated
// Y, U, V; a channel's value is the dot product of a row of "MatrixSxV"
// (texels) with a row of "MatrixU" (angular samples).
namespace KELMIRO::decode {

class MatFac
{
public:
    // Fills every member from the representation. Logs the cause and
    // returns false for an untrichromatic target, no chunk lookup operator,
    // an unknown texture origin, direction tables that cannot be built and
    // cached tables that do not fit the directions. Builds missing
    // interpolation tables and caches them in a writable file. Colour
    // library errors propagate.
    bool load(ymf::YmfChunkedDataNode& representation, const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
              const ymf::TextureOrigin& requestedOrigin, utils::ProgressListener* progress);

    std::uint64_t viewCount = 0;
    std::uint64_t lightCount = 0;
    utils::HemisphereLerpLUT viewTable;
    utils::HemisphereLerpLUT lightTable;
    // Empty: the channels are linear.
    ymf::DecorrelatingTransform decorrelation;
    // Decorrelated (Y, U, V) to the target, column-major.
    std::array<float, 9> yuvToRgb{};
    // Whether v must be mirrored: the stored origin differs from the one asked for.
    bool flipV = true;
};

// One record per channel (Y, U, V). All chunks of a channel land in its one
// record. False, after logging, when the chunks cannot be read or their
// matrices do not fit each other or the directions of `state`.
bool readDfmfMatrices(const MatFac& state, ymf::YmfChunkedDataNode& representation,
                      std::vector<FactorizedBtfDataFloat>& matrices);
// One record per view and channel, view by view: view v, channel c at 3v + c.
bool readDpvfMatrices(const MatFac& state, ymf::YmfChunkedDataNode& representation,
                      std::vector<FactorizedBtfDataFloat>& matrices);

} // namespace KELMIRO::decode
