#pragma once

#include "vk/color/SpectrumArray.h"
#include "ymf/core/YmfVersion.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

namespace vk {
class ColorTransform;
} // namespace vk

namespace ymf {
class YmfColorSpecNode;
} // namespace ymf

namespace ymf::resource {

class CanonicalSpectralProjectionSpec;

// How the canonical channels of a non-spectral specification map back to
// spectra, and directly to the canonical channels of chosen other
// projections. Filled by its maker, then shared as a pointer to const.
class SpectralReconstructionSpec
{
public:
    using CanonicalKey = boost::shared_ptr<const CanonicalSpectralProjectionSpec>;
    struct KeyHash
    {
        std::size_t operator()(const CanonicalKey& key) const noexcept;
    };
    // The same pointer, or fuzzy-equivalent projections.
    struct KeyEqual
    {
        bool operator()(const CanonicalKey& a, const CanonicalKey& b) const;
    };
    using DirectTransforms =
        std::unordered_map<CanonicalKey, std::shared_ptr<const vk::ColorTransform>, KeyHash, KeyEqual>;

    SpectralReconstructionSpec() = default;
    SpectralReconstructionSpec(vk::SpectrumArray toSpectralMatrix, bool builtWithoutExamples);

    // One spectrum per canonical channel: the spectrum of channel values c is
    // the sum of c[k] times spectrum k. No spectra: spectra cannot be
    // reconstructed.
    vk::SpectrumArray toSpectralMatrix;
    // From this reconstruction's canonical channels to those of a target.
    DirectTransforms directTransforms;
    // Derived without example spectra, so it can be derived again at will;
    // such a matrix is neither written nor compared.
    bool builtWithoutExamples = false;

    // An empty transform is ignored. Without replace an entry under an
    // equivalent key stays as it is.
    void addDirectTransform(const CanonicalKey& key, std::shared_ptr<const vk::ColorTransform> transform, bool replace);
    // Empty when there is none.
    std::shared_ptr<const vk::ColorTransform> findDirectTransform(const CanonicalKey& key) const;

    // No matrix or one of `channels` spectra, and direct transforms from that
    // many channels.
    bool isCompatibleWithChannelCount(std::size_t channels) const;

    bool isEqual(const SpectralReconstructionSpec& other) const;
    bool isEquivalent(const SpectralReconstructionSpec& other) const;

    // Direct transforms exist only for trichromatic spaces; the reason
    // replaces *reason when one is passed.
    bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const;

    // The matrix as the node's "ToSpectralMatrix", unless there is none or it
    // was built without examples.
    bool write(YmfColorSpecNode* node, bool uncache) const;
};

// The node's "ToSpectralMatrix" (no spectra when absent); empty for no node.
boost::shared_ptr<const SpectralReconstructionSpec> readSpectralReconstruction(const YmfColorSpecNode* node);

boost::shared_ptr<const SpectralReconstructionSpec> makeSpectralReconstruction(vk::SpectrumArray toSpectralMatrix,
                                                                               bool builtWithoutExamples);

// A reconstruction for the canonical projection from example spectra (may
// hold none) with the solver of the given mode, and for a non-standard
// trichromatic projection a direct transform to CIE XYZ. Throws
// std::invalid_argument for a mode outside 0 to 5 and for curves or examples
// the solver cannot use.
boost::shared_ptr<SpectralReconstructionSpec>
deriveSpectralReconstruction(const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& canonical,
                             const vk::SpectrumArray& exampleSpectra, int mode);

// Process-wide, made on first use: the reconstruction without matrix, and
// the one derived for the standard canonical projection without examples.
const boost::shared_ptr<const SpectralReconstructionSpec>& defaultSpectralReconstruction();
const boost::shared_ptr<const SpectralReconstructionSpec>& standardSpectralReconstruction();

} // namespace ymf::resource
