#pragma once

#include "multiflux/Channels.h"
#include "multiflux/MultiFluxEngine.h"
#include "utils/Texture.h"
#include "vk/color/Spectrum.h"

#include <memory>
#include <vector>

namespace vk {
class ColorTransform;
}

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::translucency {
struct TranslucentMaterialBase;
}

namespace KELMIRO::decode {

// How a homogeneous slab of a volumetric material reflects and transmits
// light, tabulated for a GPU renderer over exit class, incident class and
// thickness by the multi-flux engine. The tables are computed on every
// decoder load and never stored.
//
// tableR and tableT: width and height H = 13 (outside direction classes,
// exit along x, incident along y; class 0 around the normal, 12 grazing),
// depth 15 thickness samples, 3 channels of "XYZ,E". Both are already scaled
// by the transmission through the surface and the solid-angle ratio, so a
// renderer multiplies them with the incident irradiance only.
// angleTable: 1024 x 1, 4 channels; channel 0 of texel i is the fractional
// class index of the outside direction cosine i / 1023.
struct MultifluxData
{
    static constexpr int classCount = 13;
    static constexpr int thicknessCount = 15;
    static constexpr double minimumThickness = 0.0;
    static constexpr double maximumThickness = 15.0;
    static constexpr int angleTableWidth = 1024;

    MultifluxData() = default;

    // Throws std::runtime_error for a phase function other than
    // "HenyeyGreenstein" and for coefficients that cannot be brought onto
    // common wavelengths.
    void setParameters(const translucency::TranslucentMaterialBase& material);

    // One engine solve per thickness sample and wavelength, sequentially.
    // Throws std::runtime_error when the spectra cannot be converted to
    // XYZ; `present` stays false on any failure.
    void computeTables(utils::ProgressListener* progress);

    // An engine for the channel set with one probe per outside class, each
    // lit from that class's centre direction.
    std::shared_ptr<multiflux::MultiFluxEngine>
    createEngine(const std::shared_ptr<const multiflux::Channels>& channels) const;

    bool present = false;
    double ior = 1.0;
    double g = 0.0;
    vk::Spectrum absorption;
    vk::Spectrum scattering;
    std::vector<float> wavelengths;
    utils::Texture<float> tableR;
    utils::Texture<float> tableT;
    utils::Texture<float> angleTable;
    std::vector<float> thicknessRange;
};

// Cosine to fractional outside-class index, piecewise linear between the
// mean cosines of neighbouring classes.
utils::Texture<float> makeAngleInterpolationTexture(const multiflux::Channels& channels);

// The midpoints of n intervals whose edges are evenly spaced in log(1 + t)
// from a to b.
std::vector<double> logSpacedThicknesses(double a, double b, int n);

// destination = transform applied texel by texel to source; throws
// std::invalid_argument when the transform's input count differs from the
// source's channels.
void transformTable(const vk::ColorTransform& transform, const utils::Texture<float>& source,
                    utils::Texture<float>& destination);

} // namespace KELMIRO::decode
