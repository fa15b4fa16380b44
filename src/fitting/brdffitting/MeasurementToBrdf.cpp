/*
 * Turns a spectro measurement into SVBRDF parameters by choosing a fit from the kind of instrument
 * and passing the samples on to it. Sphere and single-angle measurements are reduced here first,
 * either to a pair of specular-included and specular-excluded readings or to one reflectance
 * reading with an assumed GGX lobe, which a gloss reading can replace. DV6x and multi-angle
 * measurements go to their fits whole. The order of the instrument checks matters, since one
 * instrument can match several of them.
 */
#include "fitting/brdffitting/MeasurementToBrdf.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <boost/log/sources/record_ostream.hpp>

#include "fitting/brdffitting/DV6xMeasurementFit.h"
#include "fitting/brdffitting/MultiAngleFits.h"
#include "fitting/brdffitting/SingleAngleFits.h"
#include "utils/Progress.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

template <class T> bool isA(const vk::measurement::DeviceDescription& instrument)
{
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, and it also
    // accepts classes derived from T.
    return dynamic_cast<const T*>(&instrument) != nullptr;
}

} // namespace

bool fitMeasurementToBrdf(const vk::measurement::Measurement& measurement,
                          const std::shared_ptr<const vk::measurement::Measurement>& alternative, brdf::svbrdf& svbrdf,
                          const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                          const DizaravFitSettings& settings, const KELMIRO::utils::Progress& progress)
{
    if (measurement.getSampleCount() == 0) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error)
            << "No measurement samples found for Svbrdf fitting!";
        return false;
    }
    const auto& instrument = measurement.getInstrument();
    // Must stay ahead of the multi-angle check: a DV6x description also passes as a multi-angle
    // one, and that is the fit it gets when useDV6xFit is off.
    if (isA<vk::measurement::DV6xDeviceDescription>(instrument) && settings.useDV6xFit)
        return fitDV6xMeasurement(measurement, svbrdf, target, settings.dropSpecularSamples);

    if (isA<vk::measurement::SphereDeviceDescription>(instrument)
        || isA<vk::measurement::SingleAngleDeviceDescription>(instrument)) {
        // Comes back empty for a single-angle instrument, which therefore goes on to the
        // single-reading fit below.
        const SpherePair pair = findSpherePair(measurement);
        if (pair.specularIncluded && pair.specularExcluded)
            return fitSpherePair(*pair.specularIncluded, *pair.specularExcluded, svbrdf, target, settings.roughness,
                                 settings.ior, settings.nonRefractiveCoat, progress);
        // Throws when there is no reflectance sample, so the reflectance pointer can be
        // dereferenced below without a check.
        const auto [reflectance, gloss] = findReflectanceAndGloss(measurement);
        std::vector<float> lobe{settings.roughness};
        float specularCoefficient = settings.specularCoefficient;
        if (gloss) {
            // Roughness and coefficient are replaced together or not at all; a gloss of 0 converts
            // to nothing and leaves both values from the settings.
            if (const auto fromGloss = ggxLobeFromGlossSample(*gloss)) {
                lobe[0] = fromGloss->roughness;
                specularCoefficient = fromGloss->specularCoefficient;
            }
        }
        return fitReflectanceSample(*reflectance, brdf::isotropicGgxSchlickModelId, svbrdf, target, specularCoefficient,
                                    lobe, settings.ior, settings.nonRefractiveCoat, progress);
    }

    if (isA<vk::measurement::MultiAngleDeviceDescription>(instrument)) {
        // With spatialFitter 0 a spatial request is not dropped: it reaches the multi-angle fit
        // below through its spatialFit argument.
        if (settings.spatialFit && settings.spatialFitter != 0)
            return fitImagingMeasurement(measurement, alternative, svbrdf, target, settings.spatialFitter == 2,
                                         progress);
        return fitMultiAngleMeasurement(measurement, alternative, svbrdf, target, settings.ior,
                                        settings.nonRefractiveCoat, settings.f0, settings.brdfModelId,
                                        settings.spatialFit, progress);
    }
    return false;
}

SpherePair findSpherePair(const vk::measurement::Measurement& measurement)
{
    SpherePair pair;
    if (measurement.getSampleCount() < 2 || !isA<vk::measurement::SphereDeviceDescription>(measurement.getInstrument()))
        return pair;
    for (const auto& sample : measurement) {
        if (dynamic_cast<const vk::measurement::ReflectanceSample*>(sample.get()) == nullptr)
            continue;
        const auto* sphere = dynamic_cast<const vk::measurement::SphereGeometry*>(sample->getGeometry().get());
        if (sphere == nullptr)
            continue;
        // Later readings overwrite earlier ones, so the last of each kind remains.
        if (sphere->isSpecularExcluded())
            pair.specularExcluded = sample;
        else
            pair.specularIncluded = sample;
    }
    // Half a pair is discarded, so a caller never sees one reading without the other.
    if (!pair.specularIncluded || !pair.specularExcluded)
        pair = SpherePair();
    return pair;
}

ReflectanceAndGloss findReflectanceAndGloss(const vk::measurement::Measurement& measurement)
{
    ReflectanceAndGloss found;
    for (const auto& sample : measurement) {
        // Gloss is tested first, so a gloss sample is never taken for the reflectance reading.
        if (auto gloss = std::dynamic_pointer_cast<const vk::measurement::GlossSample>(sample.pointer()))
            found.gloss = std::move(gloss);
        else if (dynamic_cast<const vk::measurement::ReflectanceSample*>(sample.get()) != nullptr)
            found.reflectance = sample;
    }
    if (!found.reflectance)
        throw std::runtime_error("BRDF to measurement fitting expected a reflectance sample");
    return found;
}

std::optional<GgxLobe> ggxLobeFromGlossSample(const vk::measurement::GlossSample& gloss)
{
    const auto& geometry = gloss.getGlossGeometry();
    if (!geometry.hasGlossAngle(60))
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << "Gloss sample geometry is " << vk::toUtf8Replacing(geometry.getGlossAngleString())
            << ". Gloss to GGX lobe conversion assumes gloss to be recorded for a 60 degree geometry ...";
    return ggxLobeFromGloss(gloss.getGlossValue());
}

std::optional<GgxLobe> ggxLobeFromGloss(float gloss)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(gloss > 0.0f))
        return std::nullopt;
    // For a gloss of 100, a is 10: roughness is 0.04 - 0.03 = 0.01 and the coefficient 0.05 -
    // 10/300, about 0.0167. The clamps matter at the ends of the scale. A gloss of 0.01 would give
    // roughness 3.97 and is held at 1, and from a gloss of 225 upwards, where a reaches 15, the
    // coefficient stays at 0.
    const float a = std::sqrt(gloss);
    return GgxLobe{std::clamp(1.0f / a / 2.5f - 0.03f, 0.0f, 1.0f), std::max(0.05f - a / 300.0f, 0.0f)};
}

} // namespace KELMIRO::fitting::brdffitting
