/*
 * Turns a car paint measurement into the parts of one CPA2 record: coat, fitted BRDF, color table
 * and flake textures. prepareAndFitBrdf filters a copy of the measurement into two sample sets,
 * one for the fit and one for the table, and sends them one after the other through the same
 * sampleStore. The coat in data has to be configured before samples are added, since their angles
 * are computed inside it, and the store must be emptied between the two sets. The fit writes its
 * result straight into data, from which synthesizeFlakes later takes the coat, so the flakes come
 * last.
 */
#include "fitting/carpaint/CarPaintEncoder.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/log/sources/record_ostream.hpp>

#include "brdf/ClearCoatModels.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "fitting/carpaint/CPA2ColorTableCreator.h"
#include "fitting/carpaint/CPA2FlakeTextureCreatorHistSimple.h"
#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "fitting/carpaint/VirtualDevices.h"
#include "utils/OperationCanceledException.h"
#include "utils/ProxyProgress.h"
#include "utils/Refraction.h"
#include "utils/StringEncoding.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SampleSource.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using Vector3 = vk::MatrixT<float, 3, 1>;
using base::logging::ESeverity;
using Stage = KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress>;

// A store this small is a sparse measurement: a highlight that barely rises
// above the flanks gives no lobes worth fitting.
constexpr std::size_t sparseStoreLimit = 100;
// A view's samples say something about its highlight only if one lies closer to specular than the
// near angle and another lies beyond the far angle. Both are half vector angles in radians,
// comparable with PatchData::thetaF.
constexpr float sparseNearAngle = 0.08726646f; // 5°
constexpr float sparseFarAngle = 0.34906584f; // 20°
// Near value over far value. Below this ratio in any usable view, runBrdfFit fits the diffuse term
// alone.
constexpr float minimumHighlightRatio = 1.35f;

void throwIfCanceled(const KELMIRO::utils::Progress& progress)
{
    if (progress.isCanceled())
        throw base::OperationCanceledException();
}

// z of the unit half vector below which a sample counts as far from the
// specular direction (30°).
constexpr float farFromSpecularZ = 0.866f;

Vector3 toVector(const float* v)
{
    return Vector3(v[0], v[1], v[2]);
}

// A zero vector is returned as it is, which spares the callers a division by zero when view and
// light are exactly opposite.
Vector3 unitOrZero(const Vector3& v)
{
    const float length = std::sqrt(v(0) * v(0) + v(1) * v(1) + v(2) * v(2));
    return length > 0.0f ? Vector3(v(0) / length, v(1) / length, v(2) / length) : v;
}

// Cosine of the angle between half vector and normal. A view at 0 and a light at 70 degrees give a
// half vector at 35 degrees and 0.819, which counts as far; 30 and -10 degrees give 0.985, which
// is near. Opposite directions give 0 and count as far.
float halfVectorZ(const float* view, const float* light)
{
    return unitOrZero(toVector(view) + toVector(light))(2);
}

// A colour sample seen or lit along the surface or from below (the grazing
// r75as-15 view of some instruments) carries no reflectance: a coat
// transmits nothing there and the lobes divide by the view's height. Leaving
// it out of the measurement keeps the sample counts, the fit and the colour
// table on the same samples.
void removeHorizonSamples(vk::measurement::Measurement& measurement)
{
    // An own copy of the list, because the measurement is emptied next. The kept samples are then
    // added back in their old order.
    const vk::measurement::Measurement::SampleList samples = measurement.getSamples();
    measurement.clearSamples();
    for (const auto& sample : samples) {
        // Spatial samples are put back untested, as they take no part in the fit or the color
        // table.
        if (!sample->isSpatial()) {
            const auto& geometry = *sample->getGeometry();
            const Eigen::Vector3d light = geometry.illuminationSource(0, 0)->direction();
            const Eigen::Vector3d view = geometry.detectionSource(0, 0)->direction();
            // As the fit will see them.
            const float v[3] = {float(view.x()), float(view.y()), float(view.z())};
            const float l[3] = {float(light.x()), float(light.y()), float(light.z())};
            if (atOrBelowHorizon(v, l)) {
                BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::warning)
                    << "Left out sample "
                    << KELMIRO::utils::toNarrowString(geometry.getName(), KELMIRO::utils::StringEncoding::Utf8)
                    << " of the BRDF fit and the color table: its view or light lies at or below the horizon";
                continue;
            }
        }
        measurement.addSample(sample);
    }
}

using DirectionKey = std::pair<float, float>;

// Turns a direction into a pair that can serve as a map key: the angle from the normal and the
// azimuth in 0 to 2 pi. Without the clamp, a z of 1.0000001 from rounding would make acos return
// NaN, which has no place in an ordered map.
DirectionKey polarKey(const float* d)
{
    const float theta = std::acos(std::clamp(d[2], -1.0f, 1.0f));
    float phi = std::atan2(d[1], d[0]);
    // atan2 answers in -pi to pi. The direction (0, -1) gives -pi/2, stored as 3 pi/2.
    if (phi < 0.0f)
        phi += 2.0f * std::numbers::pi_v<float>;
    return {theta, phi};
}

// Numbers directions from 0 in the order they first appear. The map's size is read before the
// insertion, so a new direction gets the next free number, while a known one keeps its own.
// Directions match only if their angles are equal to the last bit.
std::int32_t numberOf(std::map<DirectionKey, std::int32_t>& numbers, const float* d)
{
    return numbers.try_emplace(polarKey(d), static_cast<std::int32_t>(numbers.size())).first->second;
}

} // namespace

// Copies everything and then puts a fixed set of options back to their plainest values. The order
// is essential, as the assignment would overwrite them. Settings not named here, such as
// sparseLobeHeuristic, keep the source's value.
EncoderSettings& copyEncoderSettings(EncoderSettings& target, const EncoderSettings& source)
{
    target = source;
    target.maxLobes = 1;
    target.fitNorm = 0;
    // Derived from the patch size just copied, with the integer division rounding down: a size of
    // 65 gives a border of 32.
    target.patchBorder = target.patchSize / 2;
    SamplePreparationOptions& p = target.samplePreparation;
    p.keepR15ForColorTable = false;
    p.removeHighlightSamples = false;
    p.reduceNearHighlightSamples = false;
    p.fitNormalTilt = false;
    p.boostR45as45 = false;
    p.removeR15as80ForColorTable = false;
    p.addVirtualFlakeSample = false;
    return target;
}

CarPaintEncoder::CarPaintEncoder(SourceColorSpecs specs, const std::wstring& debugDirectory)
    : sourceColorSpecs(std::move(specs))
{
    setDebugOutput(!debugDirectory.empty(), debugDirectory);
    // Makes sure that three-channel samples find a color spec even if the caller registered none.
    // addSamples replaces the entry when it is given three-channel data.
    if (sourceColorSpecs.empty())
        sourceColorSpecs.emplace(3, ymf::resource::colorSpecSRGB_E());
}

// Both containers go together: the records hold bare pointers into the blocks of valuePool, which
// would dangle if the pool alone were cleared.
void CarPaintEncoder::resetSamples()
{
    sampleStore.clear();
    valuePool.clear();
}

// Without a coat the index is 1.0, the same as air, so refraction with it leaves directions
// unchanged.
float CarPaintEncoder::clearCoatIndex()
{
    return data.coating.representationItem() ? data.coating.ior() : 1.0f;
}

bool CarPaintEncoder::addSamples(const brdffitting::BrdfInputSamples& samples, const ColorSpecPtr& colorSpec)
{
    const std::uint64_t c = samples.numChannels();
    const std::uint64_t n = samples.numSamples();
    // Registered under the channel count, which is how sourceColorSpec looks it up again when the
    // color table is filled.
    sourceColorSpecs[c] = colorSpec;

    // A small set is balanced so that the few samples far from the highlight
    // weigh as much as those near it.
    float farFactor = 1.0f;
    float nearFactor = 1.0f;
    if (n > 0 && n < 100) {
        std::uint64_t counted = 0, far = 0, near = 0;
        const brdffitting::SampleRecord* r = samples.firstColorRecord();
        for (std::uint64_t i = 0; i < n; ++i, r = r->next) {
            // The weight of the first channel stands for the whole record, here and in the loop
            // that fills the store.
            if (!(r->channels()[0].weight > 0.0f))
                continue;
            if (r->numLights == 1 && atOrBelowHorizon(r->view, r->lights()[0].direction))
                continue;
            ++counted;
            if (r->numLights == 1 && halfVectorZ(r->view, r->lights()[0].direction) < farFromSpecularZ)
                ++far;
            else
                ++near;
        }
        // Each factor is the total count divided by the size of its group. With 20 samples, 5 of
        // them far, the far ones get 4 and the near ones 1.33, so at equal weights both groups sum
        // to 20. If either group is empty, both factors stay at 1 and nothing is divided by zero.
        if (far > 0 && near > 0) {
            farFactor = static_cast<float>(counted) / static_cast<float>(far);
            nearFactor = static_cast<float>(counted) / static_cast<float>(near);
        }
    }

    KELMIRO::utils::Texture<float> valueImage(1, 1, 1, std::max<std::uint64_t>(c, 1));
    std::vector<float> colorValues(c);
    // The numbering starts afresh with each call, so view and light indices can be compared only
    // among records added by the same call.
    std::map<DirectionKey, std::int32_t> viewNumbers, lightNumbers;
    const brdffitting::SampleRecord* r = samples.firstColorRecord();
    for (std::uint64_t i = 0; i < n; ++i, r = r->next) {
        if (r->numLights != 1)
            continue;
        const float* view = r->view;
        const float* light = r->lights()[0].direction;
        // The fit leaves such a sample out; its record would pair with
        // another sample's fit value.
        if (atOrBelowHorizon(view, light))
            continue;
        // The record is split in two: the mean goes to the BRDF fit, while the channels divided by
        // it carry only the color. A channel of 0.3 with a mean of 0.2 is stored as 1.5.
        const float mean = r->integral;
        for (std::uint64_t k = 0; k < c; ++k) {
            valueImage.data()[k] = r->channels()[k].value;
            colorValues[k] = r->channels()[k].value / mean;
        }
        const float factor = halfVectorZ(view, light) < farFromSpecularZ ? farFactor : nearFactor;
        const float weight = factor * r->channels()[0].weight;
        // Numbers are handed out before the weight is tested, so a record that is then dropped can
        // leave a gap in the indices. They serve to group records, not to count them.
        const std::int32_t viewIndex = numberOf(viewNumbers, view);
        const std::int32_t lightIndex = numberOf(lightNumbers, light);
        if (weight > 0.0f)
            addSample(viewIndex, lightIndex, {view[0], view[1], view[2]}, {light[0], light[1], light[2]}, mean,
                      valueImage, colorValues.data(), weight);
    }
    return true;
}

// Stores one sample with copies of its values. The record keeps the directions outside the coat,
// while thetaF and thetaI describe the geometry inside it.
void CarPaintEncoder::addSample(std::int32_t viewIndex, std::int32_t lightIndex, const std::array<float, 3>& view,
                                const std::array<float, 3>& light, float meanValue,
                                const KELMIRO::utils::Texture<float>& valueImage, const float* colorValues,
                                float weight)
{
    const std::uint64_t c = valueImage.channels();
    // The values of one record never straddle two blocks; if the rest is too small, it stays
    // unused and a new block begins. Blocks are heap arrays that do not move when the pool grows,
    // so pointers handed out earlier remain valid. The channel count must not exceed
    // valueBlockSize, since a new block is not measured again.
    if (valuePool.empty() || valuePool.back().used + c > valueBlockSize)
        valuePool.push_back({std::make_unique<float[]>(valueBlockSize), 0});
    ValueBlock& block = valuePool.back();
    float* stored = block.values.get() + block.used;
    std::copy_n(colorValues, c, stored);
    block.used += c;

    Vector3 v = toVector(view.data());
    Vector3 l = toVector(light.data());
    // Bends local copies of both directions into the coat, for the angles only. With a
    // non-refractive coat the angles are those measured outside.
    if (!data.coating.isNonRefractive()) {
        const float ior = clearCoatIndex();
        Vector3 refracted;
        float reflectance = 0.0f;
        // Total internal reflection cannot happen entering the denser coat.
        if (!KELMIRO::utils::refract(v, 1.0f, ior, refracted, reflectance))
            v = Vector3(refracted(0), refracted(1), -refracted(2));
        if (!KELMIRO::utils::refract(l, 1.0f, ior, refracted, reflectance))
            l = Vector3(refracted(0), refracted(1), -refracted(2));
    }
    const Vector3 h = unitOrZero(v + l);
    const Vector3 ln = unitOrZero(l);

    PatchData record;
    record.viewDirection = view;
    record.lightDirection = light;
    // thetaF is the angle between half vector and normal, thetaI the one between light and half
    // vector. Without a coat, a view at 30 and a light at -10 degrees give 10 and 20 degrees. The
    // clamps keep rounding from pushing a cosine past 1, where acos returns NaN.
    record.thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    record.thetaI = std::acos(std::clamp(ln(0) * h(0) + ln(1) * h(1) + ln(2) * h(2), -1.0f, 1.0f));
    record.meanValue = meanValue;
    record.image = KELMIRO::utils::Texture<half>(vk::Image<half>(valueImage));
    // A borrowed pointer into valuePool, valid until resetSamples is called.
    record.colorValues = stored;
    record.weight = weight;
    record.viewIndex = viewIndex;
    record.lightIndex = lightIndex;
    sampleStore.push_back(std::move(record));
}

ColorSpecPtr CarPaintEncoder::sourceColorSpec() const
{
    // An empty store asks for the spec of 0 channels and a store without color for that of 1.
    // Otherwise the first record with several channels decides for all of them, so one store
    // should hold samples of one channel count.
    std::uint64_t channels = sampleStore.empty() ? 0 : 1;
    for (const PatchData& record : sampleStore)
        if (record.colorValues != nullptr && record.numChannels() > 1) {
            channels = record.numChannels();
            break;
        }
    const auto found = sourceColorSpecs.find(channels);
    // A missing entry is an error and not a reason to guess, since colors read in the wrong space
    // would go unnoticed into the table.
    if (found == sourceColorSpecs.end())
        throw std::runtime_error("Cannot find correct source color spec in CPA2 encoder");
    return found->second;
}

std::size_t CarPaintEncoder::countColorSamples(const vk::measurement::Measurement& measurement)
{
    std::size_t n = 0;
    for (const auto& sample : measurement)
        if (!sample->isSpatial())
            ++n;
    return n;
}

void CarPaintEncoder::configureClearCoat(brdf::CoatingLayer& coat, const ColorSpecPtr& colorSpec, float ior,
                                         bool nonRefractive)
{
    // An index of exactly 1.0 means no coat, and the layer is left as it was found.
    if (ior == 1.0f)
        return;
    brdf::ClearCoatSpec models;
    // This choice decides whether directions are bent on entering the coat. It comes back as
    // isNonRefractive, which addSample, the fitter and the color table all follow, so that they
    // work on the same geometry.
    if (nonRefractive) {
        models.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    } else {
        models.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
        models.transmissionVariant = ymf::TransmissionVariant::NoSolidAngleCompression;
    }
    models.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    coat.createFromValues(models, normal, ior, 0.0f, 0.0f, std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E());
    coat.setColorSpec(colorSpec);
}

// Fills data's flake textures. It reads the coat from data, so prepareAndFitBrdf, which resets
// data and configures that coat, has to run first.
void CarPaintEncoder::synthesizeFlakes(
    const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& flakeMeasurements,
    FlakeDataAdaptor& flakeData, const ColorSpecPtr& workingColorSpec, const EncoderSettings& settings,
    const KELMIRO::utils::Progress& progress)
{
    // A size of zero or less asks for no flakes. Those of an earlier run are removed, so that they
    // do not end up beside a new BRDF.
    if (settings.flakeTextureSize <= 0) {
        data.flakes.clear();
        return;
    }
    throwIfCanceled(progress);
    progress.setActionText(L"Synthesize carpaint flakes ...");

    std::vector<std::shared_ptr<const vk::measurement::Measurement>> measurements = flakeMeasurements;
    // A single measurement is prepared on a copy, since the caller shares it as const. Several
    // measurements are passed on as they come.
    if (measurements.size() == 1) {
        auto copy = std::make_shared<vk::measurement::Measurement>(*measurements.front());
        downstripMeasurement(*copy, settings.samplePreparation);
        addVirtualFlakeSample(*copy, settings.samplePreparation);
        measurements.assign(1, std::move(copy));
    }

    const FlakePatchParameters params = FlakePatchParameters::fromPatchSize(settings.patchSize);
    FlakeSynthesisSettings synthesis = FlakeSynthesisSettings();
    synthesis.overlap = settings.patchSize / 2;
    synthesis.border = settings.patchBorder;
    synthesis.candidates = 1;
    CPA2FlakeTextureCreatorHistSimple creator(std::move(synthesis));
    creator.setDebugOutput(!settings.debugDirectory.empty(), settings.debugDirectory);

    // The scale is applied once at most: to the input in mode 0, to the output in mode 1, and
    // nowhere in other modes.
    const float inputScale = settings.flakeScaleMode == 0 ? settings.flakeScale : 1.0f;
    const float outputScale = settings.flakeScaleMode == 1 ? settings.flakeScale : 1.0f;
    creator.create(data.coating, data, flakeData, static_cast<std::uint64_t>(settings.flakeTextureSize),
                   settings.numThetaF, settings.numThetaI, measurements, workingColorSpec, params, inputScale,
                   outputScale, progress.getListener());
}

// Runs the whole BRDF part in three stages, taking the first tenth, the next eight tenths and the
// last tenth of the progress range. Cancellation is tested between them. Measurement and settings
// are copied because both are changed on the way.
void CarPaintEncoder::prepareAndFitBrdf(const vk::measurement::Measurement& measurement,
                                        const ColorSpecPtr& workingColorSpec, const EncoderSettings& settings,
                                        const KELMIRO::utils::Progress& progress)
{
    EncoderSettings s = settings;
    throwIfCanceled(progress);
    Stage prepare(progress, 0.0, 0.1);
    Stage fit(progress, 0.1, 0.9);
    Stage table(progress, 0.9, 1.0);

    prepare.setActionText(L"Prepare carpaint fitting of BRDF with colortable ...");
    prepare.setProgress(0.0);
    vk::measurement::Measurement copy = measurement;
    SamplePreparationOptions& options = s.samplePreparation;
    downstripMeasurement(copy, options);
    // Must come before counting, so that the limits of 5 and 9 below apply to samples the fit can
    // really use.
    removeHorizonSamples(copy);

    const std::size_t n = countColorSamples(copy);
    if (n < 5) {
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::error)
            << "Insufficient number of color samples (" << n
            << ") for BRDF fit. Maybe an unsuitable comparison target device hint was specified?";
        throw std::runtime_error("Insufficient number of color samples for BRDF fit. Maybe an unsuitable comparison "
                                 "target device hint was specified?");
    }
    // The tilt needs at least 9 color samples, while the sparse heuristic is meant for fewer. With
    // 7 samples the tilt is switched off and the heuristic stays as set; with 12 it is the other
    // way round.
    if (options.fitNormalTilt) {
        if (n >= 9) {
            BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug) << "Fitting BRDF with normal tilt";
        } else {
            options.fitNormalTilt = false;
            BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::info)
                << "Disabled fitting of normal tilt because of too few (" << n << ") color samples";
        }
    }
    if (options.sparseLobeHeuristic && n >= 9) {
        options.sparseLobeHeuristic = false;
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Disabled sparse lobe fitting heuristic because sufficient color samples (" << n << ") are available";
    }
    prepare.setProgress(0.5);

    std::vector<std::wstring> names;
    brdffitting::BrdfInputTuples<float> brdfSamples
        = brdffitting::makeBrdfInputTuples(copy, *workingColorSpec, 100.0f, true, false, 1.0f, false, &names);
    // Set up before weightSamplesForBrdfFit changes the tuples, because the table has its own
    // filter and its own weights.
    brdffitting::TrichromaticBrdfInputSamples tableSamples(brdfSamples);
    const auto& instrument = copy.getInstrument();
    // The casts are made on pointers, so an instrument of another type gives null instead of an
    // exception.
    const bool trichromaticDevice = dynamic_cast<const vk::measurement::DV2CDeviceDescription*>(&instrument) != nullptr
        || dynamic_cast<const vk::measurement::Vardeen2BetaDeviceDescription*>(&instrument) != nullptr;
    weightSamplesForBrdfFit(brdfSamples, options, trichromaticDevice, names);
    filterSamplesForColorTable(tableSamples, options, trichromaticDevice, names);

    // Counted again because filtering can take the weight from samples that passed the first
    // count. Each set needs five of its own, as a good fit set says nothing about the table set.
    std::uint64_t k = brdfSamples.numWeightedSamples();
    if (k < 5) {
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::error)
            << "Insufficient number of filtered color samples (" << k << ") for BRDF fit.";
        throw std::runtime_error("Insufficient number of filtered color samples for BRDF fit.");
    }
    k = tableSamples.numWeightedSamples();
    if (k < 5) {
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::error)
            << "Insufficient number of filtered color samples (" << k << ") for color table computation.";
        throw std::runtime_error("Insufficient number of filtered color samples for color table computation.");
    }

    // Placed after all the checks on the input, so a measurement refused by them leaves the
    // previous result in data untouched. From here on, a failure or cancellation leaves it
    // incomplete.
    data.reset();
    setDebugOutput(!s.debugDirectory.empty(), s.debugDirectory);
    // Needs the reset before it and has to precede addSamples, which refracts the directions with
    // the index of this coat.
    configureClearCoat(data.coating, workingColorSpec, s.clearCoatIor, s.nonRefractiveClearCoat);
    prepare.setProgress(1.0);
    throwIfCanceled(progress);

    fit.setActionText(L"Fit carpaint BRDF ...");
    resetSamples();
    addSamples(brdfSamples, workingColorSpec);
    // Any specular model other than 1 selects GGX, a fitNorm of 1 becomes norm 2 and anything else
    // norm 1, and -1 asks fitBrdf for its default residual.
    fitBrdf(s.fixedF0, options.fitNormalTilt, s.specularModel != 1, s.maxLobes, s.fitNorm == 1 ? 2 : 1, -1,
            fit.getListener());
    throwIfCanceled(progress);

    table.setActionText(L"Fill carpaint color table ...");
    // The table has its own selection and weights. Without this reset, the samples of the fit
    // would stay in the store and enter the table as well.
    resetSamples();
    addSamples(tableSamples, workingColorSpec);
    fillColorTable(table.getListener());
}

// For each view, divides the value closest to specular by the one farthest from it and returns the
// smallest ratio, or nothing if no view spans enough angle. Records and fit samples are paired by
// position, so the fitter must not have dropped any record on the way.
std::optional<float> CarPaintEncoder::weakestHighlightRatio(const std::deque<PatchData>& records,
                                                            const std::vector<CarPaintBRDFFitSample>& fitSamples)
{
    struct Extremes
    {
        // The values belong to the samples at the smallest and largest angle; they are not the
        // extremes of the values themselves.
        float minAngle, maxAngle, minValue, maxValue;
    };
    std::map<std::int32_t, Extremes> groups;
    for (std::size_t i = 0; i < records.size() && i < fitSamples.size(); ++i) {
        const float angle = records[i].thetaF;
        const float value = fitSamples[i].value;
        const auto [it, inserted] = groups.try_emplace(records[i].viewIndex, Extremes{angle, angle, value, value});
        if (inserted)
            continue;
        Extremes& e = it->second;
        if (angle < e.minAngle) {
            e.minAngle = angle;
            e.minValue = value;
        }
        if (angle > e.maxAngle) {
            e.maxAngle = angle;
            e.maxValue = value;
        }
    }
    std::optional<float> smallest;
    // With near and far values of 0.6 and 0.4 in one view and 0.5 and 0.4 in another, the ratios
    // are 1.5 and 1.25, and 1.25 is returned. The floor of 0.0001 avoids dividing by a black far
    // sample.
    for (const auto& [view, e] : groups)
        if (e.minAngle < sparseNearAngle && e.maxAngle > sparseFarAngle) {
            const float ratio = e.minValue / std::max(e.maxValue, 0.0001f);
            smallest = smallest ? std::min(*smallest, ratio) : ratio;
        }
    return smallest;
}

double CarPaintEncoder::fitBrdf(float fixedF0, bool fitTilt, bool useGgx, int maxLobes, int norm, int residualKind,
                                KELMIRO::utils::ProgressListener* listener)
{
    const int lobes = maxLobes;
    // Several lobes give the search more parameters, so it gets five times as many random starts.
    const std::size_t runs = lobes > 1 ? 1000 : 200;
    CarPaintBRDFFitter fitter(useGgx ? 1 : 0);
    fitter.fixedF0 = fixedF0;
    fitter.setMaxIterations(1000);
    fitter.setMaxLobes(lobes);
    fitter.setResidualType(residualKind < 0 ? 1 : residualKind);
    fitter.fitNormalTilt = fitTilt;
    // The fixed seed makes the same measurement give the same BRDF each time.
    std::mt19937 generator(1);
    Stage sub(listener, 0.0, 1.0);
    return runBrdfFit(fitter, runs, generator, norm, sub.getListener());
}

// Hands the store to the fitter and leaves the fitted record in data. Directions go in as measured
// outside the coat, because setSamples does the refraction itself; refracting them here as well
// would bend them twice.
double CarPaintEncoder::runBrdfFit(CarPaintBRDFFitter& fitter, std::size_t runs, std::mt19937& generator, int norm,
                                   KELMIRO::utils::ProgressListener* listener)
{
    std::vector<CarPaintBRDFFitSample> samples;
    samples.reserve(sampleStore.size());
    for (const PatchData& record : sampleStore) {
        CarPaintBRDFFitSample sample;
        std::copy_n(record.viewDirection.data(), 3, sample.view);
        std::copy_n(record.lightDirection.data(), 3, sample.light);
        sample.value = record.meanValue;
        sample.weight = record.weight;
        samples.push_back(sample);
    }
    const float ior = clearCoatIndex();
    const bool nonRefractive = data.coating.isNonRefractive();
    fitter.setSamples(ior, nonRefractive, samples.data(), samples.size());

    if (sampleStore.size() < sparseStoreLimit) {
        // Uses the fitter's values, from which the coat's transmission is already divided out, so
        // setSamples has to come first. Without a usable view there is no ratio and the lobes
        // stay.
        const std::optional<float> ratio = weakestHighlightRatio(sampleStore, fitter.fitSamples());
        if (ratio && *ratio < minimumHighlightRatio) {
            fitter.setMaxLobes(0);
            fitter.fitNormalTilt = false;
        }
    }

    const double best = fitter.fit(runs, generator, data, norm, listener);
    // Storing a run without a finite error would hand the importer a BRDF
    // nobody fitted (the reset, black one, or garbage).
    if (!std::isfinite(best))
        throw std::runtime_error("BRDF fit failed: no fit with a finite error was found");

    // The coefficient is 0, so a padding lobe adds nothing to the BRDF; its roughness and F0 are
    // just valid numbers.
    const cpa2::CarPaintBRDFParameters::Lobe unused{0.0f, 0.5f, 1.0f};
    // Model 0 is filled up to three lobes, so a fit with one gets two of these. Another model gets
    // one only if the fit ended without lobes, as it does after the sparse test above.
    while (data.model == 0 && data.numLobes < 3)
        data.lobes[data.numLobes++] = unused;
    if (data.numLobes == 0)
        data.lobes[data.numLobes++] = unused;

    if (debugEnabled) {
        const auto model = data.coating.createTransmissionModel();
        const float normal[3] = {0.0f, 0.0f, 1.0f};
        std::ostringstream text;
        // The classic locale keeps the decimal point, whatever locale the host program has set.
        text.imbue(std::locale::classic());
        text << std::setprecision(15);
        for (const PatchData& record : sampleStore) {
            const cpa2::Vector3 view(record.viewDirection[0], record.viewDirection[1], record.viewDirection[2]);
            const cpa2::Vector3 light(record.lightDirection[0], record.lightDirection[1], record.lightDirection[2]);
            // Evaluated with the coat and the outside directions, so the last column can be
            // compared directly with the measured mean before it.
            const float value = cpa2::CarPaintBRDF::evaluate(data, model, ior, normal, view, light);
            text << view(0) << ' ' << view(1) << ' ' << view(2) << ' ' << light(0) << ' ' << light(1) << ' ' << light(2)
                 << ' ' << record.meanValue << ' ' << value << '\n';
        }
        writeTextFile(text.str(), "brdf_fit.txt");
    }
    return best;
}

// Builds the table from the records now in the store. The coat must still be the one these were
// added with, since its index is passed on along with the outside directions.
void CarPaintEncoder::fillColorTable(KELMIRO::utils::ProgressListener* listener)
{
    CPA2ColorTableCreatorSparseDelaunay creator;
    Stage sub(listener, 0.0, 1.0);
    std::vector<ColorTableInputSample> inputs;
    inputs.reserve(sampleStore.size());
    for (const PatchData& record : sampleStore) {
        // A record with a single channel has no color to offer. The negated test also drops a
        // weight that is NaN.
        if (record.colorValues == nullptr || record.numChannels() < 2 || !(record.weight > 0.0f))
            continue;
        ColorTableInputSample input;
        std::copy_n(record.viewDirection.data(), 3, input.view);
        std::copy_n(record.lightDirection.data(), 3, input.light);
        input.weight = record.weight;
        // Only the pointer is passed on, so the store must not be reset before create has
        // finished.
        input.color = record.colorValues;
        inputs.push_back(input);
    }
    setSubDirectoryDebugOutput(creator, L"color_table");
    const ColorSpecPtr spec = sourceColorSpec();
    creator.setSamples(clearCoatIndex(), data.coating.isNonRefractive(), inputs.data(), inputs.size(), spec);
    creator.create(64, 64, data.colorTable);
    data.colorTable.colorSpec = spec;
    writeDebugImage(data.colorTable, "colortable.exr", spec);
}

} // namespace KELMIRO::fitting::carpaint::v2
