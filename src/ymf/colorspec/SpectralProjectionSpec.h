#pragma once

#include "vk/color/ColorSpace.h"
#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/ColorSpecEnumerations.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace vk {
class ColorTransform;
} // namespace vk

namespace ymf::resource {

// How spectra map to canonical channels: a CIE standard observer, or custom
// sensitivity curves when no observer is set. Shared as a pointer to const
// once made.
class CanonicalSpectralProjectionSpec
{
public:
    CIEObserver observer;
    // One spectrum per channel; used when the observer is unset or a name
    // this program does not know.
    vk::SpectrumArray spectralResponse;
    // The curves weighted by the effective illuminant; no spectra when no
    // valid projection could be derived.
    vk::SpectrumArray weightedResponse;

    // 3 for an observer this program knows (its curves are X, Y, Z),
    // otherwise the number of sensitivity curves.
    std::size_t channelCount() const;
};

// A canonical projection together with the linear transform from a colour
// specification's own channels to the canonical channels and its inverse.
// Shared as a pointer to const once made.
class SpectralProjectionSpec
{
public:
    boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical;
    // Empty, or red, green and blue primary, then the white point.
    std::vector<vk::Chromaticity> chromaticities;
    std::shared_ptr<const vk::ColorTransform> linearTransform;
    std::shared_ptr<const vk::ColorTransform> inverseTransform;

    // That of the canonical projection; 0 without one.
    std::size_t channelCount() const;
    // Three channels and all four chromaticities.
    bool hasChromaticities() const;
};

} // namespace ymf::resource
