/*
 * Implements colour specifications whose channels are defined by a projection from spectra, paired
 * with a reconstruction back to spectra. The constructor refuses missing parts, so the other
 * methods dereference both pointers and the canonical projection without checking them. The object
 * does not change its parts: a new reconstruction yields a new specification that shares the old
 * projection. Comparisons take the projection first and try pointer identity before looking at
 * contents.
 */
#include "ymf/colorspec/NonSpectralColorSpec.h"

#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include "vk/color/ColorTransform.h"
#include "vk/color/SpectrumArray.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace ymf::resource {

// The check reads the members because the parameters have been moved from by then; for the same
// reason the message takes its text from getName().
NonSpectralColorSpec::NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> specProjection,
                                           boost::shared_ptr<const SpectralReconstructionSpec> specReconstruction)
    : ColorSpec(std::move(name))
    , projection(std::move(specProjection))
    , reconstruction(std::move(specReconstruction))
{
    // Every operation reads both; a specification without them says nothing
    // about its channels.
    if (!projection || !projection->canonical || !reconstruction)
        throw std::invalid_argument("Non-spectral color spec '" + getName() +
                                    "' needs a spectral projection and a spectral reconstruction");
}

NonSpectralColorSpec::NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> specProjection)
    : NonSpectralColorSpec(std::move(name), std::move(specProjection), defaultSpectralReconstruction())
{
}

NonSpectralColorSpec::~NonSpectralColorSpec() = default;

// The weighted curves and both transforms are optional at construction, so code that needs them
// has to ask here first.
bool NonSpectralColorSpec::isValid() const
{
    return projection->canonical->weightedResponse.spectrumCount() > 0 && projection->linearTransform &&
           projection->inverseTransform;
}

bool NonSpectralColorSpec::hasSpectralReconstruction(bool fromExampleSpectra) const
{
    // A matrix built without examples fails this test when examples are asked for, but the call
    // can still return true below if there are no weighted curves.
    if (reconstruction->toSpectralMatrix.spectrumCount() > 0 &&
        (!fromExampleSpectra || !reconstruction->builtWithoutExamples))
        return true;
    // Without a spectral definition there is nothing to reconstruct.
    return projection->canonical->weightedResponse.spectrumCount() == 0;
}

bool NonSpectralColorSpec::isSpectral() const
{
    return false;
}

std::size_t NonSpectralColorSpec::channelCount() const
{
    return projection->channelCount();
}

bool NonSpectralColorSpec::allowsNegativeValues() const
{
    // Must come first, as it also guarantees that inverseTransform can be dereferenced below.
    if (!isValid())
        return true;
    vk::TransformMatrix inverse;
    // An inverse that cannot be given as a matrix leaves the sensitivities unknown, so negative
    // values are assumed possible.
    if (!projection->inverseTransform->getMatrix(inverse))
        return true;
    // The inverse's matrix holds one row per canonical channel; its
    // transpose times the curves gives one sensitivity per own channel.
    const Eigen::MatrixXf sensitivities =
        inverse.transpose().cast<float>() * projection->canonical->weightedResponse.values();
    // For a channel whose column in the inverse is 2, -1, 0, curve values of 0.1 and 0.3 at one
    // wavelength give 0.2 - 0.3 = -0.1, so the answer is true. A sensitivity of exactly zero does
    // not count as negative.
    return (sensitivities.array() < 0.0f).any();
}

// If the projection fails, the reconstruction is not asked, so the reason is the projection's.
bool NonSpectralColorSpec::isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const
{
    return projection->isSupportedByVersion(version, reason) && reconstruction->isSupportedByVersion(version, reason);
}

// The version is set to 1.0.0 even when the result is false, so callers must look at the result
// before using it.
bool NonSpectralColorSpec::minimumVersion(YmfVersion& version) const
{
    version = YmfVersion{1, 0, 0};
    return isSupportedByVersion(version, nullptr);
}

boost::shared_ptr<const ColorSpec> NonSpectralColorSpec::withSpectralReconstruction(const vk::SpectrumArray& exampleSpectra,
                                                                                    int mode, bool force) const
{
    // An unknown mode throws even when no new reconstruction would be needed.
    if (mode < 0 || mode > 5)
        throw std::invalid_argument("Unknown spectral reconstruction mode " + std::to_string(mode));
    const bool spectraGiven = exampleSpectra.spectrumCount() > 0;
    // Force has no effect without example spectra.
    const bool forced = force && spectraGiven;
    const bool needed = reconstruction->toSpectralMatrix.spectrumCount() == 0 ||
                        (spectraGiven && reconstruction->builtWithoutExamples) || forced;
    const CanonicalSpectralProjectionSpec& canonical = *projection->canonical;
    // Returning the object itself requires that a shared_ptr already owns it. This is also the way
    // out when there are no weighted curves to derive from, forced or not.
    if (!needed || canonical.weightedResponse.spectrumCount() == 0)
        return boost::static_pointer_cast<const ColorSpec>(shared_from_this());

    // The ready-made standard reconstruction serves only if no direct transforms exist, because
    // this branch would drop them.
    if (canonical.isStandard() && !spectraGiven && mode == 1 && reconstruction->directTransforms.empty())
        return boost::make_shared<NonSpectralColorSpec>(getName(), projection, standardSpectralReconstruction());

    // Kept non-const until the old direct transforms have been added; the new specification then
    // holds it as const.
    boost::shared_ptr<SpectralReconstructionSpec> derived =
        deriveSpectralReconstruction(projection->canonical, exampleSpectra, mode);
    // For a key present in both, the old transform wins in an ordinary call and the derived one in
    // a forced call.
    for (const auto& [key, transform] : reconstruction->directTransforms)
        derived->addDirectTransform(key, transform, !forced);
    return boost::make_shared<NonSpectralColorSpec>(getName(), projection,
                                                    boost::shared_ptr<const SpectralReconstructionSpec>(derived));
}

namespace {

// Takes the two comparisons as member function pointers, so that isEqual and isEquivalent follow
// the same steps. Names are not compared.
template <class ProjectionCompare, class ReconstructionCompare>
bool compareNonSpectralSpecs(const NonSpectralColorSpec& a, const ColorSpec& other, ProjectionCompare projections,
                        ReconstructionCompare reconstructions)
{
    const auto* b = dynamic_cast<const NonSpectralColorSpec*>(&other);
    if (b == nullptr)
        return false;
    // Specifications often share a projection, and the same pointer spares the comparison of its
    // contents.
    if (a.getProjection() != b->getProjection() && !((*a.getProjection()).*projections)(*b->getProjection()))
        return false;
    return a.getReconstruction() == b->getReconstruction() ||
           ((*a.getReconstruction()).*reconstructions)(*b->getReconstruction());
}

} // namespace

bool NonSpectralColorSpec::isEqual(const ColorSpec& other) const
{
    return compareNonSpectralSpecs(*this, other, &SpectralProjectionSpec::isEqual, &SpectralReconstructionSpec::isEqual);
}

bool NonSpectralColorSpec::isEquivalent(const ColorSpec& other) const
{
    return compareNonSpectralSpecs(*this, other, &SpectralProjectionSpec::isEquivalent,
                              &SpectralReconstructionSpec::isEquivalent);
}

// makeCustomColorSpec relies on reconstructions being left out here: it recognises a constant by
// its projection alone.
bool NonSpectralColorSpec::isFuzzyEqual(const ColorSpec& other) const
{
    const auto* b = dynamic_cast<const NonSpectralColorSpec*>(&other);
    if (b == nullptr)
        return false;
    return projection == b->projection || projection->isFuzzyEqual(*b->projection);
}

} // namespace ymf::resource
