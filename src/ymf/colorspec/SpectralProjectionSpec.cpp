/*
 * Describes how spectra are reduced to colour channels, in two stages. The canonical stage
 * multiplies observer curves, named or stored, by a light; the outer stage adds a linear transform
 * on the resulting channels and derives its inverse. The fields can be filled one by one, so
 * update() has to run after a change, on the canonical part first, because the outer part asks it
 * for its channel count and whether it is standard. Reading from a node follows that order, while
 * writing stores the source parts and not the derived ones. Comparisons come in exact, equivalent
 * and fuzzy forms, and the latter two look at what a projection means more than at how it was
 * specified.
 */
#include "ymf/colorspec/SpectralProjectionSpec.h"

#include "vk/color/CIETables.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/ConversionToXYZ.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/Illuminants.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/resource/StoredSpectra.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

namespace ymf::resource {

namespace {

// The index a name gets that is not among the registered ones.
constexpr std::int32_t unregisteredObserverIndex = 3;
// A name with one of these indices has no built-in table, so its curves or light come from the
// spectra stored in the projection.
constexpr std::int32_t unregisteredIlluminantIndex = 13;

// Red, green, blue and white point, in that order.
constexpr std::size_t projectionChromaticityCount = 4;
// Applied to x and y separately, and the difference must be strictly smaller: 0.3127 matches
// 0.31274 but not 0.3128.
constexpr float fuzzyChromaticityTolerance = 0.00005f;
// Squared relative difference of fuzzy-equal matrices.
constexpr float fuzzyMatrixTolerance = 1e-10f;

// The -1 for an empty observer keeps entry() from being used on it and differs from the index of
// unregistered names.
std::int32_t enumIndex(const CIEObserver& observer)
{
    return observer.empty() ? -1 : observer.entry()->index;
}

std::int32_t enumIndex(const CIEIlluminant& illuminant)
{
    return illuminant.empty() ? -1 : illuminant.entry()->index;
}

// The curves of the observers this program knows, built once.
const vk::SpectrumArray* knownObserverCurves(const CIEObserver& observer)
{
    // Function-local statics live until the program ends, so callers can hold on to the returned
    // pointer and pass on references to the table.
    static const vk::SpectrumArray cie1931 = vk::getCIEXYZ_1931();
    static const vk::SpectrumArray cie1964 = vk::getCIEXYZ_1960();
    static const vk::SpectrumArray cie2006 = vk::getCIEXYZ_2006();
    switch (enumIndex(observer)) {
    case CIEObserverBase::CIE1931_2Degree: return &cie1931;
    case CIEObserverBase::CIE1960_10Degree: return &cie1964;
    case CIEObserverBase::CIE2006: return &cie2006;
    default: return nullptr;
    }
}

// ---- the hash ---------------------------------------------------------------

// Boost 1.82's 64-bit hash_combine, spelled out so that the hash does not
// change with the installed Boost.
std::uint64_t hashCombine(std::uint64_t seed, std::int64_t value)
{
    // Unsigned arithmetic wraps, so negative values and overflow are well defined. The seed is
    // mixed in at each step, which makes the result depend on the order of the values.
    std::uint64_t x = seed + 0x9e3779b9u + static_cast<std::uint64_t>(value);
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 28;
    return x;
}

std::int64_t roundedWavelength(float lambda)
{
    return static_cast<std::int64_t>(10 * lambda + 0.5);
}

// Keeps eight decimals, so 0.25 becomes 25000000.
std::int64_t roundedValue(float value)
{
    return static_cast<std::int64_t>(100000000 * value + 0.5);
}

// Hashes rounded numbers, wavelengths first and then values. The rounding has to stay the same as
// in roundedCurvesEqual(), because the fuzzy comparison rejects differing hashes before it looks
// at the curves; a finer rounding here would make fuzzy matches fail. The seed lets several curves
// be chained into one hash.
std::uint64_t curveHash(const Eigen::VectorXf& wavelengths, const float* values, Eigen::Index count, std::uint64_t seed)
{
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i)
        seed = hashCombine(seed, roundedWavelength(wavelengths[i]));
    for (Eigen::Index i = 0; i < count; ++i)
        seed = hashCombine(seed, roundedValue(values[i]));
    return seed;
}

// The values are taken in the order they lie in memory, so the hash depends on the matrix layout
// as well as on the numbers.
std::uint64_t curveHash(const vk::SpectrumArray& spectra, std::uint64_t seed)
{
    return curveHash(spectra.wavelengths(), spectra.values().data(), spectra.values().size(), seed);
}

std::uint64_t curveHash(const vk::Spectrum& spectrum, std::uint64_t seed)
{
    return curveHash(spectrum.getWavelengths(), spectrum.getValues().data(), spectrum.getValues().size(), seed);
}

// ---- comparisons --------------------------------------------------------------

bool identicalCurves(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    // The sizes are compared first because Eigen's element-wise comparison needs equal shapes. Two
    // empty vectors are identical, and a NaN makes vectors differ even from themselves.
    return a.size() == b.size() && (a.array() == b.array()).all();
}

bool identicalCurves(const vk::SpectrumArray& a, const vk::SpectrumArray& b)
{
    return identicalCurves(a.wavelengths(), b.wavelengths()) && a.values().rows() == b.values().rows() &&
           a.values().cols() == b.values().cols() && (a.values().array() == b.values().array()).all();
}

bool identicalCurves(const vk::Spectrum& a, const vk::Spectrum& b)
{
    return identicalCurves(a.getWavelengths(), b.getWavelengths()) && identicalCurves(a.getValues(), b.getValues());
}

bool identicalCurves(const std::vector<float>& a, const std::vector<float>& b)
{
    // This form of std::equal reads as many elements from b as a has, so the size check must come
    // first.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Compares rounding steps, not distances. With roundedWavelength, 549.96 and 550.04 both give 5500
// and match, while 550.04 and 550.06 are closer together but fall into different steps.
bool roundedCurvesEqual(const float* a, const float* b, Eigen::Index count, std::int64_t (*round)(float))
{
    for (Eigen::Index i = 0; i < count; ++i)
        if (round(a[i]) != round(b[i]))
            return false;
    return true;
}

bool roundedCurvesEqual(const Eigen::VectorXf& aWavelengths, const float* aValues, Eigen::Index aCount,
                  const Eigen::VectorXf& bWavelengths, const float* bValues, Eigen::Index bCount)
{
    // Both counts are checked before the loops, which index the two sides with the count of the
    // first.
    return aWavelengths.size() == bWavelengths.size() && aCount == bCount &&
           roundedCurvesEqual(aWavelengths.data(), bWavelengths.data(), aWavelengths.size(), roundedWavelength) &&
           roundedCurvesEqual(aValues, bValues, aCount, roundedValue);
}

bool roundedCurvesEqual(const vk::SpectrumArray& a, const vk::SpectrumArray& b)
{
    // The flat comparison sees only the number of values, so the number of curves is checked here.
    return a.values().rows() == b.values().rows() &&
           roundedCurvesEqual(a.wavelengths(), a.values().data(), a.values().size(), b.wavelengths(), b.values().data(),
                        b.values().size());
}

bool roundedCurvesEqual(const vk::Spectrum& a, const vk::Spectrum& b)
{
    return roundedCurvesEqual(a.getWavelengths(), a.getValues().data(), a.getValues().size(), b.getWavelengths(),
                        b.getValues().data(), b.getValues().size());
}

// Selects how curves and lights are compared when at least one side has no name for them. Where
// both sides have names, the names decide for either strength.
enum class ComparisonStrength { Equivalent, Fuzzy };

// The observer and illuminant columns of equivalence and fuzzy equivalence.
bool sameCanonicalMeaning(const CanonicalSpectralProjectionSpec& a, const CanonicalSpectralProjectionSpec& b, ComparisonStrength strength)
{
    // The hash covers the rounded curves and light, so a mismatch settles the answer without
    // touching them. This relies on update() having run on both sides after their last change.
    if (a.hash != b.hash || a.effectiveMethod() != b.effectiveMethod())
        return false;
    if (!a.observer.empty() && !b.observer.empty()) {
        if (a.observer != b.observer || !identicalCurves(a.observerParameters, b.observerParameters))
            return false;
    } else {
        // At least one observer is unnamed, so the curves themselves decide. The empty wavelength
        // argument asks for them at their own sampling, which lets a named observer match a
        // projection that stores the same table as plain curves.
        vk::SpectrumArray aBuffer;
        vk::SpectrumArray bBuffer;
        const vk::SpectrumArray& aCurves = a.observerResponse({}, aBuffer);
        const vk::SpectrumArray& bCurves = b.observerResponse({}, bBuffer);
        if (strength == ComparisonStrength::Fuzzy ? !roundedCurvesEqual(aCurves, bCurves) : !identicalCurves(aCurves, bCurves))
            return false;
    }
    // Uses the effective illuminant, so a projection without a method matches one that names E
    // explicitly.
    const CIEIlluminant aIlluminant = a.effectiveIlluminant();
    const CIEIlluminant bIlluminant = b.effectiveIlluminant();
    if (!aIlluminant.empty() && !bIlluminant.empty())
        return aIlluminant == bIlluminant;
    // A named illuminant is written into its buffer and returned by reference, so the buffers must
    // stay alive until the comparison is done.
    vk::Spectrum aBuffer;
    vk::Spectrum bBuffer;
    const vk::Spectrum& aLight = a.effectiveIlluminantSpectrum({}, aBuffer);
    const vk::Spectrum& bLight = b.effectiveIlluminantSpectrum({}, bBuffer);
    return strength == ComparisonStrength::Fuzzy ? roundedCurvesEqual(aLight, bLight) : identicalCurves(aLight, bLight);
}

// Handles null for the three comparisons, which differ only in the member function they pass. The
// same pointer on both sides matches, including two nulls, and skips the curves; a single null
// does not match.
bool canonicalPartsMatch(const SpectralProjectionSpec& a, const SpectralProjectionSpec& b,
                   bool (CanonicalSpectralProjectionSpec::*compare)(const CanonicalSpectralProjectionSpec&) const)
{
    if (a.canonical == b.canonical)
        return true;
    return a.canonical && b.canonical && ((*a.canonical).*compare)(*b.canonical);
}

// The matrix is meaningful only when this returns true; a null transform and one that cannot be
// expressed as a matrix both give false.
bool linearMatrixOf(const std::shared_ptr<const vk::ColorTransform>& transform, vk::TransformMatrix& matrix)
{
    return transform && transform->getMatrix(matrix);
}

bool fuzzyEqualLinearTransforms(const std::shared_ptr<const vk::ColorTransform>& a,
                          const std::shared_ptr<const vk::ColorTransform>& b)
{
    // Covers two nulls and a shared transform without a matrix, which the matrix comparison below
    // would reject.
    if (a == b)
        return true;
    vk::TransformMatrix ma;
    vk::TransformMatrix mb;
    if (!linearMatrixOf(a, ma) || !linearMatrixOf(b, mb) || ma.rows() != mb.rows() || ma.cols() != mb.cols())
        return false;
    // Relative to the smaller norm, so the order of the operands does not matter: matrices of
    // squared norm 4 may differ by a squared 4e-10, that is by 2e-5 in norm. Multiplying instead
    // of dividing lets two zero matrices match.
    return (ma - mb).squaredNorm() <= fuzzyMatrixTolerance * std::min(ma.squaredNorm(), mb.squaredNorm());
}

// ---- storage --------------------------------------------------------------

void writeProjectionFloats(YmfBaseNode& node, const std::string& name, const float* values, std::vector<hsize_t> dims)
{
    // The length of dims gives the rank: one for wavelengths and lights, two for a set of curves.
    node.writeDataset(name, values, H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()), dims.data());
    node.clearDatatypeTags(name);
}

void writeProjectionWavelengths(YmfBaseNode& node, const Eigen::VectorXf& wavelengths)
{
    writeProjectionFloats(node, "Wavelengths", wavelengths.data(), {hsize_t(wavelengths.size())});
}

YmfColorSpecNode::Chromaticity storedChromaticity(const vk::Chromaticity& xy)
{
    return {xy.x(), xy.y()};
}

vk::Chromaticity chromaticityFromNode(const YmfColorSpecNode::Chromaticity& xy)
{
    return vk::Chromaticity(xy[0], xy[1]);
}

std::string colorSpecNodeName(const YmfColorSpecNode& node)
{
    return node.getName();
}

void warnAboutProjection(const std::string& text)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << text;
}

} // namespace

// ---- canonical projection -------------------------------------------------

CanonicalSpectralProjectionSpec::CanonicalSpectralProjectionSpec(
    CIEObserver observer_, std::vector<float> observerParameters_, vk::SpectrumArray spectralResponse_,
    TristimulusMethod method_, CIEIlluminant illuminant_, vk::Spectrum lightSpectrum_,
    Eigen::VectorXf illuminantNormalization_)
    : observer(observer_)
    , observerParameters(std::move(observerParameters_))
    , spectralResponse(std::move(spectralResponse_))
    , method(method_)
    , illuminant(illuminant_)
    , lightSpectrum(std::move(lightSpectrum_))
    , illuminantNormalization(std::move(illuminantNormalization_))
{
    // The result is dropped, so parts that cannot be combined still give an object, just one for
    // which no weighted response was computed.
    update();
}

// Derives the weighted response and the hash from the other fields. Both are assigned only after
// everything has been computed, so a false return leaves their earlier values in place.
bool CanonicalSpectralProjectionSpec::update()
{
    if (observer.empty() && spectralResponse.spectrumCount() == 0)
        return false;
    // A method without a named illuminant needs a stored light. Without a method the light is E
    // and nothing more is required.
    if (!method.empty() && illuminant.empty() && lightSpectrum.getValues().size() == 0)
        return false;
    // The normalisation is optional, but when given it needs one factor per channel.
    if (illuminantNormalization.size() != 0 &&
        static_cast<std::size_t>(illuminantNormalization.size()) != channelCount())
        return false;
    try {
        vk::SpectrumArray buffer;
        const vk::SpectrumArray& weighted = computeWeightedResponse({}, buffer);
        // Reached, for example, when an unregistered observer has no stored curves or an
        // unregistered illuminant has no stored light.
        if (weighted.spectrumCount() == 0)
            return false;
        vk::SpectrumArray curvesBuffer;
        vk::Spectrum lightBuffer;
        // The curves' hash seeds that of the light, so one number covers both. They are hashed at
        // their own sampling and before weighting. Names, method and normalisation do not enter
        // it.
        const std::uint64_t curvesHash = curveHash(observerResponse({}, curvesBuffer), 0);
        const std::uint64_t newHash = curveHash(effectiveIlluminantSpectrum({}, lightBuffer), curvesHash);
        weightedResponse = weighted;
        hash = static_cast<std::size_t>(newHash);
        return true;
    } catch (const std::exception&) {
        // Curves or light from a file whose wavelengths do not increase
        // cannot be aligned; the projection stays without weighted response.
        return false;
    }
}

// An observer with a registered name has three channels whatever curves are stored. With an
// unregistered name or none, each stored curve is a channel, so the count can be zero.
std::size_t CanonicalSpectralProjectionSpec::channelCount() const
{
    if (!observer.empty() && enumIndex(observer) != unregisteredObserverIndex)
        return 3;
    return static_cast<std::size_t>(spectralResponse.spectrumCount());
}

// Without a method the illuminant field is ignored and E applies.
CIEIlluminant CanonicalSpectralProjectionSpec::effectiveIlluminant() const
{
    return method.empty() ? CIEIlluminant(CIEIlluminant::E) : illuminant;
}

TristimulusMethod CanonicalSpectralProjectionSpec::effectiveMethod() const
{
    return method.empty() ? TristimulusMethod(TristimulusMethod::Default) : method;
}

// True for the 1931 observer under E, whether E is named or follows from a missing method. Only
// such a projection takes over a matrix to XYZ that is handed in from outside.
bool CanonicalSpectralProjectionSpec::isStandard() const
{
    return observer == CIEObserver::CIE1931_2Degree && effectiveIlluminant() == CIEIlluminant::E;
}

// Returns curves at the requested wavelengths, or at their own sampling when none are given. The
// reference points to a shared table, to spectralResponse or to the buffer, so it is valid only as
// long as both this object and the buffer are. A table takes precedence over stored curves.
const vk::SpectrumArray& CanonicalSpectralProjectionSpec::observerResponse(const Eigen::VectorXf& wavelengths,
                                                                          vk::SpectrumArray& buffer) const
{
    if (const vk::SpectrumArray* curves = knownObserverCurves(observer)) {
        if (wavelengths.size() == 0)
            return *curves;
        buffer = vk::resampled(*curves, wavelengths);
        return buffer;
    }
    // Without stored curves there is nothing to resample, and the empty array tells the caller so.
    if (wavelengths.size() == 0 || spectralResponse.spectrumCount() == 0)
        return spectralResponse;
    buffer = vk::resampled(spectralResponse, wavelengths);
    return buffer;
}

// A registered illuminant is written into the buffer; otherwise the stored light is returned,
// resampled if wavelengths are given. The result can be empty, which callers have to check. As
// with the curves, the reference may point into this object or into the buffer.
const vk::Spectrum& CanonicalSpectralProjectionSpec::effectiveIlluminantSpectrum(const Eigen::VectorXf& wavelengths,
                                                                                vk::Spectrum& buffer) const
{
    const CIEIlluminant effective = effectiveIlluminant();
    if (!effective.empty() && enumIndex(effective) != unregisteredIlluminantIndex) {
        illuminantSpectrum(effective, wavelengths, buffer);
        return buffer;
    }
    if (wavelengths.size() > 0 && lightSpectrum.size() > 0) {
        buffer = vk::resampled(lightSpectrum, wavelengths);
        return buffer;
    }
    return lightSpectrum;
}

const vk::SpectrumArray& CanonicalSpectralProjectionSpec::computeWeightedResponse(const Eigen::VectorXf& wavelengths,
                                                                                 vk::SpectrumArray& buffer) const
{
    // E has equal power at every wavelength, so weighting would not change the shape of the curves
    // and they are returned unscaled.
    if (effectiveIlluminant() == CIEIlluminant::E)
        return observerResponse(wavelengths, buffer);

    vk::SpectrumArray curvesBuffer;
    // A copy, because the weighting below works in place and the reference may point to the shared
    // table or to spectralResponse.
    vk::SpectrumArray curves = observerResponse(wavelengths, curvesBuffer);
    if (curves.spectrumCount() == 0) {
        buffer = std::move(curves);
        return buffer;
    }
    vk::Spectrum lightBuffer;
    // Copied for the same reason: resample() changes the light in place.
    vk::Spectrum light = effectiveIlluminantSpectrum(wavelengths, lightBuffer);
    if (light.getValues().size() == 0) {
        // An empty result signals the missing light; update() turns it into a false return.
        buffer = vk::SpectrumArray();
        return buffer;
    }
    if (wavelengths.size() == 0) {
        // Only needed when no wavelengths were requested, since otherwise both sides were already
        // asked for on the same grid. If one grid contains the other, just the finer side is
        // resampled: curves at 400, 410, 420 and a light at 400, 405, 410, 415, 420 meet on the
        // three curve wavelengths. If neither contains the other, both move to a common grid.
        const vk::CommonWavelengths common(curves.wavelengths(), light.getWavelengths());
        if (common.firstIsSubsetOfSecond()) {
            vk::resample(light, curves.wavelengths());
        } else if (common.secondIsSubsetOfFirst()) {
            curves = vk::resampled(curves, light.getWavelengths());
        } else {
            curves = vk::resampled(curves, common.wavelengths());
            vk::resample(light, common.wavelengths());
        }
    }
    // The product below needs exactly one light value per column of the curves.
    if (light.size() != curves.wavelengthCount()) {
        buffer = vk::SpectrumArray();
        return buffer;
    }
    // Rows are channels and columns are wavelengths, so each column is scaled by the light at its
    // wavelength: a row 0.2, 0.5, 1.0 under a light 2, 1, 0.5 becomes 0.4, 0.5, 0.5.
    curves.values().array().rowwise() *= light.getValues().transpose().array();
    buffer = std::move(curves);
    return buffer;
}

// Scales integration weights, with one column per channel, by one of three rules. The sums are
// formed in double to limit the rounding error over many wavelengths.
Eigen::MatrixXf CanonicalSpectralProjectionSpec::normalizedProjectionMatrix(const Eigen::MatrixXf& integration) const
{
    const Eigen::MatrixXd m = integration.cast<double>();
    const Eigen::Index channels = m.cols();
    // With an explicit normalisation, each column is scaled on its own until it sums to its
    // factor. A column that sums to 20 with factor 0.95 is multiplied by 0.0475.
    if (channels == illuminantNormalization.size()) {
        Eigen::MatrixXd scaled = m;
        for (Eigen::Index j = 0; j < channels; ++j)
            scaled.col(j) *= double(illuminantNormalization[j]) / m.col(j).sum();
        return scaled.cast<float>();
    }
    // One divisor for all channels keeps their ratios and makes the second column, Y, sum to 1:
    // sums of 95, 100 and 108 become 0.95, 1 and 1.08.
    if (!observer.empty() && channels == 3)
        return (m / m.col(1).sum()).cast<float>();
    // Without an observer no channel is special, so one common factor brings the average column
    // sum to 1. Two columns summing to 1 and 3 get the factor 2 / 4 and end at 0.5 and 1.5.
    return (m * (double(channels) / m.sum())).cast<float>();
}

// Compares the parts as specified, not their effect. A projection without a method differs here
// from one with the default method and E, although isEquivalent() accepts the pair.
bool CanonicalSpectralProjectionSpec::isEqual(const CanonicalSpectralProjectionSpec& other) const
{
    return hash == other.hash && method == other.method && observer == other.observer &&
           identicalCurves(observerParameters, other.observerParameters) &&
           identicalCurves(spectralResponse, other.spectralResponse) && illuminant == other.illuminant &&
           identicalCurves(lightSpectrum, other.lightSpectrum);
}

bool CanonicalSpectralProjectionSpec::isEquivalent(const CanonicalSpectralProjectionSpec& other) const
{
    return sameCanonicalMeaning(*this, other, ComparisonStrength::Equivalent);
}

bool CanonicalSpectralProjectionSpec::isFuzzyEquivalent(const CanonicalSpectralProjectionSpec& other) const
{
    return sameCanonicalMeaning(*this, other, ComparisonStrength::Fuzzy);
}

// The refusals hold for any version; the version only appears in the message. If both obstacles
// are present, the observer parameters are the one reported. The reason is written only on
// refusal.
bool CanonicalSpectralProjectionSpec::isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const
{
    const wchar_t* refusal = nullptr;
    if (!observerParameters.empty())
        refusal = L" does not support CIE-observer-specific parameters.";
    else if (illuminantNormalization.size() != 0)
        // The normalisation is not stored; writing the projection without it
        // would change what the channels mean.
        refusal = L" does not support explicit specification of illuminant normalization (as used for reflectance "
                  L"specs with CIE observer).";
    if (refusal == nullptr)
        return true;
    if (reason != nullptr)
        *reason = L"Ymf " + version.toWString(true) + refusal;
    return false;
}

// Stores the source parts; the weighted response and hash are derived again by update() on
// reading. Observer parameters and normalisation are not written, which is why
// isSupportedByVersion() refuses them. A false return can come after some parts have already been
// set on the node.
bool CanonicalSpectralProjectionSpec::write(YmfColorSpecNode* node, bool uncache) const
{
    if (node == nullptr)
        return false;
    node->setObserver(observer, uncache);
    if (spectralResponse.spectrumCount() > 0) {
        YmfSpectralSpecNode* spectral = node->getSpectralSpec(true, uncache);
        YmfSpectrumArrayNode* response = spectral != nullptr ? spectral->getSpectralResponse(true) : nullptr;
        if (response == nullptr)
            return false;
        writeProjectionWavelengths(*response, spectralResponse.wavelengths());
        // One row per curve and one column per wavelength, matching the wavelengths written just
        // before.
        writeProjectionFloats(*response, "Data", spectralResponse.values().data(),
                    {hsize_t(spectralResponse.spectrumCount()), hsize_t(spectralResponse.wavelengthCount())});
    }
    const bool hasLight = lightSpectrum.getValues().size() > 0;
    // A light spectrum implies the default method, which reading restores.
    node->setTristimulusMethod(hasLight && method == TristimulusMethod::Default ? TristimulusMethod() : method, uncache);
    node->setIlluminant(illuminant, uncache);
    if (hasLight) {
        YmfSpectralSpecNode* spectral = node->getSpectralSpec(true, uncache);
        YmfSpectrumNode* light = spectral != nullptr ? spectral->getLightSpectrum(true) : nullptr;
        if (light == nullptr)
            return false;
        writeProjectionWavelengths(*light, lightSpectrum.getWavelengths());
        writeProjectionFloats(*light, "Data", lightSpectrum.getValues().data(), {hsize_t(lightSpectrum.getValues().size())});
    }
    return true;
}

// Returns null only for a null node. The spectra are read first because the defaults for observer
// and method depend on whether they are present.
boost::shared_ptr<const CanonicalSpectralProjectionSpec> readCanonicalSpectralProjection(const YmfColorSpecNode* node)
{
    if (node == nullptr)
        return nullptr;
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    if (YmfSpectralSpecNode* spectral = node->findSpectralSpec()) {
        canonical->spectralResponse = readSpectrumArray(spectral->getSpectralResponse(false));
        canonical->lightSpectrum = readSpectrumData(spectral->getLightSpectrum(false));
    }
    canonical->observer = node->getObserver();
    // With neither a name nor curves, the 1931 observer is assumed, so a node without this
    // information still gives three channels.
    if (canonical->observer.empty() && canonical->spectralResponse.spectrumCount() == 0)
        canonical->observer = CIEObserver::CIE1931_2Degree;
    canonical->method = node->getTristimulusMethod();
    // Restores the default method that write() leaves out when a light is stored.
    if (canonical->method.empty() && canonical->lightSpectrum.getValues().size() > 0)
        canonical->method = TristimulusMethod::Default;
    // Without a method the illuminant would have no effect, so it is not read.
    if (!canonical->method.empty())
        canonical->illuminant = node->getIlluminant();
    // A failure is only logged. The caller still gets the object, and has to expect one without a
    // usable weighted response.
    if (!canonical->update())
        warnAboutProjection("Invalid or incompatible color spec '" + colorSpecNodeName(*node) +
             "' encountered in Ymf file: Could not derive a valid (canonical) spectral projection.");
    return canonical;
}

boost::shared_ptr<const CanonicalSpectralProjectionSpec> makeCanonicalProjectionForObserver(int observerIndex)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer.assign(static_cast<CIEObserver::value_type>(observerIndex));
    // The observer was assigned after construction, so the derived fields have to be computed now.
    canonical->update();
    return canonical;
}

// Turns the white point into XYZ with Y = 1 and uses it as the normalisation, so the projection
// columns later sum to that white. For x = 0.3127, y = 0.3290 this gives about 0.9505, 1 and
// 1.0891. The y coordinate must not be zero. A projection made this way is refused by
// isSupportedByVersion().
boost::shared_ptr<const CanonicalSpectralProjectionSpec>
makeCanonicalProjectionForWhitePoint(const CIEObserver& observer, std::vector<float> observerParameters,
                                     const TristimulusMethod& method, const CIEIlluminant& illuminant,
                                     const vk::Chromaticity& whitePoint)
{
    const float x = whitePoint.x();
    const float y = whitePoint.y();
    Eigen::VectorXf normalization(3);
    normalization << x / y, 1.0f, (1.0f - x - y) / y;
    return boost::make_shared<CanonicalSpectralProjectionSpec>(observer, std::move(observerParameters),
                                                               vk::SpectrumArray(), method, illuminant, vk::Spectrum(),
                                                               std::move(normalization));
}

boost::shared_ptr<const CanonicalSpectralProjectionSpec>
makeCanonicalProjectionFromResponse(vk::SpectrumArray spectralResponse, vk::Spectrum lightSpectrum,
                                    Eigen::VectorXf illuminantNormalization)
{
    // The size must be read before the light is moved from below. A method is set only along with
    // a light, because update() rejects a method that has neither an illuminant nor a light.
    const TristimulusMethod method =
        lightSpectrum.getValues().size() > 0 ? TristimulusMethod(TristimulusMethod::Default) : TristimulusMethod();
    return boost::make_shared<CanonicalSpectralProjectionSpec>(CIEObserver(), std::vector<float>(),
                                                               std::move(spectralResponse), method, CIEIlluminant(),
                                                               std::move(lightSpectrum),
                                                               std::move(illuminantNormalization));
}

const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& standardCanonicalProjection()
{
    // Created on first use and then shared, so projections built on it match in
    // canonicalPartsMatch() by pointer alone.
    static const boost::shared_ptr<const CanonicalSpectralProjectionSpec> instance =
        makeCanonicalProjectionForObserver(CIEObserverBase::CIE1931_2Degree);
    return instance;
}

// ---- projection -------------------------------------------------------------

SpectralProjectionSpec::SpectralProjectionSpec(boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical_,
                                               std::shared_ptr<const vk::ColorTransform> linearTransform_)
    : canonical(std::move(canonical_))
    , linearTransform(std::move(linearTransform_))
{
    // As in the canonical part, the result is dropped; an unusable combination shows in a missing
    // inverseTransform.
    update();
}

SpectralProjectionSpec::SpectralProjectionSpec(boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical_,
                                               const vk::Chromaticity& red, const vk::Chromaticity& green,
                                               const vk::Chromaticity& blue, const vk::Chromaticity& white,
                                               std::shared_ptr<const vk::ColorTransform> linearTransform_)
    : canonical(std::move(canonical_))
    , chromaticities{red, green, blue, white}
    , linearTransform(std::move(linearTransform_))
{
    update();
}

// Settles the linear transform and derives its inverse. Needs a canonical part that is already up
// to date, and must run again after a field has changed.
bool SpectralProjectionSpec::update()
{
    const std::size_t channels = channelCount();
    if (!chromaticities.empty()) {
        // Chromaticities make sense only for three channels and only as a full set of four. Three
        // channels also imply that canonical is not null, which the dereference below relies on.
        if (channels != 3 || chromaticities.size() != projectionChromaticityCount)
            return false;
        vk::MatrixT<float, 3, 3> toXYZ;
        try {
            toXYZ = vk::conversion_to_XYZ({chromaticities[0], chromaticities[1], chromaticities[2]}, chromaticities[3]);
        } catch (const std::invalid_argument&) {
            return false;
        }
        vk::MatrixT<float, 3, 3> given;
        // Chromaticities take precedence over a given transform. The given object stays only if
        // the projection is standard and its matrix equals the computed one exactly; otherwise a
        // new transform replaces it.
        const bool keep = canonical->isStandard() && linearTransform && linearTransform->getMatrix(given) && given == toXYZ;
        if (!keep)
            linearTransform = vk::MatrixColorTransform::makeFromTransformMatrix(toXYZ);
    }
    if (linearTransform) {
        // The transform maps channels onto equally many channels, so both of its sides must fit
        // the canonical part.
        if (linearTransform->inputChannels() != channels || linearTransform->outputChannels() != channels)
            return false;
    } else {
        if (channels == 0)
            return false;
        // From here on a missing transform is an explicit identity, so later code need not treat
        // it separately.
        linearTransform = std::make_shared<const vk::IdentityColorTransform>(channels);
    }
    // A transform without an inverse, such as a singular matrix, makes the update fail.
    inverseTransform = vk::ColorTransform::getInverse(linearTransform);
    return inverseTransform != nullptr;
}

std::size_t SpectralProjectionSpec::channelCount() const
{
    return canonical ? canonical->channelCount() : 0;
}

// Both conditions count: four chromaticities on a projection with another number of channels are
// not used.
bool SpectralProjectionSpec::hasChromaticities() const
{
    return channelCount() == 3 && chromaticities.size() == projectionChromaticityCount;
}

// Exact comparison of matrices. Transforms that have no matrix give false even if they are the
// same object, so callers compare the pointers first.
bool SpectralProjectionSpec::hasEqualLinearMatrix(const SpectralProjectionSpec& other) const
{
    vk::TransformMatrix a;
    vk::TransformMatrix b;
    return linearMatrixOf(linearTransform, a) && linearMatrixOf(other.linearTransform, b) && a.rows() == b.rows() &&
           a.cols() == b.cols() && (a.array() == b.array()).all();
}

// The strictest comparison: canonical parts, chromaticities and transforms must all agree, so a
// projection given by chromaticities differs from one given by the same matrix.
bool SpectralProjectionSpec::isEqual(const SpectralProjectionSpec& other) const
{
    if (!canonicalPartsMatch(*this, other, &CanonicalSpectralProjectionSpec::isEqual))
        return false;
    if (chromaticities.size() != other.chromaticities.size())
        return false;
    for (std::size_t i = 0; i < chromaticities.size(); ++i)
        if (!(chromaticities[i].array() == other.chromaticities[i].array()).all())
            return false;
    return linearTransform == other.linearTransform || hasEqualLinearMatrix(other);
}

bool SpectralProjectionSpec::isEquivalent(const SpectralProjectionSpec& other) const
{
    if (!canonicalPartsMatch(*this, other, &CanonicalSpectralProjectionSpec::isEquivalent))
        return false;
    // With equally many chromaticities, the values must agree. If they are a full set for three
    // channels, they already determine the matrix, and the transforms need no comparison.
    if (chromaticities.size() == other.chromaticities.size()) {
        for (std::size_t i = 0; i < chromaticities.size(); ++i)
            if (!(chromaticities[i].array() == other.chromaticities[i].array()).all())
                return false;
        if (hasChromaticities())
            return true;
    } else if (!linearTransform || !other.linearTransform) {
        return false;
    }
    // Also reached when only one side has chromaticities; the projections are then equivalent if
    // both lead to the same matrix.
    return linearTransform == other.linearTransform || hasEqualLinearMatrix(other);
}

// Follows the steps of isEquivalent(), with rounded curves, a tolerance per chromaticity
// coordinate and a relative tolerance for the matrices.
bool SpectralProjectionSpec::isFuzzyEqual(const SpectralProjectionSpec& other) const
{
    if (!canonicalPartsMatch(*this, other, &CanonicalSpectralProjectionSpec::isFuzzyEquivalent))
        return false;
    if (chromaticities.size() == other.chromaticities.size()) {
        for (std::size_t i = 0; i < chromaticities.size(); ++i)
            if (!((chromaticities[i] - other.chromaticities[i]).array().abs() < fuzzyChromaticityTolerance).all())
                return false;
        if (hasChromaticities())
            return true;
    } else if (!linearTransform || !other.linearTransform) {
        return false;
    }
    return fuzzyEqualLinearTransforms(linearTransform, other.linearTransform);
}

// Tells whether write() can represent the projection. The canonical part is asked first, and its
// reason is passed on unchanged.
bool SpectralProjectionSpec::isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const
{
    if (canonical && !canonical->isSupportedByVersion(version, reason))
        return false;
    // An identity is what reading produces when nothing is stored, so it needs no support from the
    // format.
    if (!linearTransform || linearTransform->isIdentityTransform())
        return true;
    const wchar_t* refusal = nullptr;
    if (channelCount() == 3) {
        // Chromaticities are written to the node. For a standard projection the matrix is not
        // written here; readSpectralProjection() receives it through its xyzTransform argument.
        if (hasChromaticities() || (canonical && canonical->isStandard()))
            return true;
        refusal = L" requires the given linear transform to be specified via chromaticities rather than via matrix.";
    } else {
        refusal = L" does not support linear transforms for non-trichromatic color spaces.";
    }
    if (reason != nullptr)
        *reason = L"Ymf " + version.toWString(true) + refusal;
    return false;
}

// Writes the canonical part and, if complete, the chromaticities. The linear transform itself is
// not stored here, so isSupportedByVersion() should be consulted beforehand.
bool SpectralProjectionSpec::write(YmfColorSpecNode* node, bool uncache) const
{
    if (!canonical || !canonical->write(node, uncache))
        return false;
    if (hasChromaticities()) {
        node->setPrimaries(storedChromaticity(chromaticities[0]), storedChromaticity(chromaticities[1]), storedChromaticity(chromaticities[2]), uncache);
        node->setWhitePoint(storedChromaticity(chromaticities[3]), uncache);
    }
    return true;
}

// Fills a projection from a node: canonical part, chromaticities, transform, and then update(),
// which needs all three. Problems with the contents are logged and do not stop the reading; null
// is returned only when there is no node to read.
boost::shared_ptr<const SpectralProjectionSpec>
readSpectralProjection(const YmfColorSpecNode* node, const std::shared_ptr<const vk::ColorTransform>& xyzTransform)
{
    if (node == nullptr)
        return nullptr;
    boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical = readCanonicalSpectralProjection(node);
    if (!canonical)
        return nullptr;
    auto projection = boost::make_shared<SpectralProjectionSpec>();
    projection->canonical = canonical;

    YmfColorSpecNode::Chromaticity white{};
    // Read before the channel count is checked, so that a white point on a projection without
    // three channels can be reported.
    const bool hasWhite = node->readWhitePoint(white);
    if (projection->channelCount() == 3) {
        std::vector<YmfColorSpecNode::Chromaticity> primaries;
        const bool hasPrimaries = node->readPrimaries(primaries);
        // Primaries and white point are used together or not at all, since the matrix to XYZ needs
        // both.
        if (hasPrimaries && hasWhite)
            projection->chromaticities = {chromaticityFromNode(primaries[0]), chromaticityFromNode(primaries[1]),
                                          chromaticityFromNode(primaries[2]), chromaticityFromNode(white)};
        else if (hasPrimaries || hasWhite)
            warnAboutProjection("Ymf color spec '" + colorSpecNodeName(*node) +
                 "': Incomplete chromaticities specification encountered (both primaries and white point must be "
                 "given). Ignored.");
    } else if (hasWhite) {
        warnAboutProjection("Ymf color spec '" + colorSpecNodeName(*node) +
             "': Specification of chromaticities not supported for non-trichromatic color spaces. Ignored.");
    }
    // The transform refers to XYZ, which are the channels of the standard projection only. If
    // chromaticities were read as well, update() keeps it only when it matches their matrix
    // exactly.
    if (canonical->isStandard())
        projection->linearTransform = xyzTransform;
    if (!projection->update())
        warnAboutProjection("Invalid or incompatible color spec '" + colorSpecNodeName(*node) +
             "' encountered in Ymf file: Could not derive a valid spectral projection.");
    return projection;
}

boost::shared_ptr<const SpectralProjectionSpec>
makeSpectralProjection(const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& canonical,
                       const std::shared_ptr<const vk::ColorTransform>& linearTransform)
{
    return boost::make_shared<SpectralProjectionSpec>(canonical, linearTransform);
}

boost::shared_ptr<const SpectralProjectionSpec> makeSpectralProjectionFromMatrix(const vk::MatrixT<float, 3, 3>& toXYZ)
{
    return makeSpectralProjection(standardCanonicalProjection(), vk::MatrixColorTransform::makeFromTransformMatrix(toXYZ));
}

// The four chromaticities define the projection. With keepMatrix the space's own matrix is offered
// too, but update() keeps it only if it equals the one computed from them.
boost::shared_ptr<const SpectralProjectionSpec>
makeSpectralProjectionFromColorSpace(const KELMIRO::utils::TrichromaticColorSpace& space, bool keepMatrix)
{
    const vk::ColorSpace& cs = space.colorSpace;
    std::shared_ptr<const vk::ColorTransform> matrix;
    if (keepMatrix)
        matrix = vk::MatrixColorTransform::makeFromTransformMatrix(space.toXYZ);
    return boost::make_shared<SpectralProjectionSpec>(standardCanonicalProjection(), cs.primaries[0], cs.primaries[1],
                                                      cs.primaries[2], cs.whitePoint, std::move(matrix));
}

// Built on first use, which avoids any dependence on the order in which static objects of
// different source files are initialised. The same instance is returned each time, so comparisons
// between its users can end at the pointer.
const boost::shared_ptr<const SpectralProjectionSpec>& projectionXYZ()
{
    static const boost::shared_ptr<const SpectralProjectionSpec> instance =
        makeSpectralProjectionFromColorSpace(colorSpaceXYZ(), false);
    return instance;
}

const boost::shared_ptr<const SpectralProjectionSpec>& projectionSRGB_E()
{
    static const boost::shared_ptr<const SpectralProjectionSpec> instance =
        makeSpectralProjectionFromColorSpace(colorSpaceSRGB_E(), false);
    return instance;
}

} // namespace ymf::resource
