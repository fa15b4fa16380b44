/*
 * Turns colour specifications into transforms between spectra and channels, and applies such
 * transforms to measured spectra. A projection integrates samples against response curves to reach
 * canonical channels, then applies the projection's inverse transform; a reconstruction runs the
 * other way, linear transform first and spectra second. Two non-spectral specifications meet in
 * canonical channels when they share them, and otherwise go through a direct transform or through
 * reconstructed spectra. A null pointer means that no transform exists, and it passes up through
 * the layers; trichromaticTransformMatrix turns it into an exception, spectrumToColor and
 * spectraToColors into false.
 */
#include "ymf/colorspec/ColorSpecTransforms.h"

#include "vk/color/CommonWavelengths.h"
#include "vk/color/IntegrationMatrix.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <exception>
#include <optional>
#include <span>
#include <stdexcept>

namespace ymf::resource {

namespace {

using TransformPtr = std::shared_ptr<const vk::ColorTransform>;

// The step of the common grid in wavelength mode 2.
constexpr float fineCommonStep = 1.0f;

// Mode 2 asks for a step of 1.0; any other mode passes no step and leaves the choice to the grid
// code.
std::optional<float> commonWavelengthStep(int wavelengthMode)
{
    return wavelengthMode == 2 ? std::optional<float>(fineCommonStep) : std::nullopt;
}

// Builders answer "no transform" for every failure below them (grids that
// do not increase, an unknown reconstruction mode, a solver that cannot
// work on the data) instead of throwing at their callers, which run inside
// pixel loops and decoders.
template <class Build>
TransformPtr transformOrNothing(Build build) noexcept
{
    // Only exceptions derived from std::exception become null. The function is noexcept, so
    // anything else thrown by the builder would end the program.
    try {
        return build();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// ---- projecting spectra --------------------------------------------------------

TransformPtr CanonicalSpectralProjectionSpec::fromSpectral(const Eigen::VectorXf& wavelengths, int wavelengthMode,
                                                        const TransformPtr& following) const
{
    // Without response curves there is nothing to integrate against, in any mode.
    if (weightedResponse.spectrumCount() == 0)
        return nullptr;
    // Mode 0 leaves the samples where they are and moves only the curves, so no common grid is
    // built.
    if (wavelengthMode == 0)
        return fromSpectralOnGrid(wavelengths, following);
    return transformOrNothing([&]() -> TransformPtr {
        const Eigen::VectorXf common =
            vk::getCommonWavelengths(wavelengths, weightedResponse.wavelengths(), commonWavelengthStep(wavelengthMode));
        // The matrix below is built for the common grid, so the incoming samples have to be
        // brought onto that grid before it can be applied.
        const TransformPtr resampling = vk::ColorTransform::makeSpectralToSpectral(wavelengths, common);
        if (!resampling)
            return nullptr;
        const vk::SpectrumArray curves = vk::resampled(weightedResponse, common);
        // The integration flag is set in mode 2 only, the same mode that asks for the fixed step
        // above; the two tests of the mode have to stay in agreement.
        const Eigen::MatrixXf m =
            normalizedProjectionMatrix(vk::rectangularIntegrationMatrix(curves, wavelengthMode == 2));
        // The composed transform still takes samples on the caller's wavelengths: resampling runs
        // first, then the projection, then `following`.
        return vk::ColorTransform::compose(resampling, vk::GenericMatrixColorTransform::makeFromSpectral(m, following));
    });
}

// Resamples the response curves onto the caller's wavelengths and integrates there, so the samples
// themselves are never interpolated. The transform takes one input per given wavelength; with no
// wavelengths there is no grid to integrate on and the answer is null.
TransformPtr CanonicalSpectralProjectionSpec::fromSpectralOnGrid(const Eigen::VectorXf& wavelengths,
                                                              const TransformPtr& following) const
{
    if (weightedResponse.spectrumCount() == 0 || wavelengths.size() == 0)
        return nullptr;
    return transformOrNothing([&]() -> TransformPtr {
        const vk::SpectrumArray curves = vk::resampled(weightedResponse, wavelengths);
        const Eigen::MatrixXf m = normalizedProjectionMatrix(vk::rectangularIntegrationMatrix(curves, false));
        return vk::GenericMatrixColorTransform::makeFromSpectral(m, following);
    });
}

// Lets the canonical projection do the integration and passes the inverse transform as the step
// that follows, so the result ends in this projection's own channels. A missing inverse gives
// null; it is not taken to mean identity.
TransformPtr SpectralProjectionSpec::fromSpectral(const Eigen::VectorXf& wavelengths, int wavelengthMode) const
{
    if (!canonical || !inverseTransform)
        return nullptr;
    return canonical->fromSpectral(wavelengths, wavelengthMode, inverseTransform);
}

// Needs the same two parts as fromSpectral but takes no wavelength mode, since the integration
// stays on the wavelengths given.
TransformPtr SpectralProjectionSpec::fromSpectralOnGrid(const Eigen::VectorXf& wavelengths) const
{
    if (!canonical || !inverseTransform)
        return nullptr;
    return canonical->fromSpectralOnGrid(wavelengths, inverseTransform);
}

// ---- helpers ------------------------------------------------------------------

TransformPtr composeTransforms(const TransformPtr& first, const TransformPtr& second)
{
    return vk::ColorTransform::compose(first, second);
}

TransformPtr toSpectralTransform(const vk::SpectrumArray& toSpectralMatrix, const Eigen::VectorXf& wavelengths,
                              const TransformPtr& first)
{
    // An empty wavelength list gives null too, as there would be no output samples.
    if (toSpectralMatrix.spectrumCount() == 0 || wavelengths.size() == 0)
        return nullptr;
    return transformOrNothing([&]() -> TransformPtr {
        return vk::GenericMatrixColorTransform::makeToSpectral(first,
                                                               vk::resampled(toSpectralMatrix, wavelengths).values());
    });
}

// ---- non-spectral specifications ----------------------------------------------

TransformPtr NonSpectralColorSpec::transformToProjection(const SpectralProjectionSpec& target, int wavelengthMode) const
{
    // Three routes are tried in turn: a shared canonical projection, a direct transform between
    // canonical projections, and integration of the reconstruction spectra against the target's
    // curves. Each begins with this projection's linear transform and ends with the target's
    // inverse.
    const TransformPtr& linear = projection->linearTransform;
    const TransformPtr& targetInverse = target.inverseTransform;
    if (!target.canonical)
        return nullptr;

    // Comparing pointers first spares the fuzzy comparison in the common case, while separately
    // built but equivalent projections are still recognised as shared.
    const bool sameCanonical = projection->canonical == target.canonical ||
                               projection->canonical->isFuzzyEquivalent(*target.canonical);
    if (sameCanonical) {
        // With equal linear matrices the two steps cancel, so a true identity is returned instead
        // of a product that carries rounding error. Callers can then detect it with
        // isIdentityTransform.
        if (projection->hasEqualLinearMatrix(target)) {
            if (linear->isIdentityTransform())
                return linear;
            return transformOrNothing([&]() -> TransformPtr { return std::make_shared<const vk::IdentityColorTransform>(channelCount()); });
        }
        // A missing part needs no test here, because composing with an empty transform gives an
        // empty one.
        return composeTransforms(linear, targetInverse);
    }
    // Both remaining routes need these two transforms, so the search stops before any spectral
    // work.
    if (!linear || !targetInverse)
        return nullptr;

    // A ready transform to the target's canonical channels takes precedence over integration, and
    // the wavelength mode then has no effect.
    if (const TransformPtr direct = reconstruction->findDirectTransform(target.canonical))
        return composeTransforms(composeTransforms(linear, direct), targetInverse);

    return transformOrNothing([&]() -> TransformPtr {
        // These are local copies, since either may be replaced by a resampled version below while
        // the specifications stay unchanged.
        vk::SpectrumArray basis = reconstruction->toSpectralMatrix;
        vk::SpectrumArray curves = target.canonical->weightedResponse;
        if (basis.spectrumCount() == 0 || curves.spectrumCount() == 0)
            return nullptr;
        const vk::CommonWavelengths common(basis.wavelengths(), curves.wavelengths(), commonWavelengthStep(wavelengthMode));
        // Basis and curves must end on one grid, or their matrices cannot be multiplied. If one
        // grid is contained in the other, only the other side is resampled and the first keeps its
        // stored values; otherwise both move to the common grid.
        if (common.firstIsSubsetOfSecond()) {
            curves = vk::resampled(curves, basis.wavelengths());
        } else if (common.secondIsSubsetOfFirst()) {
            basis = vk::resampled(basis, curves.wavelengths());
        } else {
            basis = vk::resampled(basis, common.wavelengths());
            curves = vk::resampled(curves, common.wavelengths());
        }
        const Eigen::MatrixXf m = target.canonical->normalizedProjectionMatrix(
            vk::rectangularIntegrationMatrix(curves, wavelengthMode == 2));
        // The arguments follow the order of application: channels to canonical channels, to
        // spectra, to the target's canonical channels, to the target's channels.
        return vk::MatrixColorTransform::makeComposed(linear, basis.values(), m, targetInverse);
    });
}

// Tries the routes that need least added information first. A default reconstruction is the last
// resort, and mode 0 forbids it: two specifications with different observers and no reconstruction
// give null in mode 0 but can give a transform in mode 1. An unknown mode matters only once that
// last step is reached.
TransformPtr NonSpectralColorSpec::transformTo(const ColorSpec& target, int wavelengthMode, int reconstructionMode) const
{
    return transformOrNothing([&]() -> TransformPtr {
        if (const auto* nonSpectral = dynamic_cast<const NonSpectralColorSpec*>(&target)) {
            TransformPtr transform = transformToProjection(*nonSpectral->projection, wavelengthMode);
            const SpectralReconstructionSpec& targetReconstruction = *nonSpectral->reconstruction;
            // The target may hold the reconstruction that this side lacks. In that case the
            // transform from the target to this projection is built and inverted; without spectra
            // or direct transforms on the target's side the attempt is skipped.
            if (!transform && (targetReconstruction.toSpectralMatrix.spectrumCount() > 0 ||
                               !targetReconstruction.directTransforms.empty())) {
                if (const TransformPtr back = nonSpectral->transformToProjection(*projection, wavelengthMode))
                    transform = vk::ColorTransform::getInverse(back);
            }
            // This also catches an inversion that gave nothing. A specification that has its own
            // reconstruction never has it replaced by the default one.
            if (!transform && !hasSpectralReconstruction(false) && reconstructionMode != 0)
                transform = withDefaultSpectralReconstruction(reconstructionMode)
                                ->transformToProjection(*nonSpectral->projection, wavelengthMode);
            return transform;
        }
        if (const auto* spectral = dynamic_cast<const SpectralColorSpec*>(&target)) {
            // In mode 0 a specification without reconstruction still calls toSpectral, which
            // answers null because it has no spectra to use.
            if (hasSpectralReconstruction(false) || reconstructionMode == 0)
                return toSpectral(spectral->getWavelengths());
            return withDefaultSpectralReconstruction(reconstructionMode)->toSpectral(spectral->getWavelengths());
        }
        return nullptr;
    });
}

TransformPtr NonSpectralColorSpec::fromSpectral(const Eigen::VectorXf& wavelengths, int wavelengthMode) const
{
    return projection->fromSpectral(wavelengths, wavelengthMode);
}

TransformPtr NonSpectralColorSpec::toSpectral(const Eigen::VectorXf& wavelengths) const
{
    // toSpectralTransform does not test its first step, so a missing linear transform has to be
    // caught here.
    if (!projection->linearTransform)
        return nullptr;
    return toSpectralTransform(reconstruction->toSpectralMatrix, wavelengths, projection->linearTransform);
}

// Works on exactly the wavelengths asked for, without a common grid, so the samples of the
// response match the caller's list one to one.
TransformPtr NonSpectralColorSpec::spectralResponseTransform(const Eigen::VectorXf& wavelengths) const
{
    return projection->fromSpectralOnGrid(wavelengths);
}

// ---- spectral specifications --------------------------------------------------

TransformPtr SpectralColorSpec::transformToProjection(const SpectralProjectionSpec& target, int wavelengthMode) const
{
    return target.fromSpectral(getWavelengths(), wavelengthMode);
}

// Hands the work to the target by giving it this grid: a spectral target answers with a
// resampling, a non-spectral one with a projection. The source already consists of spectra, so the
// reconstruction mode has no role.
TransformPtr SpectralColorSpec::transformTo(const ColorSpec& target, int wavelengthMode, int /*reconstructionMode*/) const
{
    return target.fromSpectral(getWavelengths(), wavelengthMode);
}

// Converts from the given wavelengths to this specification's own; toSpectral swaps the two
// arguments. Nothing is integrated, so the wavelength mode is unused.
TransformPtr SpectralColorSpec::fromSpectral(const Eigen::VectorXf& wavelengths, int /*wavelengthMode*/) const
{
    return vk::ColorTransform::makeSpectralToSpectral(wavelengths, getWavelengths());
}

TransformPtr SpectralColorSpec::toSpectral(const Eigen::VectorXf& wavelengths) const
{
    return vk::ColorTransform::makeSpectralToSpectral(getWavelengths(), wavelengths);
}

// ---- conversions ----------------------------------------------------------------

vk::MatrixT<float, 3, 3> trichromaticTransformMatrix(const ColorSpec& source, const ColorSpec& target)
{
    const auto* nonSpectral = dynamic_cast<const NonSpectralColorSpec*>(&target);
    if (nonSpectral == nullptr || nonSpectral->channelCount() != 3)
        throw std::runtime_error("Only trichromatic color spaces supported");
    // Reconstruction mode 1 allows a default reconstruction, so a source without its own can still
    // reach a target with another observer.
    const TransformPtr transform = source.transformTo(target, 1, 1);
    vk::MatrixT<float, 3, 3> matrix;
    // Only the target's channel count was tested above; a source with another count shows up here,
    // when no 3 x 3 matrix can be taken.
    if (!transform || !transform->getMatrix(matrix))
        throw std::runtime_error("Cannot derive trichromatic color space matrix");
    return matrix;
}

bool spectrumToColor(const vk::Spectrum& spectrum, const ColorSpec& target, std::vector<float>& color,
                     int wavelengthMode)
{
    if (spectrum.getValues().size() == 0)
        return false;
    const TransformPtr transform = target.fromSpectral(spectrum.getWavelengths(), wavelengthMode);
    if (!transform)
        return false;
    // The resize comes after the last early return, which keeps the output untouched on failure,
    // and before apply, which writes into a span of the vector's current size.
    color.resize(transform->outputChannels());
    const Eigen::VectorXf& values = spectrum.getValues();
    transform->apply(std::span<const float>(values.data(), std::size_t(values.size())), color);
    return true;
}

bool spectraToColors(const vk::SpectrumArray& spectra, const ColorSpec& target, std::vector<Eigen::VectorXf>& colors,
                     int wavelengthMode)
{
    if (spectra.spectrumCount() == 0)
        return false;
    // One transform serves the whole array, because its spectra share one list of wavelengths.
    const TransformPtr transform = target.fromSpectral(spectra.wavelengths(), wavelengthMode);
    if (!transform)
        return false;
    const auto channels = static_cast<Eigen::Index>(transform->outputChannels());
    colors.resize(std::size_t(spectra.spectrumCount()));
    for (Eigen::Index k = 0; k < spectra.spectrumCount(); ++k) {
        Eigen::VectorXf& color = colors[std::size_t(k)];
        // A vector that already has the right length keeps its buffer, so repeated calls with the
        // same output need no new storage for it.
        if (color.size() != channels)
            color.resize(channels);
        // Copying the row makes its values adjacent in memory, as the span requires, whatever the
        // storage order of the matrix.
        const Eigen::VectorXf row = spectra.values().row(k).transpose();
        transform->apply(std::span<const float>(row.data(), std::size_t(row.size())),
                         std::span<float>(color.data(), std::size_t(channels)));
    }
    return true;
}

} // namespace ymf::resource
