#pragma once

#include "vk/color/SpectrumArray.h"

#include <boost/shared_ptr.hpp>

namespace ymf::resource {

// How the canonical channels of a non-spectral specification map back to
// spectra. Shared as a pointer to const once made.
class SpectralReconstructionSpec
{
public:
    SpectralReconstructionSpec() = default;
    SpectralReconstructionSpec(vk::SpectrumArray toSpectralMatrix, bool builtWithoutExamples);

    // One spectrum per canonical channel: the spectrum of channel values c is
    // the sum of c[k] times spectrum k. No spectra: spectra cannot be
    // reconstructed.
    vk::SpectrumArray toSpectralMatrix;
    // Derived without example spectra, so it can be derived again at will.
    bool builtWithoutExamples = false;
};

// The process-wide reconstruction without a to-spectral matrix.
boost::shared_ptr<const SpectralReconstructionSpec> defaultSpectralReconstruction();

} // namespace ymf::resource
