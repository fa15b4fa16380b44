/*
 * Turns spatially resolved measurement images into mean-free patches grouped by measurement
 * geometry, and works out which angle bins those groups can serve. collectPatchData corrects,
 * converts and centres the images, extractPatches cuts windows from them, and create runs both,
 * scaling each group towards the level of the BRDF lobes. The result goes through setPatchSets
 * into members that computeAngleBins and the derived class's fillFlakeTextures read, so the sets
 * have to be stored before either is called.
 */
#include "fitting/carpaint/CPA2FlakeTextureCreator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>

#include <boost/log/sources/record_ostream.hpp>

#include "brdf/ClearCoatModels.h"
#include "brdf/CoatingLayer.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "fitting/carpaint/FlakePatchDefects.h"
#include "utils/OperationCanceledException.h"
#include "utils/ProgressListener.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
#include "vk/color/ColorTransform.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Horizon.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SampleSource.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace KELMIRO::fitting::carpaint {

namespace {

using FlakeTexture = KELMIRO::utils::Texture<float>;

// A direction carried into the coat, with the share of light turned back at the surface; a
// reflectance of 1 means that nothing enters.
struct CoatEntry
{
    Eigen::Vector3d direction;
    double reflectance = 1.0;
};

// Into a coat of index n, with the Fresnel reflectance of the entry.
CoatEntry enterCoat(const Eigen::Vector3d& d, double n)
{
    // Snell's law on direction cosines. d has to be a unit vector, because 1 - z * z stands for
    // the squared sine of its angle to the normal.
    const double eta = 1.0 / n;
    const double k = 1.0 - (1.0 - d.z() * d.z()) * eta * eta;
    // For a unit d this happens only with n below 1, where total reflection sets in: n = 0.5 and z
    // = 0.5 give k = 1 - 0.75 * 4 = -2. The zero direction is why later normalisation has to
    // accept a zero vector.
    if (k < 0.0)
        return {Eigen::Vector3d::Zero(), 1.0};
    // The cosine inside the coat. The positive root keeps the result on the same side of the
    // surface as d, so view and light can be added to find their bisector.
    const double t = std::sqrt(k);
    // Fresnel amplitudes of the two polarisations, averaged as squares below for unpolarised
    // light. At normal incidence with n = 1.5 both are -0.2, which gives a reflectance of 0.04;
    // with n = 1 both are 0 and nothing is lost.
    const double s = (d.z() - n * t) / (d.z() + n * t);
    const double p = (t - n * d.z()) / (t + n * d.z());
    // Scaling x and y by eta while z becomes t keeps the vector at unit length.
    return {Eigen::Vector3d(eta * d.x(), eta * d.y(), t), 0.5 * (s * s + p * p)};
}

// Normalises v but hands a zero vector back unchanged, where a plain division would give NaN
// angles further on.
Eigen::Vector3d unitOrZeroDirection(const Eigen::Vector3d& v)
{
    const double length = v.norm();
    // The explicit Vector3d gives both branches one type, since v / length alone is an Eigen
    // expression and not a vector.
    return length > 0.0 ? Eigen::Vector3d(v / length) : v;
}

std::array<float, 3> toFloatDirection(const Eigen::Vector3d& d)
{
    return {static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z())};
}

// Converts interleaved pixels from the sample's own colour specification to the target's; the
// result has the target's channel count, which may differ from the image's.
FlakeTexture toWorkingColors(const vk::measurement::Sample& sample, const FlakeTexture& image,
                             const ymf::resource::ColorSpec& target)
{
    const std::uint64_t in = image.channels();
    const std::uint64_t out = target.channelCount();
    FlakeTexture converted(image.width(), image.height(), 1, out);
    const std::uint64_t pixels = image.width() * image.height();
    const auto transform = ymf::resource::makeColorSpec(sample.getColorSpecification())->transformTo(target, 1, 1);
    if (transform) {
        transform->apply(image.data(), in, image.data() + pixels * in, converted.data(), out);
    } else {
        // Without a transform the values are copied as they are. Unequal channel counts must stop
        // here, because the copy writes pixels * in floats into a buffer made for pixels * out.
        if (in != out)
            throw std::runtime_error("Flake image channels do not match the color specification");
        std::copy(image.data(), image.data() + pixels * in, converted.data());
    }
    return converted;
}

} // namespace

// Appends one record per usable image to samples, where samples[i] belongs to names[i]; images
// with the same geometry name share a list, even across measurements. The returned pair is the
// smallest and largest mean-free value over all of them, before any patch scaling. When no image
// is accepted the pair keeps its inverted start values, so the caller has to test samples for
// emptiness before using it.
std::pair<float, float> CarPaintPatchProcessingBase::collectPatchData(
    const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& measurements,
    const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec, float coatIndex, float inputScale,
    std::vector<PatchDataList>& samples, std::vector<std::wstring>& names, float& pixelsPerUnit)
{
    const std::uint64_t channels = colorSpec->channelCount();
    float minimum = std::numeric_limits<float>::max();
    float maximum = -std::numeric_limits<float>::max();
    // Geometry names already reported, so that a geometry repeated in several measurements is
    // logged once.
    std::set<std::wstring> leftOut;
    for (const auto& measurement : measurements) {
        for (const auto& sample : measurement->getSamples()) {
            if (!sample->isSpatial())
                continue;
            const auto& geometry = *sample->getGeometry();
            // The flake angles below need one light direction and one view direction, so samples
            // with another kind of light source, or with no detector, are passed over.
            const auto light = std::dynamic_pointer_cast<const vk::measurement::geometry::SingleDirection>(
                geometry.getSampleSource());
            const auto detector = geometry.getDetectorSource();
            if (!light || !detector)
                continue;
            const Eigen::Vector3d viewDirection = detector->direction();
            const Eigen::Vector3d lightDirection = light->getDirection();
            // Seen or lit along the surface (the grazing r75as-15 view of
            // some instruments), an image carries no reflectance: the coat
            // transmits nothing and the lobes divide by the view's height.
            // Its colour samples are left out of the fit, so is the image.
            if (vk::measurement::atOrBelowHorizon(viewDirection.z())
                || vk::measurement::atOrBelowHorizon(lightDirection.z())) {
                if (leftOut.insert(geometry.getName()).second)
                    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
                        << "Left out flake image " << vk::toUtf8Replacing(geometry.getName())
                        << " of the flake textures: its view or light lies at or below the horizon";
                continue;
            }

            FlakeTexture image;
            static_cast<vk::Image<float>&>(image) = sample->getValue();
            // A scale of 0, below 0 or exactly 1 leaves the image as it is.
            if (inputScale > 0.0f && inputScale != 1.0f)
                image.scale(inputScale, 1);
            // Taken after the scaling, so it follows the width the patches are cut from: 500
            // pixels across a spot 10 wide give 50. Each accepted image sets it anew.
            pixelsPerUnit = static_cast<float>(static_cast<double>(image.width()) / sample->getMeasurementSpot().width);

            // Both reflectances are below 1 here for a coat index of 1 or more, since the horizon
            // test has removed grazing directions; at 1 the loss correction would divide by zero.
            const CoatEntry view = enterCoat(viewDirection, coatIndex);
            const CoatEntry lit = enterCoat(lightDirection, coatIndex);
            // The bisector of the two directions inside the coat. thetaF is its angle to the
            // surface normal and thetaI the angle between it and the light. For n = 1.5, a view
            // along the normal and light at 45 degrees, the light runs at about 28.1 degrees
            // inside, so both angles are about 14.1 degrees (0.245 rad).
            const Eigen::Vector3d h = unitOrZeroDirection(view.direction + lit.direction);
            // Rounding can push a cosine slightly past 1, where acos returns NaN; the clamp
            // prevents that.
            const float thetaF = static_cast<float>(std::acos(std::clamp(h.z(), -1.0, 1.0)));
            const float thetaI
                = static_cast<float>(std::acos(std::clamp(unitOrZeroDirection(lit.direction).dot(h), -1.0, 1.0)));

            // Undo the losses of entering and leaving the coat.
            image *= 1.0 / ((1.0 - lit.reflectance) * (1.0 - view.reflectance));
            FlakeTexture converted = toWorkingColors(*sample, image, *colorSpec);

            const std::uint64_t pixels = converted.width() * converted.height();
            // Summed in double, as a float sum over a large image would lose the small values.
            std::vector<double> sums(channels, 0.0);
            for (std::uint64_t p = 0; p < pixels; ++p)
                for (std::uint64_t c = 0; c < channels; ++c)
                    sums[c] += converted.data()[p * channels + c];
            double meanSum = 0.0;
            std::vector<float> means(channels);
            for (std::uint64_t c = 0; c < channels; ++c) {
                means[c] = static_cast<float>(sums[c] / static_cast<double>(pixels));
                meanSum += means[c];
            }
            for (std::uint64_t p = 0; p < pixels; ++p)
                for (std::uint64_t c = 0; c < channels; ++c) {
                    float& v = converted.data()[p * channels + c];
                    // Patches carry deviations from the image's channel mean, and the level
                    // survives in meanValue. A channel with the values 0.2 and 0.4 has the mean
                    // 0.3 and is stored as -0.1 and 0.1.
                    v -= means[c];
                    minimum = std::min(minimum, v);
                    maximum = std::max(maximum, v);
                }

            auto record = std::make_shared<PatchData>();
            record->viewDirection = toFloatDirection(viewDirection);
            record->lightDirection = toFloatDirection(lightDirection);
            record->thetaF = thetaF;
            record->thetaI = thetaI;
            // One level for all channels, the average of the channel means; create compares it
            // with the BRDF.
            record->meanValue = channels > 0 ? static_cast<float>(meanSum / static_cast<double>(channels)) : 0.0f;
            // Kept in half precision to save memory; extractPatches widens each image to float
            // again.
            record->image
                = KELMIRO::utils::Texture<half>(vk::Image<half>(static_cast<const vk::Image<float>&>(converted)));

            const std::wstring& name = geometry.getName();
            // The position in names is also the position in samples, so both vectors must grow
            // together, as in the branch below.
            const auto found = std::find(names.begin(), names.end(), name);
            if (found != names.end()) {
                samples[static_cast<std::size_t>(found - names.begin())].push_back(std::move(record));
            } else {
                samples.push_back({std::move(record)});
                names.push_back(name);
            }
        }
    }
    return {minimum, maximum};
}

// Slides a square window over each image in steps of patchStep, drops windows that fail the tests
// and returns the others multiplied by factor. With an extent of 12 and a step of 4, neighbouring
// windows share 8 columns. An empty list gives an empty result.
std::deque<KELMIRO::utils::Texture<float>>
CarPaintPatchProcessingBase::extractPatches(const PatchDataList& samples, const v2::FlakePatchParameters& params,
                                            float factor)
{
    std::deque<FlakeTexture> patches;
    if (samples.empty())
        return patches;
    // Signed on purpose of the loop bounds: for an image smaller than a patch, height - extent
    // turns negative and the loop does not run, where an unsigned difference would wrap to a huge
    // number.
    const std::int64_t extent = params.patchExtent;
    const std::int64_t step = params.patchStep;
    if (extent < 1 || step < 1)
        throw std::invalid_argument("Invalid flake patch parameters");
    const std::uint64_t channels = samples.front()->image.channels();
    for (const auto& sample : samples) {
        const vk::Image<float> image = sample->image.toFloat(vk::valueCastPlain);
        const auto width = static_cast<std::int64_t>(image.width());
        const auto height = static_cast<std::int64_t>(image.height());
        // Patches are allocated with the first image's channel count, so another count would
        // misplace the copied rows.
        if (image.channels() != channels)
            throw std::runtime_error("Channel count mismatch");
        for (std::int64_t y = 0; y < height - extent; y += step) {
            for (std::int64_t x = 0; x < width - extent; x += step) {
                FlakeTexture patch(static_cast<std::uint64_t>(extent), static_cast<std::uint64_t>(extent), 1, channels);
                // Channels are interleaved, so a row of 12 pixels with 3 channels is one run of 36
                // floats.
                const std::size_t rowFloats = static_cast<std::size_t>(extent) * channels;
                for (std::int64_t row = 0; row < extent; ++row) {
                    const float* from
                        = &image(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y + row), 0, 0);
                    std::copy(from, from + rowFloats, &patch(0, static_cast<std::uint64_t>(row), 0, 0));
                }
                // A flat patch holds no flakes to quilt from.
                if (patch.isUniform(0.0f)
                    || texsynth::hasBrightClusters(patch, params.brightFraction, params.clusterWindow,
                                                   params.brightLimit)
                    || texsynth::hasIntensityGradient(patch, true, sample->meanValue, params.gradientFactor))
                    continue;
                // Scaled after the tests, so that the limits apply to the values as collected and
                // the gradient test compares them with a meanValue that is unscaled too.
                patch *= static_cast<double>(factor);
                patches.push_back(std::move(patch));
            }
        }
    }
    return patches;
}

} // namespace KELMIRO::fitting::carpaint

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

// π/2 as a float: the 90 degrees that the bins of both flake angles divide.
constexpr float binAngleUnit = 1.5707964f;

// Ends the run by exception when cancellation is requested; with a null listener the run cannot be
// cancelled.
void stopIfCanceled(const KELMIRO::utils::ProgressListener* progress)
{
    if (progress && progress->isCanceled())
        throw base::OperationCanceledException();
}

} // namespace

FlakePatchParameters FlakePatchParameters::fromPatchSize(int patchSize)
{
    if (patchSize < 2)
        throw std::invalid_argument("Flake patch size must be at least 2");
    FlakePatchParameters params;
    // Integer division rounds down: 8 gives an extent of 12 and a step of 4, the defaults, while 5
    // gives 7 and 2.
    params.patchExtent = patchSize + patchSize / 2;
    params.patchStep = patchSize / 2;
    return params;
}

CPA2FlakeTextureCreator::CPA2FlakeTextureCreator()
    : colorSpec(ymf::resource::colorSpecSRGB_E())
{
    // Set in the body because channelCount is declared before colorSpec; as an initialiser it
    // would read colorSpec before its construction.
    channelCount = colorSpec->channelCount();
}

void CPA2FlakeTextureCreator::create(
    brdf::CoatingLayer& coat, const cpa2::CarPaintBRDFParameters& brdf, FlakeDataAdaptor& adaptor,
    std::uint64_t textureSize, std::uint64_t numThetaF, std::uint64_t numThetaI,
    const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& measurements,
    const ColorSpecPtr& workingColorSpec, const FlakePatchParameters& params, float inputScale, float outputScale,
    KELMIRO::utils::ProgressListener* progress)
{
    // Index 1 stands for no coat: directions then pass unbent and the loss correction becomes 1.
    const float n = coat.representationItem() ? coat.ior() : 1.0f;
    const auto transmission = coat.createTransmissionModel();

    std::vector<PatchDataList> samples;
    std::vector<std::wstring> names;
    float pixelsPerUnit = 0.0f;
    const auto [minimum, maximum]
        = collectPatchData(measurements, workingColorSpec, n, inputScale, samples, names, pixelsPerUnit);
    // Without a flake image there is neither a texture nor a pixel size: a
    // pixel size of 0 would give the flake data an infinite physical size.
    if (samples.empty())
        throw std::runtime_error("No flake samples");
    // Both ends moved outwards by a factor 2.
    adaptor.setValueRange(minimum * (minimum < 0.0f ? 2.0f : 0.5f), maximum * (maximum < 0.0f ? 0.5f : 2.0f));

    // Sized once and matched by position to samples and names.
    std::vector<PatchSet> sets(samples.size());
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        stopIfCanceled(progress);
        const PatchDataList& list = samples[i];
        // The first sample stands for the whole geometry, both for the stored angles and for the
        // directions at which the BRDF is evaluated.
        const PatchData& first = *list.front();
        PatchSet& set = sets[i];
        set.geometryName = names[i];
        set.thetaF = first.thetaF;
        set.thetaI = first.thetaI;

        double meanSum = 0.0;
        for (const auto& sample : list)
            meanSum += sample->meanValue;
        const double mean = meanSum / static_cast<double>(list.size());
        // The mean has the coat's losses undone (collectPatchData), so the
        // BRDF level it is compared with is the base layer's, inside the coat,
        // without the coat's transmission factor.
        cpa2::Vector3 view(first.viewDirection[0], first.viewDirection[1], first.viewDirection[2]);
        cpa2::Vector3 light(first.lightDirection[0], first.lightDirection[1], first.lightDirection[2]);
        cpa2::evaluateClearcoatTransmission(transmission, n, normal, view, light);
        const float reference = cpa2::CarPaintBRDF::evaluateLobes(brdf, view, light);
        // Brings the patches to the level the BRDF predicts, within a factor of 2: a reference of
        // 0.3 against a mean of 0.2 gives 1.5, while a ratio of 3 is held at 2. These limits match
        // the widened value range set above, so scaled patches stay inside it; change both
        // together.
        const float factor = std::clamp(static_cast<float>(reference / mean), 0.5f, 2.0f);

        set.patches = extractPatches(list, params, factor);
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
            << "Flake geometry " << vk::toUtf8Replacing(set.geometryName) << ": " << set.patches.size()
            << " patches, scaled by " << factor;
        if (static_cast<std::int64_t>(set.patches.size()) < params.minimumPatchCount)
            throw std::runtime_error("Insufficient flake patches");
        for (const auto& patch : set.patches)
            set.patchPointers.push_back(&patch);
    }
    stopIfCanceled(progress);

    // Has to come before fillFlakeTextures, which takes no patches as arguments and relies on the
    // stored sets, index and colour specification.
    setPatchSets(sets, n, workingColorSpec);
    fillFlakeTextures(numThetaF, numThetaI, textureSize, pixelsPerUnit, outputScale, coat, brdf, adaptor, progress);
}

void CPA2FlakeTextureCreator::refuseNonFinitePatches(const PatchList& patches, const std::string& source)
{
    for (const FlakeTexture* patch : patches)
        if (!std::all_of(patch->data(), patch->data() + patch->elementCount(),
                         [](float v) { return std::isfinite(v); }))
            throw std::runtime_error("Patch value that is not a finite number: " + source);
}

void CPA2FlakeTextureCreator::setPatchSets(const std::vector<PatchSet>& sets, float index, const ColorSpecPtr& spec)
{
    // All sets are checked before any member changes, so a refused value leaves the previous sets
    // in place.
    for (const PatchSet& set : sets) {
        PatchList patches;
        for (const auto& patch : set.patches)
            patches.push_back(&patch);
        refuseNonFinitePatches(patches, "flake image \"" + vk::toUtf8Replacing(set.geometryName) + "\"");
    }
    patchSets.clear();
    // With the space reserved, no stored set is relocated after its pointers are taken; a
    // relocation that copied the deque would leave them dangling.
    patchSets.reserve(sets.size());
    for (const PatchSet& set : sets) {
        PatchSet& copy = patchSets.emplace_back();
        copy.thetaF = set.thetaF;
        copy.thetaI = set.thetaI;
        copy.geometryName = set.geometryName;
        copy.patches = set.patches;
        // The pointers are rebuilt from the copied deque, since those of the source set address
        // the caller's patches.
        for (const auto& patch : copy.patches)
            copy.patchPointers.push_back(&patch);
    }
    coatIndex = index;
    colorSpec = spec;
    channelCount = spec ? spec->channelCount() : 0;
}

std::vector<FlakeAngleBin> CPA2FlakeTextureCreator::computeAngleBins(std::uint64_t numThetaF,
                                                                     std::uint64_t numThetaI) const
{
    std::vector<FlakeAngleBin> bins;
    // Below 2 inner steps the list would be empty anyway, because the last inner index is left
    // out.
    if (patchSets.empty() || numThetaF == 0 || numThetaI < 2)
        return bins;
    std::uint64_t usedThetaF = 0;
    for (const PatchSet& set : patchSets) {
        // The outer row a set falls into. With 16 rows, thetaF = 0.3 gives 0.3 / 1.5708 * 16 =
        // 3.06, hence row 3 and usedThetaF of at least 4. Rows up to the highest one reached are
        // tried, including those without a set of their own.
        const float position = static_cast<float>(static_cast<double>(set.thetaF) / static_cast<double>(binAngleUnit))
            * static_cast<float>(numThetaF);
        const auto index = static_cast<std::uint64_t>(std::max(0.0f, std::floor(position))) % numThetaF;
        usedThetaF = std::max(usedThetaF, index + 1);
    }
    for (std::uint64_t i = 0; i < usedThetaF; ++i) {
        for (std::uint64_t j = 0; j + 1 < numThetaI; ++j) {
            // A bin is represented by the angles at its lower edge; chooseSets uses the same
            // formula, and the two must agree.
            const float thetaH = static_cast<float>(i) / static_cast<float>(numThetaF) * binAngleUnit;
            const float thetaD = static_cast<float>(j) / static_cast<float>(numThetaI) * binAngleUnit;
            cpa2::Vector3 first;
            cpa2::Vector3 second;
            // A true result drops the bin, and so does a direction that does not rise above the
            // surface.
            if (cpa2::computeRefractedDirections(thetaH, thetaD, coatIndex, first, second))
                continue;
            if (first(2) <= 0.0f || second(2) <= 0.0f)
                continue;
            const Eigen::Vector3d sum(double(first(0)) + second(0), double(first(1)) + second(1),
                                      double(first(2)) + second(2));
            const double z = sum.norm() > 0.0 ? sum.z() / sum.norm() : sum.z();
            if (std::acos(std::clamp(z, -1.0, 1.0)) <= static_cast<double>(binAngleUnit))
                bins.emplace_back(i, j);
        }
    }
    return bins;
}

} // namespace KELMIRO::fitting::carpaint::v2
