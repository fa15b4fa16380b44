#pragma once

#include "utils/ChromaticitiesToXYZMatrix.h"
#include "vk/color/ColorSpace.h"
#include "vk/color/Spectrum.h"
#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/ColorSpecEnumerations.h"
#include "ymf/core/YmfVersion.h"

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vk {
class ColorTransform;
} // namespace vk

namespace ymf {
class YmfColorSpecNode;
} // namespace ymf

namespace ymf::resource {

// How spectra map to canonical channels: a CIE standard observer, or custom
// sensitivity curves when no observer is set, optionally weighted by an
// illuminant (a standard one or a custom light spectrum) when a tristimulus
// method is set. Shared as a pointer to const once update() has run.
//
// Names read from a file that are not registered get the index after the
// registered ones (3 for observers, 13 for illuminants); such an observer
// counts as custom curves and such an illuminant as a custom light.
class CanonicalSpectralProjectionSpec
{
public:
    CanonicalSpectralProjectionSpec() = default;
    // Runs update(), whose result the holder finds in weightedResponse.
    CanonicalSpectralProjectionSpec(CIEObserver observer, std::vector<float> observerParameters,
                                    vk::SpectrumArray spectralResponse, TristimulusMethod method,
                                    CIEIlluminant illuminant, vk::Spectrum lightSpectrum,
                                    Eigen::VectorXf illuminantNormalization);

    CIEObserver observer;
    // Compared, never stored (a file cannot hold them).
    std::vector<float> observerParameters;
    // One spectrum per channel; used when the observer is unset or a name
    // this program does not know.
    vk::SpectrumArray spectralResponse;
    // Unset: the curves are not weighted by an illuminant.
    TristimulusMethod method;
    CIEIlluminant illuminant;
    // Weights the curves when a method is set and no illuminant is.
    vk::Spectrum lightSpectrum;
    // Per-channel targets of a constant spectrum of 1 (for example the XYZ of
    // a white point with Y = 1); empty when not given. Takes no part in the
    // hash or the comparisons.
    Eigen::VectorXf illuminantNormalization;

    // Derived by update(): the curves weighted by the effective illuminant
    // (no spectra when no valid projection could be derived), and a hash of
    // the curves and the illuminant spectrum that projections comparing
    // equal share.
    vk::SpectrumArray weightedResponse;
    std::size_t hash = 0;

    // Derives weightedResponse and hash; false, leaving both as they were,
    // for missing curves or light, a normalisation of the wrong size or
    // curves that cannot be weighted.
    bool update();

    // 3 for an observer this program knows (its curves are X, Y, Z),
    // otherwise the number of sensitivity curves.
    std::size_t channelCount() const;
    // The illuminant when a method is set, else "E"; unset when a method is
    // set without illuminant (lightSpectrum stands in for it).
    CIEIlluminant effectiveIlluminant() const;
    // The method, "Default" when unset.
    TristimulusMethod effectiveMethod() const;
    // CIE 1931 2° observer under equal energy: the canonical channels are
    // plain CIE XYZ.
    bool isStandard() const;

    // The curves on the wavelengths (their own when empty), the effective
    // illuminant's spectrum, and the curves weighted by it. Each refers to
    // stored data when nothing needs computing and to `buffer` otherwise.
    // Resampling throws std::invalid_argument for curves whose wavelengths do
    // not increase.
    const vk::SpectrumArray& observerResponse(const Eigen::VectorXf& wavelengths, vk::SpectrumArray& buffer) const;
    const vk::Spectrum& effectiveIlluminantSpectrum(const Eigen::VectorXf& wavelengths, vk::Spectrum& buffer) const;
    const vk::SpectrumArray& computeWeightedResponse(const Eigen::VectorXf& wavelengths, vk::SpectrumArray& buffer) const;

    // An integration matrix (wavelengths x channels) scaled so that a
    // constant spectrum of 1 projects onto the normalisation targets, else,
    // for a three-channel observer, onto Y = 1, else onto channel values
    // whose mean is 1.
    Eigen::MatrixXf normalizedProjectionMatrix(const Eigen::MatrixXf& integration) const;

    // Same stored description / same meaning / same meaning after rounding
    // curves to 1e-8 and wavelengths to 0.1 nm.
    bool isEqual(const CanonicalSpectralProjectionSpec& other) const;
    bool isEquivalent(const CanonicalSpectralProjectionSpec& other) const;
    bool isFuzzyEquivalent(const CanonicalSpectralProjectionSpec& other) const;

    // No format version stores observer parameters or a normalisation; the
    // reason replaces *reason when one is passed.
    bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const;

    // Observer, method, illuminant and custom curves below the node; false
    // without node or when the spectral child cannot be had.
    bool write(YmfColorSpecNode* node, bool uncache) const;

    // Spectra on the wavelengths to the canonical channels, then `following`
    // (none when empty); the wavelength mode as for ColorSpec. Empty without
    // weighted response or when the grids cannot be brought together.
    std::shared_ptr<const vk::ColorTransform> fromSpectral(const Eigen::VectorXf& wavelengths, int wavelengthMode,
                                                           const std::shared_ptr<const vk::ColorTransform>& following) const;
    // The same with the curves resampled onto exactly the wavelengths.
    std::shared_ptr<const vk::ColorTransform>
    fromSpectralOnGrid(const Eigen::VectorXf& wavelengths,
                       const std::shared_ptr<const vk::ColorTransform>& following) const;
};

// A canonical projection with the linear transform from a colour
// specification's own channels to the canonical channels and its inverse.
// Shared as a pointer to const once update() has run.
class SpectralProjectionSpec
{
public:
    SpectralProjectionSpec() = default;
    // Both run update().
    SpectralProjectionSpec(boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical,
                           std::shared_ptr<const vk::ColorTransform> linearTransform);
    SpectralProjectionSpec(boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical,
                           const vk::Chromaticity& red, const vk::Chromaticity& green, const vk::Chromaticity& blue,
                           const vk::Chromaticity& white, std::shared_ptr<const vk::ColorTransform> linearTransform);

    boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical;
    // Empty, or red, green and blue primary, then the white point.
    std::vector<vk::Chromaticity> chromaticities;
    std::shared_ptr<const vk::ColorTransform> linearTransform;
    std::shared_ptr<const vk::ColorTransform> inverseTransform;

    // Chromaticities win over a given matrix; without either the linear
    // transform is the identity. False when the shapes do not fit or the
    // linear transform has no inverse.
    bool update();

    // That of the canonical projection; 0 without one.
    std::size_t channelCount() const;
    // Three channels and all four chromaticities.
    bool hasChromaticities() const;
    // Both linear transforms report matrices of the same shape and entries.
    bool hasEqualLinearMatrix(const SpectralProjectionSpec& other) const;

    bool isEqual(const SpectralProjectionSpec& other) const;
    bool isEquivalent(const SpectralProjectionSpec& other) const;
    // Chromaticities within 0.00005, matrices within a relative 1e-5.
    bool isFuzzyEqual(const SpectralProjectionSpec& other) const;

    // Files store a three-channel matrix only beside the standard canonical
    // projection or as chromaticities, and no matrix of other channel counts.
    bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const;

    // The canonical projection and the chromaticities below the node.
    bool write(YmfColorSpecNode* node, bool uncache) const;

    // Spectra on the wavelengths to the channels: the canonical projection
    // followed by the inverse transform; empty without inverse.
    std::shared_ptr<const vk::ColorTransform> fromSpectral(const Eigen::VectorXf& wavelengths, int wavelengthMode) const;
    std::shared_ptr<const vk::ColorTransform> fromSpectralOnGrid(const Eigen::VectorXf& wavelengths) const;
};

// Read from a colour-spec node (empty for none); inconsistent content is
// logged as a warning and the projection returned as far as it was built.
boost::shared_ptr<const CanonicalSpectralProjectionSpec> readCanonicalSpectralProjection(const YmfColorSpecNode* node);
// xyzTransform: the channels-to-XYZ transform of the node's colour
// matrices, used as linear transform beside the standard canonical
// projection; may be empty.
boost::shared_ptr<const SpectralProjectionSpec>
readSpectralProjection(const YmfColorSpecNode* node, const std::shared_ptr<const vk::ColorTransform>& xyzTransform);

boost::shared_ptr<const SpectralProjectionSpec>
makeSpectralProjection(const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& canonical,
                       const std::shared_ptr<const vk::ColorTransform>& linearTransform);
// Onto the standard canonical projection, channels to XYZ by the matrix
// (column-vector form).
boost::shared_ptr<const SpectralProjectionSpec> makeSpectralProjectionFromMatrix(const vk::MatrixT<float, 3, 3>& toXYZ);
// Onto the standard canonical projection with the space's chromaticities;
// keepMatrix also hands its matrix over (update() derives the same).
boost::shared_ptr<const SpectralProjectionSpec>
makeSpectralProjectionFromColorSpace(const KELMIRO::utils::TrichromaticColorSpace& space, bool keepMatrix);

// Only the observer of that index (unset beyond 2).
boost::shared_ptr<const CanonicalSpectralProjectionSpec> makeCanonicalProjectionForObserver(int observerIndex);
// Normalised to the white point's XYZ at Y = 1.
boost::shared_ptr<const CanonicalSpectralProjectionSpec>
makeCanonicalProjectionForWhitePoint(const CIEObserver& observer, std::vector<float> observerParameters,
                                     const TristimulusMethod& method, const CIEIlluminant& illuminant,
                                     const vk::Chromaticity& whitePoint);
// Custom curves; the method is "Default" when the light has values.
boost::shared_ptr<const CanonicalSpectralProjectionSpec>
makeCanonicalProjectionFromResponse(vk::SpectrumArray spectralResponse, vk::Spectrum lightSpectrum,
                                    Eigen::VectorXf illuminantNormalization);

// Process-wide, made on first use: the CIE 1931 2° observer alone (the key
// of direct transforms to XYZ), and the projections of CIE XYZ and of sRGB
// with equal-energy white.
const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& standardCanonicalProjection();
const boost::shared_ptr<const SpectralProjectionSpec>& projectionXYZ();
const boost::shared_ptr<const SpectralProjectionSpec>& projectionSRGB_E();

} // namespace ymf::resource
