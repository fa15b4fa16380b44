/*
 * Implements colour specifications that have one channel per wavelength. The wavelength list is
 * the whole state besides the name, and validity, channel count and all comparisons follow from
 * it. Channel values already form a spectrum, so a reconstruction is always reported and a request
 * for a new one returns the same object. File version checks share a single minimum taken from the
 * feature table function.
 */
#include "ymf/colorspec/SpectralColorSpec.h"

#include "ymf/core/YmfVersion.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <utility>

namespace ymf::resource {

namespace {

// The single-precision square of 1e-5.
constexpr float fuzzyTolerance = 9.9999994e-11f;

// The pointer form of dynamic_cast gives null for another kind of specification instead of
// throwing, and the comparisons turn that into false.
const SpectralColorSpec* asSpectral(const ColorSpec& spec)
{
    return dynamic_cast<const SpectralColorSpec*>(&spec);
}

// Sizes are compared first because Eigen's element-wise comparison requires equal ones. Values
// must match exactly, and two empty lists are equal.
bool sameWavelengths(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    return a.size() == b.size() && (a.array() == b.array()).all();
}

} // namespace

SpectralColorSpec::SpectralColorSpec(std::string name, Eigen::VectorXf specWavelengths)
    : ColorSpec(std::move(name))
    , wavelengths(std::move(specWavelengths))
{
}

// The map only views the vector's memory; initialising the member copies the values, so the
// argument need not outlive the call.
SpectralColorSpec::SpectralColorSpec(std::string name, const std::vector<float>& specWavelengths)
    : ColorSpec(std::move(name))
    , wavelengths(Eigen::Map<const Eigen::VectorXf>(specWavelengths.data(), static_cast<Eigen::Index>(specWavelengths.size())))
{
}

SpectralColorSpec::~SpectralColorSpec() = default;

YmfVersion SpectralColorSpec::minimumFileVersion()
{
    return minimumVersionFor(spectralColorSpecFeature);
}

std::vector<float> SpectralColorSpec::wavelengthVector() const
{
    return std::vector<float>(wavelengths.data(), wavelengths.data() + wavelengths.size());
}

// An empty list can be constructed, and is reported as invalid here.
bool SpectralColorSpec::isValid() const
{
    return wavelengths.size() > 0;
}

bool SpectralColorSpec::hasSpectralReconstruction(bool /*fromExampleSpectra*/) const
{
    return true;
}

bool SpectralColorSpec::isSpectral() const
{
    return true;
}

bool SpectralColorSpec::allowsNegativeValues() const
{
    return false;
}

std::size_t SpectralColorSpec::channelCount() const
{
    return static_cast<std::size_t>(wavelengths.size());
}

bool SpectralColorSpec::isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const
{
    const YmfVersion minimum = minimumFileVersion();
    // Written with the less-than operator, so the minimum version itself is accepted. The reason
    // stays untouched on success.
    if (!(version < minimum))
        return true;
    if (reason != nullptr)
        *reason = L"Ymf " + version.toWString(true) + L" does not support spectral color specs (requires version " +
                  minimum.toWString(true) + L").";
    return false;
}

bool SpectralColorSpec::minimumVersion(YmfVersion& version) const
{
    version = minimumFileVersion();
    return true;
}

boost::shared_ptr<const ColorSpec> SpectralColorSpec::withSpectralReconstruction(const vk::SpectrumArray& /*exampleSpectra*/,
                                                                                 int /*mode*/, bool /*force*/) const
{
    // Needs an object that is already owned by a shared_ptr.
    return boost::static_pointer_cast<const ColorSpec>(shared_from_this());
}

bool SpectralColorSpec::isEqual(const ColorSpec& other) const
{
    const SpectralColorSpec* spectral = asSpectral(other);
    return spectral != nullptr && sameWavelengths(wavelengths, spectral->wavelengths);
}

bool SpectralColorSpec::isEquivalent(const ColorSpec& other) const
{
    return isEqual(other);
}

bool SpectralColorSpec::isFuzzyEqual(const ColorSpec& other) const
{
    const SpectralColorSpec* spectral = asSpectral(other);
    if (spectral == nullptr || spectral->wavelengths.size() != wavelengths.size())
        return false;
    // Both sides are squared norms, hence the squared tolerance: lists may differ by about 1e-5 of
    // their length. For a single wavelength of 500 the limit is 250000 * 1e-10 = 2.5e-5, so
    // 500.004 matches (1.6e-5) and 500.01 does not (1e-4).
    const float distance = (wavelengths - spectral->wavelengths).squaredNorm();
    // Taking the smaller norm gives the same answer whichever side is asked.
    const float smaller = std::min(wavelengths.squaredNorm(), spectral->wavelengths.squaredNorm());
    // With the equality allowed, two empty lists match, as 0 <= 0.
    return distance <= smaller * fuzzyTolerance;
}

boost::shared_ptr<const ColorSpec> makeSpectralColorSpec(const Eigen::VectorXf& wavelengths, const std::string& name)
{
    return boost::make_shared<SpectralColorSpec>(name, wavelengths);
}

boost::shared_ptr<const ColorSpec> makeSpectralColorSpec(const std::vector<float>& wavelengths, const std::string& name)
{
    return boost::make_shared<SpectralColorSpec>(name, wavelengths);
}

} // namespace ymf::resource
