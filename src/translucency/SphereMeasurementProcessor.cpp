/*
 * Turns the samples of a sphere measurement into data sets for a two-stage fit of one material. A
 * run first settles the spectral channels, because the curves are built on them, then picks a
 * layout by comparing the sample counts with the chip's pieces. Each layout builds curves, light,
 * geometry and, for reflectance, backing and aperture, and hands the sets to one common routine.
 * There the initializer estimates the material and the optimizer refines that same object.
 * Measurement, chip, initializer and optimizer must be set before the run.
 */
#include "translucency/SphereMeasurementProcessor.h"

#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/Light.h"
#include "translucency/ParameterInitializer.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/SceneObject.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
#include "vk/color/Spectrum.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Horizon.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/TransmittanceSample.h"

#include <boost/log/sources/record_ostream.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

namespace {

// A measurement of exactly 36 bands, such as 400 to 750 nm in steps of 10, keeps its channels; one
// band more starts the trimming in configureChannels.
constexpr int maxFitChannels = 36;
// Reflectance is measured against a white standard of about 90 %.
constexpr double reflectanceStandard = 0.9;
// Factor that moves the camera out along the viewing direction: (0, 0, 1) becomes (0, 0, 2000).
constexpr double cameraDistance = 2000.0;

// The format needs one placeholder for the number, as "%.2f" in the messages of
// processMultiThickness.
std::string sphereErrorText(const char* format, double value)
{
    return (detail::classicFormat(format) % value).str();
}

// Reads just the entry (0, 0) of the sample and puts it on the channels of config, so spectra
// built with the same config can be indexed by the same channel number.
RenderSpectrumT<float> sphereSampleSpectrum(const vk::measurement::Sample& sample, const SpectralConfig& config)
{
    return RenderSpectrumT<float>(vk::Spectrum(sample.getWavelengths(), sample.getValue(0, 0)), config);
}

// Works in place, so callers pass the initCurves copy and keep measuredCurves as measured. With
// the divisor 0.9 a value of 0.45 becomes 0.5.
void divideCurveValues(std::vector<Curve>& curves, double divisor)
{
    for (Curve& curve : curves) {
        for (std::size_t i = 0; i < curve.valueCount(); ++i) {
            curve.values[i] = static_cast<float>(curve.values[i] / divisor);
        }
    }
}

// The corners of the square inscribed in the aperture circle, centred at
// (0, centreY).
Spot inscribedApertureSpot(double halfSide, double centreY, double height)
{
    Spot spot;
    // The corners run round the square rather than row by row, so neighbours in the list share an
    // edge.
    const double corners[4][2] = {{-halfSide, centreY - halfSide},
                                  {halfSide, centreY - halfSide},
                                  {halfSide, centreY + halfSide},
                                  {-halfSide, centreY + halfSide}};
    for (int k = 0; k < 4; ++k) {
        spot.corners[k][0] = corners[k][0];
        spot.corners[k][1] = corners[k][1];
    }
    spot.height = height;
    spot.weight = 1.0;
    return spot;
}

// Passes on the exception of measurementDirection when the detector has no single direction. The
// vector is scaled as it comes, without being normalised first.
void setViewingDirection(FittingBase::DataSet& dataSet, const vk::measurement::Sample& sample)
{
    const Vec3 direction = measurementDirection(*sample.getGeometry());
    for (int i = 0; i < 3; ++i) {
        dataSet.direction[i] = direction[i] * cameraDistance;
    }
}

// A sample whose detector looks along the surface or from below carries no
// reflectance or transmittance: its scene would show the chip edge-on or
// from the side of the light. Leaving it out keeps the measurement's layout
// what the other samples make it.
std::vector<SphereMeasurementProcessor::SamplePointer>
withoutHorizonViews(std::vector<SphereMeasurementProcessor::SamplePointer> samples)
{
    // Works on the list passed by value, so the measurement itself keeps its samples. A sample
    // without a single detector direction stays in the list here; building a data set from it
    // later throws "Unsupported measurement geometry".
    std::erase_if(samples, [](const SphereMeasurementProcessor::SamplePointer& sample) {
        const auto& geometry = *sample->getGeometry();
        const auto source = geometry.getDetectorSource();
        const auto* single = dynamic_cast<const vk::measurement::geometry::SingleDirection*>(source.get());
        if (!single || !vk::measurement::atOrBelowHorizon(single->getDirection().z()))
            return false;
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << "Left out sample " << vk::toUtf8Replacing(geometry.getName())
            << ": its view lies at or below the horizon";
        return true;
    });
    return samples;
}

} // namespace

SphereMeasurementProcessor::SphereMeasurementProcessor(const TranslucentMaterial& startMaterial)
    : material(startMaterial)
{
}

void SphereMeasurementProcessor::setChipDefinition(std::shared_ptr<MultiThicknessChipDefinition> value)
{
    chipDefinition = std::move(value);
    if (!chipDefinition || chipDefinition->pieceCount() == 0) {
        throw std::runtime_error("Chip definition needs to be non-empty");
    }
}

void SphereMeasurementProcessor::setInitializer(std::shared_ptr<ParameterInitializer> value)
{
    // Null is accepted here and clears the initializer; process() then refuses to run.
    initializer = std::move(value);
    if (initializer) {
        forwardDebugOutput(*initializer, "init");
    }
}

void SphereMeasurementProcessor::setOptimizer(std::shared_ptr<ParameterOptimizer> value)
{
    optimizer = std::move(value);
    if (optimizer) {
        // Reads the settings, changes the engine and writes them back, so the caller's other
        // refinement settings survive. The engine is set only at this point: settings given to the
        // optimizer afterwards replace it, as the run itself does not set it again.
        RenderSettings settings = optimizer->refineRenderSettings();
        settings.engineType = 1;
        optimizer->setRefineRenderSettings(settings);
        forwardDebugOutput(*optimizer, "refine");
    }
}

// Describes the channels by a count and two end wavelengths, which treats the bands as evenly
// spaced. Up to 36 bands are taken over as they are; above that, the ends are trimmed first and
// the resolution is lowered only if that is not enough.
void SphereMeasurementProcessor::configureChannels(const vk::measurement::Sample& first,
                                                   utils::ProgressListener* listener)
{
    const Eigen::VectorXf wavelengths = first.getWavelengths();
    int n = static_cast<int>(wavelengths.size());
    double firstWavelength = wavelengths[0];
    double lastWavelength = wavelengths[n - 1];

    if (n > maxFitChannels) {
        if (listener) {
            listener->log(detail::classicWformat(L"Input data has unsupported number of spectral bands (%d > %d)!\n")
                          % n % maxFitChannels);
        }
        // Trim the ends the fit gains least from before giving up resolution.
        const int measured = n;
        // Mean band spacing. The division is sound because this branch has more than 36 bands.
        const double step = (lastWavelength - firstWavelength) / (n - 1);
        // Each pass can drop one band at either end, so ten passes remove at most 20. For 43 bands
        // from 360 to 780 nm (step 10), two passes cut both ends to 380 and 760 with 39 left, and
        // three more cut the long end to 730 with 36 left. As n is tested only between passes, 37
        // bands from 360 to 720 end at 35, from 370 to 710.
        for (int pass = 0; pass < 10 && n > maxFitChannels; ++pass) {
            if (firstWavelength < 380.0) {
                firstWavelength += step;
                --n;
            }
            if (lastWavelength > 700.0) {
                lastWavelength -= step;
                --n;
            }
        }
        if (n < measured && listener) {
            listener->log(detail::classicWformat(L"Truncating spectral range to %d - %d\n")
                          % static_cast<int>(firstWavelength) % static_cast<int>(lastWavelength));
        }
        if (n > maxFitChannels) {
            // The 0.999 makes the factor slightly larger than n / 36. For example, 81 bands from
            // 380 to 780 nm (step 5) still number 71 after ten passes, which gives 71 / 35.964,
            // about 1.974, instead of 1.972.
            const double factor = n / (maxFitChannels * 0.999);
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
                << "Reducing spectral resolution by a factor of " << factor;
            const SpectralConfig reduced
                = SpectralConfig{false, n, static_cast<float>(firstWavelength), static_cast<float>(lastWavelength)}
                      .reducedResolution(factor);
            // Count and both ends are taken over together, since the reduced channels need not end
            // where the trimmed ones did.
            n = reduced.numChannels;
            firstWavelength = reduced.firstWavelength;
            lastWavelength = reduced.lastWavelength;
        }
    }

    spectralConfig = SpectralConfig{false, n, static_cast<float>(firstWavelength), static_cast<float>(lastWavelength)};
    if (listener) {
        listener->log(detail::classicWformat(L"Configured to %d spectral channels (%.1f - %.1f nm)\n") % n
                      % firstWavelength % lastWavelength);
    }
    if (isDebugEnabled()) {
        writeFloatList(spectralConfig.wavelengths(), debugFolder / "wavelengths.txt", 8);
    }
}

void SphereMeasurementProcessor::process(utils::ProgressListener* listener)
{
    // Only the first sample is tested for being spectral, and it also decides the channels for the
    // whole run.
    if (!measurement || measurement->getSampleCount() == 0 || !measurement->getSample(0)->isSpectral()) {
        throw std::runtime_error("Input data is not spectral");
    }
    // Needed although the setter checks too: the setter may not have been called, and it keeps a
    // rejected definition when it throws.
    if (!chipDefinition || chipDefinition->pieceCount() == 0) {
        throw std::runtime_error("Chip definition needs to be non-empty");
    }
    if (!initializer || !optimizer) {
        throw std::runtime_error("Sphere measurement processing needs a parameter initializer and optimizer");
    }
    // Must come before the layout functions, because the curves they build take their size and
    // their wavelengths from spectralConfig.
    configureChannels(*measurement->getSample(0), listener);

    const std::size_t pieces = chipDefinition->pieceCount();
    const auto reflectance = withoutHorizonViews(collectReflectanceSamples(*measurement));
    const auto transmittance = withoutHorizonViews(collectTransmittanceSamples(*measurement));
    // The counts are taken after the horizon filter, so a sample left out there can change the
    // layout. This test comes first: two pieces with two samples of each kind are fitted by
    // thickness, not as black and white backing.
    if (reflectance.size() == pieces && transmittance.size() == pieces) {
        if (pieces == 1) {
            processSingleThickness(reflectance[0], transmittance[0], listener);
        } else {
            processMultiThickness(reflectance, transmittance, listener);
        }
    } else if (reflectance.size() == 2) {
        processBlackWhiteBacking(reflectance[0], reflectance[1], listener);
    } else {
        throw std::runtime_error("Unsupported sphere measurement data");
    }
}

void SphereMeasurementProcessor::processSingleThickness(const SamplePointer& reflectance,
                                                        const SamplePointer& transmittance,
                                                        utils::ProgressListener* listener)
{
    // With one piece there is nothing to tell apart, so the thickness comes from the chip
    // definition and the sample names are not looked at.
    const double thickness = chipDefinition->pieceThickness(0);
    runEstimationAndRefinement(
        {makeSampleDataSet(*reflectance, thickness), makeSampleDataSet(*transmittance, thickness)}, listener);
}

void SphereMeasurementProcessor::processMultiThickness(const std::vector<SamplePointer>& reflectance,
                                                       const std::vector<SamplePointer>& transmittance,
                                                       utils::ProgressListener* listener)
{
    // Returns the first sample whose name fits, so the order in the measurement decides between
    // two that do. Equal counts do not prove that each thickness was measured, hence the
    // exception.
    const auto findSample = [](const std::vector<SamplePointer>& samples, double thickness, const char* message) {
        for (const auto& sample : samples) {
            if (sampleMatchesThickness(*sample, thickness)) {
                return sample;
            }
        }
        throw std::runtime_error(sphereErrorText(message, thickness));
    };
    DataSetList dataSets;
    // The pieces set the order of the data sets, reflectance before transmittance for each: three
    // pieces give six sets, whatever the order of the samples.
    for (std::size_t i = 0; i < chipDefinition->pieceCount(); ++i) {
        const double thickness = chipDefinition->pieceThickness(i);
        const SamplePointer r = findSample(reflectance, thickness, "No reflectance sample found for thickness %.2f mm");
        const SamplePointer t
            = findSample(transmittance, thickness, "No transmission sample found for thickness %.2f mm");
        dataSets.push_back(makeSampleDataSet(*r, thickness));
        dataSets.push_back(makeSampleDataSet(*t, thickness));
    }
    runEstimationAndRefinement(dataSets, listener);
}

void SphereMeasurementProcessor::processBlackWhiteBacking(const SamplePointer& a, const SamplePointer& b,
                                                          utils::ProgressListener* listener)
{
    const double thickness = chipDefinition->pieceThickness(0);
    // Half the side of the square inscribed in the aperture: a radius of 4 gives about 2.83, which
    // puts the corners 4 from the centre.
    const double halfSide = apertureRadius * 0.5 * std::sqrt(2.0);

    RenderSpectrumT<float> darker = sphereSampleSpectrum(*a, spectralConfig);
    RenderSpectrumT<float> brighter = sphereSampleSpectrum(*b, spectralConfig);
    const vk::measurement::Sample* geometrySample = a.get();
    // Sorting by mean makes the order of the two samples in the measurement irrelevant. The
    // geometry has to follow the swap, as the viewing direction is taken from the darker sample
    // alone; on equal means the first sample counts as the darker.
    if (darker.mean() > brighter.mean()) {
        std::swap(darker, brighter);
        geometrySample = b.get();
    }
    // The cast also yields null when no backing was set, so that case ends in the same exception.
    if (!dynamic_cast<const BlackAndWhiteBackingDefinition*>(backingDefinition.get())) {
        throw std::runtime_error("Unsupported backing definition for RoB/RoW measurement");
    }

    // The darker spectrum was measured over the black half.
    Curve curve({inscribedApertureSpot(halfSide, 2.0 * halfSide, thickness),
                 inscribedApertureSpot(halfSide, -2.0 * halfSide, thickness)},
                spectralConfig.numChannels);
    for (int c = 0; c < spectralConfig.numChannels; ++c) {
        curve.value(0, static_cast<std::size_t>(c)) = darker[c];
        curve.value(1, static_cast<std::size_t>(c)) = brighter[c];
    }
    curve.pieceIndex = 0;

    auto dataSet = std::make_shared<FittingBase::DataSet>();
    setViewingDirection(*dataSet, *geometrySample);
    dataSet->measuredCurves = {curve};
    // Copied before the division further down, so the measured values stay relative to the
    // instrument's own scale.
    dataSet->initCurves = dataSet->measuredCurves;
    dataSet->setSampleGeometry(chipDefinition);
    dataSet->separateBacking = true;
    dataSet->separateObjects = true;
    dataSet->lightSource = std::make_shared<SphereLight>(Vec3(0.0, 0.0, thickness), Vec3(0.0, 0.0, 1.0), sphereRadius,
                                                         sphereOpeningRadius);
    dataSet->backingDefinition = backingDefinition;
    // The aperture sits 0.01 above the chip's top face, so the two surfaces do not coincide.
    dataSet->objectCreators
        = {std::make_shared<ApertureCreator>(apertureRadius, thickness + 0.01, Vec3(0.0, 0.0, -1.0))};
    divideCurveValues(dataSet->initCurves, reflectanceStandard);
    runEstimationAndRefinement({dataSet}, listener);
}

// Builds the set for one sample on a chip of its own with a single piece. That is why the piece
// index is 0 even for the later pieces of a multi-thickness chip.
std::shared_ptr<FittingBase::DataSet>
SphereMeasurementProcessor::makeSampleDataSet(const vk::measurement::Sample& sample, double thickness) const
{
    const double halfSide = apertureRadius * 0.5 * std::sqrt(2.0);
    Curve curve({inscribedApertureSpot(halfSide, 0.0, thickness)}, spectralConfig.numChannels);
    const RenderSpectrumT<float> spectrum = sphereSampleSpectrum(sample, spectralConfig);
    for (int c = 0; c < spectralConfig.numChannels; ++c) {
        curve.value(0, static_cast<std::size_t>(c)) = spectrum[c];
    }
    curve.pieceIndex = 0;

    auto dataSet = std::make_shared<FittingBase::DataSet>();
    setViewingDirection(*dataSet, sample);
    dataSet->measuredCurves = {curve};
    dataSet->initCurves = dataSet->measuredCurves;

    // A chip much larger than the aperture: only its thickness matters.
    auto chip = std::make_shared<MultiThicknessChipDefinition>(100.0);
    chip->setWidth(100.0);
    chip->addPiece(thickness, 100.0);
    dataSet->setSampleGeometry(chip);

    // The type of the sample decides the side of the light. For transmittance the sphere opens at
    // the bottom face (z = 0) and points down, away from the viewer; otherwise it sits on the top
    // face and points up. Backing, aperture and the division by the white standard belong to the
    // reflectance case only.
    if (dynamic_cast<const vk::measurement::TransmittanceSample*>(&sample)) {
        dataSet->lightSource
            = makeSphereLight(Vec3(0.0, 0.0, 0.0), Vec3(0.0, 0.0, -1.0), sphereRadius, sphereOpeningRadius);
    } else {
        dataSet->lightSource
            = makeSphereLight(Vec3(0.0, 0.0, thickness), Vec3(0.0, 0.0, 1.0), sphereRadius, sphereOpeningRadius);
        dataSet->backingDefinition = backingDefinition;
        dataSet->objectCreators
            = {std::make_shared<ApertureCreator>(apertureRadius, thickness + 0.01, Vec3(0.0, 0.0, -1.0))};
        divideCurveValues(dataSet->initCurves, reflectanceStandard);
    }
    return dataSet;
}

// Both stages work on the member material, so the refinement starts from the estimate. Nothing
// resets it between runs: a second process() starts from the material the last one left.
void SphereMeasurementProcessor::runEstimationAndRefinement(const DataSetList& dataSets,
                                                            utils::ProgressListener* listener)
{
    // Left empty without a listener, so the stages below receive null instead of a proxy around
    // nothing.
    std::optional<utils::SubProgressListenerProxy> estimation;
    std::optional<utils::SubProgressListenerProxy> refinement;
    if (listener) {
        estimation.emplace(listener, 0.0, 0.1);
        refinement.emplace(listener, 0.1, 1.0);
        listener->log(detail::classicWformat(L"Parameter estimation...\n"));
    }
    forwardDebugOutput(*initializer, "init");
    initializer->setData(dataSets, spectralConfig);
    initializer->initializeParameters(material, estimation ? &*estimation : nullptr);

    if (listener) {
        listener->log(detail::classicWformat(L"Parameter refinement...\n"));
    }
    // Repeats what the setter did, so the debug output state at the time of the run is what gets
    // forwarded.
    forwardDebugOutput(*optimizer, "refine");
    optimizer->setDataSets(dataSets, spectralConfig);
    optimizer->setDebugImageWidth(0);
    // These proxies point into refinement and are declared after it, so they are destroyed first.
    // Their ranges are parts of its range: 0 to 0.05 of [0.1, 1] is 0.1 to 0.145 of the whole, and
    // the steps take the rest.
    std::optional<utils::SubProgressListenerProxy> initialError;
    std::optional<utils::SubProgressListenerProxy> steps;
    if (refinement) {
        initialError.emplace(&*refinement, 0.0, 0.05, L"  ", L"  ");
        steps.emplace(&*refinement, 0.05, 1.0, L"  ", L"  ");
    }
    // Has to precede optimize to rate the estimate itself, before the refinement steps change the
    // material.
    optimizer->evaluateInitialError(material, initialError ? &*initialError : nullptr);
    optimizer->optimize(material, steps ? &*steps : nullptr);
}

// Selects by the sample's class and keeps the measurement's order, on which
// processBlackWhiteBacking depends when both means are equal. The returned pointers share
// ownership with the measurement.
std::vector<SphereMeasurementProcessor::SamplePointer>
collectReflectanceSamples(const vk::measurement::Measurement& measurement)
{
    std::vector<SphereMeasurementProcessor::SamplePointer> result;
    for (const auto& sample : measurement.getSamples()) {
        if (dynamic_cast<const vk::measurement::ReflectanceSample*>(sample.get())) {
            result.push_back(sample.pointer());
        }
    }
    return result;
}

std::vector<SphereMeasurementProcessor::SamplePointer>
collectTransmittanceSamples(const vk::measurement::Measurement& measurement)
{
    std::vector<SphereMeasurementProcessor::SamplePointer> result;
    for (const auto& sample : measurement.getSamples()) {
        if (dynamic_cast<const vk::measurement::TransmittanceSample*>(sample.get())) {
            result.push_back(sample.pointer());
        }
    }
    return result;
}

namespace {

// The first number with a decimal point in a sample's name ("chip 1.25 mm"):
// digits, a point and digits. A scan in one pass, as names come from files.
std::optional<double> thicknessInName(const std::wstring& name)
{
    const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    std::size_t i = 0;
    while (i < name.size()) {
        if (!isDigit(name[i])) {
            ++i;
            continue;
        }
        // The digit run is consumed whether or not a point follows, so no character is tried as a
        // start twice. In "chip 12 1.5" the 12 is passed over and 1.5 is found.
        const std::size_t start = i;
        while (i < name.size() && isDigit(name[i]))
            ++i;
        // Requires a digit after the point, with the bound checked before name[i + 1] is read.
        // "2." and "1,25" therefore give no number, while "1.2.3" gives 1.2.
        if (i + 1 < name.size() && name[i] == L'.' && isDigit(name[i + 1])) {
            std::size_t end = i + 1;
            while (end < name.size() && isDigit(name[end]))
                ++end;
            // Digits and a point only, read without the locale's decimal separator.
            const std::string text(name.begin() + static_cast<std::ptrdiff_t>(start),
                                   name.begin() + static_cast<std::ptrdiff_t>(end));
            double value = 0.0;
            const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // A number that double cannot represent ends the search; later numbers in the name are
            // not tried.
            if (error != std::errc())
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

bool sampleMatchesThickness(const vk::measurement::Sample& sample, double thickness)
{
    // Only the first decimal number counts, so "v2.0 1.25 mm" is taken as 2.0. For a name with
    // 1.25, a thickness of 1.254 matches and 1.256 does not; a name without such a number matches
    // nothing.
    const std::optional<double> value = thicknessInName(sample.getName());
    return value && std::abs(thickness - *value) < 0.005;
}

Vec3 measurementDirection(const vk::measurement::Geometry& geometry)
{
    // The viewing direction of a sphere instrument is its detector's one
    // direction; the light comes from the whole sphere.
    const auto source = geometry.getDetectorSource();
    const auto* single = dynamic_cast<const vk::measurement::geometry::SingleDirection*>(source.get());
    if (!single) {
        throw std::runtime_error("Unsupported measurement geometry");
    }
    const Eigen::Vector3d& direction = single->getDirection();
    return Vec3(direction.x(), direction.y(), direction.z());
}

} // namespace KELMIRO::translucency
