#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::translucency {

// What the channels of every spectral quantity of the translucency fit mean:
// n samples on a regular wavelength grid, or the CIE X, Y, Z values. A
// one-channel XYZ configuration selects one of them by the index held in
// firstWavelength (0 X, 1 Y, 2 Z). The default is the XYZ configuration with
// no channels, which owners hold until a real one is set.
struct SpectralConfig
{
    bool isXYZ = true;
    std::int32_t numChannels = 0;
    float firstWavelength = 0.0f;
    float lastWavelength = 0.0f;

    // (last - first) / (n - 1) in single precision; 0 for one channel or none.
    float step() const;
    // {first} for one channel, else the n regular wavelengths from first to
    // last inclusive (also for an XYZ configuration).
    std::vector<float> wavelengths() const;
    // The shared "XYZ,E" spec, or a new spectral spec "spectral" on
    // wavelengths().
    boost::shared_ptr<const ymf::resource::ColorSpec> colorSpec() const;
    // About n / factor channels on the same range shrunk at both ends by half
    // the widened channel spacing; the configuration itself for XYZ or a
    // factor <= 1.
    SpectralConfig reducedResolution(double factor) const;
    // The one-channel configuration of channel c.
    SpectralConfig channelConfig(int channel) const;

    friend bool operator==(const SpectralConfig&, const SpectralConfig&) = default;
};

} // namespace KELMIRO::translucency
