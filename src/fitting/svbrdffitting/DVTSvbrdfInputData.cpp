/*
 * Turns the image samples of a multi-angle measurement into per-pixel input for an SVBRDF fit. The
 * constructor filters the images, checks that they share one size and records a colour
 * specification and a transform to XYZ for each; after that it may build a spectralizer, correct
 * the images and settle the wavelength grid. Its order matters, since collecting the conversions
 * sets the flag that the spectralizing and correcting steps test. Samples, specifications and
 * transforms lie in parallel lists, so one sample number leads the queries to geometry, pixels and
 * colour conversion alike.
 */
#include "fitting/svbrdffitting/DVTSvbrdfInputData.h"

#include <array>
#include <cmath>
#include <span>
#include <stdexcept>

#include <boost/log/sources/record_ostream.hpp>

#include "fitting/utils/CommonWavelengthSpectra.h"
#include "fitting/utils/Spectralizer.h"
#include "utils/logging/Logger.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/SpectrumArray.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Horizon.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/SpotGeometry.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

constexpr std::size_t initialConversionBuckets = 8;
// Spectral response curves resampled onto the input's own wavelengths.
constexpr int responseWavelengthMode = 0;

// Maps each wide character to one byte for log and exception texts: code points up to 0xFF stay,
// others become '?'. The cast to an unsigned type keeps a negative wchar_t from passing the
// comparison on platforms where the type is signed.
std::string latin1GeometryName(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out.push_back(static_cast<std::uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

[[noreturn]] void throwInvalidColorType()
{
    throw std::runtime_error("invalid color type");
}

// Not returning matters here: the Spectral case of getNumChannels and getRadiance ends with this
// call, and would otherwise run on into the Trichromatic case.
[[noreturn]] void throwNoSampleForColor()
{
    throw std::runtime_error("there is no sample for the given color index!");
}

// The Y row of the projection of spectra on these wavelengths into "XYZ,E".
void spectralLuminanceWeights(const Eigen::VectorXf& wavelengths, Eigen::MatrixXd& response)
{
    const auto spectral = ymf::resource::makeSpectralColorSpec(wavelengths, "spectral");
    const auto& projection = ymf::resource::nonSpectralColorSpecXYZ_E()->getProjection();
    std::shared_ptr<const vk::ColorTransform> transform;
    if (spectral && projection)
        transform = spectral->transformToProjection(*projection, responseWavelengthMode);
    vk::TransformMatrix m;
    if (!transform || !transform->getMatrix(m) || m.rows() != wavelengths.size() || m.cols() != 3)
        throw std::runtime_error("cannot obtain spectral response for the given color type");
    // The check above fixes the layout to one row per wavelength and one column each for X, Y and
    // Z, so column 1 holds the Y weights. With 31 wavelengths a 31 × 3 matrix yields a 31 × 1
    // response.
    response = m.col(1).cast<double>();
}

// The caller chooses whose wavelengths count: getSpectralResponse passes the grid common to the
// input, getSampleSpectralResponse the sample's own. They matter for Spectral alone, where an
// empty optional is an error.
void spectralResponseOf(std::int32_t colorType, const std::optional<Eigen::VectorXf>& wavelengths,
                        Eigen::MatrixXd& response)
{
    switch (colorType) {
    case Unspecific:
        throw std::runtime_error("cannot obtain spectral response for unspecific color type");
    case Spectral:
        if (!wavelengths)
            throw std::runtime_error("cannot obtain spectral response for the given color type");
        spectralLuminanceWeights(*wavelengths, response);
        return;
    case Trichromatic:
        response = Eigen::Vector3d(0.0, 1.0, 0.0);
        return;
    case Luminance:
        response = Eigen::MatrixXd::Ones(1, 1);
        return;
    default:
        throwInvalidColorType();
    }
}

std::array<float, 3> narrowedDirection(const Eigen::Vector3d& d)
{
    return {static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z())};
}

// An image seen or lit along the surface or from below (the grazing r75as-15
// view of some instruments) carries no reflectance of it.
bool leftOutAtHorizon(const vk::measurement::Sample& sample)
{
    // The geometry must not be null. The constructor makes sure of this by testing the geometry's
    // type first, as a dynamic_cast of a null pointer fails. Pixel (0, 0) stands for the whole
    // image in the test.
    const vk::measurement::Geometry& geometry = *sample.getGeometry();
    const std::array<float, 3> light = narrowedDirection(geometry.illuminationSource(0, 0)->direction());
    const std::array<float, 3> view = narrowedDirection(geometry.detectionSource(0, 0)->direction());
    if (!vk::measurement::atOrBelowHorizon(light[2]) && !vk::measurement::atOrBelowHorizon(view[2]))
        return false;
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
        << "Left out image sample " << latin1GeometryName(geometry.getName())
        << ": its view or light lies at or below the horizon";
    return true;
}

} // namespace

// Equal keys must hash alike. ColorSpecKeyEqual demands equal names, so hashing the name alone
// satisfies this, and specifications that share a name but differ in meaning merely collide.
std::size_t ColorSpecKeyHash::operator()(const brdffitting::ColorConversionInfo& info) const noexcept
{
    // 64-bit FNV-1a over the bytes of the name.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    if (info.workingSpace)
        for (const char c : info.workingSpace->getName()) {
            // The cast keeps the byte in 0 to 255. A negative char would be sign-extended and flip
            // the upper bits of the hash too.
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    return static_cast<std::size_t>(hash);
}

bool ColorSpecKeyEqual::operator()(const brdffitting::ColorConversionInfo& a,
                                   const brdffitting::ColorConversionInfo& b) const
{
    if (a.workingSpace == b.workingSpace)
        return true;
    if (!a.workingSpace || !b.workingSpace)
        return false;
    // The name comparison is what ties equality to the hash: two equivalent specifications with
    // different names would hash differently and must count as different keys.
    return a.workingSpace->getName() == b.workingSpace->getName() && a.workingSpace->isEquivalent(*b.workingSpace);
}

DVTSvbrdfInputData<float>::DVTSvbrdfInputData(const vk::measurement::Measurement& measurement, Options options,
                                              const KELMIRO::utils::Progress&)
    : colorConversions(initialConversionBuckets)
{
    colorConversions.max_load_factor(1.0f);

    // The conditions depend on their order: the cast rejects a missing or non-image geometry
    // before leftOutAtHorizon dereferences it. Images dropped here take no part in the size check
    // or in the colour conversions.
    for (const auto& sample : measurement.getSamples())
        if (sample->isSpatial()
            && dynamic_cast<const vk::measurement::BidirectionalImageGeometry*>(sample->getGeometry().get())
            && !leftOutAtHorizon(*sample))
            samples.push_back(sample.pointer());
    collectImageSize();

    sampleColorSpecs.reserve(samples.size());
    sampleToXYZ.reserve(samples.size());
    for (const auto& sample : samples)
        addColorConversion(*sample);

    // If all images are spectral the step is skipped and no spectralizer exists. The shared_ptr
    // built here has an empty owner: it refers to the caller's measurement without ever deleting
    // it, and so must not be used after that measurement is gone.
    if (partlyNonSpectral && options.spectralFit) {
        // The spots are the only spectra an imaging measurement has; without
        // them nothing can say which spectra the images stand for.
        const auto collected = utils::collectSpectraOnCommonWavelengths(
            std::shared_ptr<const vk::measurement::Measurement>(std::shared_ptr<void>(), &measurement));
        if (!collected)
            throw std::runtime_error(
                "unsupported measurement for spectralization / spectral fit: the measurement has no uniform "
                "spectral samples, and its image samples are not all spectral either");
        vk::SpectrumArray lookup;
        lookup.wavelengths() = Eigen::Map<const Eigen::VectorXf>(
            collected->wavelengths.data(), static_cast<Eigen::Index>(collected->wavelengths.size()));
        lookup.values() = collected->spectra;
        spectralizer = std::make_unique<utils::LookupSpectralizer>(lookup);
        wavelengths = lookup.wavelengths();
    }

    // Needs both a matching instrument and at least one non-spectral image; in other cases the
    // samples stay as measured whatever correction was asked for.
    if (dynamic_cast<const vk::measurement::DVTxDeviceDescription*>(&measurement.getInstrument()) && partlyNonSpectral
        && !samples.empty() && options.colorCorrection != None) {
        // A corrected sample keeps its colour specification; a sample left
        // out takes its entries with it, so the lists stay aligned.
        std::vector<std::shared_ptr<const vk::measurement::Sample>> corrected;
        std::vector<boost::shared_ptr<const ymf::resource::ColorSpec>> correctedSpecs;
        std::vector<std::shared_ptr<const vk::ColorTransform>> correctedToXYZ;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            auto sample = correctImageSample(measurement, samples[i], options.colorCorrection);
            if (!sample)
                continue;
            // The three pushes belong together. If sample 1 of 0 to 3 is left out, the lists end
            // up holding the entries of 0, 2 and 3, and the former sample 2 is found under number
            // 1 in each.
            corrected.push_back(std::move(sample));
            correctedSpecs.push_back(sampleColorSpecs[i]);
            correctedToXYZ.push_back(sampleToXYZ[i]);
        }
        samples = std::move(corrected);
        sampleColorSpecs = std::move(correctedSpecs);
        sampleToXYZ = std::move(correctedToXYZ);
    }

    // The first spectral specification sets the grid unless the spectralizer already did, and
    // later ones reduce it to what they share. With neither, the optional stays empty and
    // getWavelengths reports no spectra.
    for (const auto& conversion : colorConversions) {
        const auto* spectral = dynamic_cast<const ymf::resource::SpectralColorSpec*>(conversion.workingSpace.get());
        if (!spectral)
            continue;
        if (!wavelengths)
            wavelengths = spectral->getWavelengths();
        else
            wavelengths = vk::getCommonWavelengths(*wavelengths, spectral->getWavelengths());
    }
}

// Defined here because the header only forward-declares LookupSpectralizer, and the unique_ptr
// needs the complete type to delete it.
DVTSvbrdfInputData<float>::~DVTSvbrdfInputData() = default;

void DVTSvbrdfInputData<float>::collectImageSize()
{
    if (samples.empty())
        throw std::runtime_error("unsupported measurement: no spatial samples");
    bool found = false;
    for (const auto& sample : samples) {
        const vk::measurement::Geometry& geometry = *sample->getGeometry();
        if (!geometry.weak_from_this().lock())
            throw std::runtime_error("trying to cast non-shared geometry " + latin1GeometryName(geometry.getName()));
        const auto* image = dynamic_cast<const vk::measurement::ImageGeometry*>(&geometry);
        if (!image)
            continue;
        // The first image sets the reference and the others must equal it. The millimetre sizes
        // are compared as doubles without tolerance, so the smallest difference is refused.
        if (!found) {
            widthPixels = image->getWidthPixel();
            heightPixels = image->getHeightPixel();
            widthMM = image->getWidthMM();
            heightMM = image->getHeightMM();
            found = true;
        } else if (image->getWidthPixel() != widthPixels || image->getHeightPixel() != heightPixels
                   || image->getWidthMM() != widthMM || image->getHeightMM() != heightMM) {
            throw std::runtime_error(
                "unsupported measurement: spatial samples must have identical size (in pixel and mm)");
        }
    }
    if (!found)
        throw std::runtime_error("unsupported measurement: no spatial samples");
    // The queries read pixels without bounds checks, so every image must
    // cover the pixel grid its geometry announces.
    if (widthPixels == 0 || heightPixels == 0)
        throw std::runtime_error("unsupported measurement: spatial samples have no pixels");
    for (const auto& sample : samples) {
        const vk::Image<float>& value = sample->getValue();
        if (value.width() != widthPixels || value.height() != heightPixels || value.channels() == 0)
            throw std::runtime_error("unsupported measurement: the values of image sample "
                                     + latin1GeometryName(sample->getName()) + " do not match its pixel grid");
    }
}

void DVTSvbrdfInputData<float>::addColorConversion(const vk::measurement::Sample& sample)
{
    // Hash and equality look at the specification alone, so this bare key finds an existing entry
    // without a transform being set in it.
    brdffitting::ColorConversionInfo key;
    key.workingSpace = ymf::resource::makeColorSpec(sample.getColorSpecification());
    auto entry = colorConversions.find(key);
    if (entry == colorConversions.end()) {
        entry = colorConversions.insert(brdffitting::ColorConversionInfo(key.workingSpace)).first;
        // Testing new entries is enough: a later sample that finds this entry has an equivalent
        // specification.
        if (!entry->workingSpace->isSpectral())
            partlyNonSpectral = true;
    }
    if (!entry->toXyz)
        throw std::runtime_error("encountered invalid color space");
    // Taken from the entry and not from the key, so samples with equal specifications share one
    // object.
    sampleColorSpecs.push_back(entry->workingSpace);
    sampleToXYZ.push_back(entry->toXyz);
}

std::uint64_t DVTSvbrdfInputData<float>::getNumSamples(std::int32_t lightType) const
{
    switch (lightType) {
    case Any:
    case Point:
        return samples.size();
    case Area:
        return 0;
    default:
        throw std::runtime_error("invalid light type");
    }
}

bool DVTSvbrdfInputData<float>::hasColor(std::uint64_t sample, std::int32_t colorType) const
{
    // Building the spectralizer moves the trichromatic images from Trichromatic to Spectral, so
    // they count under one of the two and not both. The sample number is not checked here;
    // isValidSample tests it first.
    switch (colorType) {
    case Unspecific:
    case Luminance:
        return true;
    case Spectral:
        return samples[sample]->isSpectral() || (spectralizer && samples[sample]->isTrichromatic());
    case Trichromatic:
        return samples[sample]->isTrichromatic() && !spectralizer;
    default:
        throwInvalidColorType();
    }
}

std::uint64_t DVTSvbrdfInputData<float>::countSamples(std::int32_t colorType, std::int32_t lightType, bool) const
{
    const std::uint64_t count = getNumSamples(lightType);
    std::uint64_t withColor = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        if (hasColor(i, colorType))
            ++withColor;
    return withColor;
}

std::optional<std::vector<float>> DVTSvbrdfInputData<float>::getWavelengths() const
{
    if (!wavelengths)
        return std::nullopt;
    return std::vector<float>(wavelengths->data(), wavelengths->data() + wavelengths->size());
}

void DVTSvbrdfInputData<float>::getColorConversions(ColorConversionSet& set) const
{
    if (&set == &colorConversions)
        return;
    set.max_load_factor(colorConversions.max_load_factor());
    set = colorConversions;
}

// The range checks come first because hasColor indexes the samples without one. Unknown light and
// colour types do not give false but throw from getNumSamples and hasColor, provided the earlier
// checks passed.
bool DVTSvbrdfInputData<float>::isValidSample(const SampleIndex& index, int kindMask) const
{
    if (index.x >= getWidth() || index.y >= getHeight())
        return false;
    if (index.sample >= getNumSamples(index.lightType))
        return false;
    if (index.subSample != 0)
        return false;
    // Every sample here is of the first kind.
    if (kindMask != 0 && (kindMask & 1) == 0)
        return false;
    return hasColor(index.sample, index.colorType);
}

std::uint64_t DVTSvbrdfInputData<float>::getNumLightDirections(const SampleIndex& index) const
{
    return index.lightType == Point ? 1 : 0;
}

// Branches on the same tests as getRadiance, and the two must change together so that the count
// keeps describing the values delivered there.
std::uint64_t DVTSvbrdfInputData<float>::getNumChannels(const SampleIndex& index) const
{
    const vk::measurement::Sample& sample = *samples[index.sample];
    switch (index.colorType) {
    case Unspecific:
        throw std::runtime_error("cannot obtain radiance for unspecific color type");
    case Spectral:
        if (sample.isSpectral())
            return sampleColorSpecs[index.sample]->channelCount();
        if (spectralizer && sample.isTrichromatic())
            return spectralizer->getSpectralSpec()->channelCount();
        throwNoSampleForColor();
    case Trichromatic:
        if (sample.isTrichromatic() && !spectralizer)
            return 3;
        throwNoSampleForColor();
    case Luminance:
        return 1;
    default:
        throw std::runtime_error("the given sample index does not have a valid color type");
    }
}

void DVTSvbrdfInputData<float>::getViewDirection(const SampleIndex& index, float* direction) const
{
    // Index rows count from the bottom and image rows from the top, so imageRowOf turns the row
    // over: in an image 16 pixels high, y = 5 reads row 10.
    const auto source = samples[index.sample]->getGeometry()->detectionSource(imageRowOf(index), index.x);
    const std::array<float, 3> d = narrowedDirection(source->direction());
    direction[0] = d[0];
    direction[1] = d[1];
    direction[2] = d[2];
}

void DVTSvbrdfInputData<float>::getLight(const SampleIndex& index, SampleLight& light) const
{
    const auto source = samples[index.sample]->getGeometry()->illuminationSource(imageRowOf(index), index.x);
    std::array<float, 3> d = narrowedDirection(source->direction());
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero direction is passed on unchanged, as dividing by its length would give NaN.
    if (length != 0.0f)
        for (float& c : d)
            c /= length;
    light.directions.assign(1, d);
    light.intensities.assign(1, 1.0f);
    light.area.reset();
}

void DVTSvbrdfInputData<float>::getRadiance(const SampleIndex& index, std::vector<float>& values) const
{
    const vk::measurement::Sample& sample = *samples[index.sample];
    const vk::Image<float>& image = sample.getValue();
    const std::size_t channels = image.channels();
    // The index is not checked, so callers must stay within the grid. The span and the copies
    // below take the channels of a pixel to lie next to each other from here on.
    const float* v = &image(index.x, imageRowOf(index), 0, 0);
    const std::span<const float> value(v, channels);
    switch (index.colorType) {
    case Unspecific:
        throw std::runtime_error("cannot obtain radiance for unspecific color type");
    case Spectral:
        if (sample.isSpectral()) {
            values.assign(v, v + channels);
            return;
        }
        if (spectralizer && sample.isTrichromatic()) {
            std::array<float, 3> xyz;
            // Spectralizing starts from XYZ, so a pixel in another trichromatic space first passes
            // through the transform kept for its sample.
            sampleToXYZ[index.sample]->apply(value, xyz);
            values = spectralizer->spectralize(xyz);
            return;
        }
        throwNoSampleForColor();
    case Trichromatic:
        if (sample.isTrichromatic() && !spectralizer) {
            values.assign(v, v + channels);
            return;
        }
        throwNoSampleForColor();
    case Luminance: {
        // The first channel of an integral sample is taken as the luminance itself, with no
        // conversion.
        if (sample.isIntegral()) {
            values.assign(1, v[0]);
            return;
        }
        std::array<float, 3> xyz;
        sampleToXYZ[index.sample]->apply(value, xyz);
        // The trichromatic luminance response (0, 1, 0) applied to XYZ.
        values.assign(1, xyz[1]);
        return;
    }
    default:
        throw std::runtime_error("the given sample index does not have a valid color type");
    }
}

boost::shared_ptr<const ymf::resource::ColorSpec>
DVTSvbrdfInputData<float>::getColorSpec(const SampleIndex& index) const
{
    // A null pointer tells the caller that the values have no specification (Luminance) or that
    // the sample lacks this colour type.
    if (index.colorType == Luminance || !hasColor(index.sample, index.colorType))
        return nullptr;
    if (spectralizer && samples[index.sample]->isTrichromatic())
        return spectralizer->getSpectralSpec();
    return sampleColorSpecs[index.sample];
}

float DVTSvbrdfInputData<float>::getSampleWeight(const SampleIndex& index) const
{
    return hasColor(index.sample, index.colorType) ? 1.0f : 0.0f;
}

void DVTSvbrdfInputData<float>::getSpectralResponse(std::int32_t colorType, Eigen::MatrixXd& response) const
{
    spectralResponseOf(colorType, wavelengths, response);
}

void DVTSvbrdfInputData<float>::getSampleSpectralResponse(const SampleIndex& index, Eigen::MatrixXd& response) const
{
    // Stays empty for a trichromatic sample even if a spectralizer exists, and asking for Spectral
    // then throws.
    std::optional<Eigen::VectorXf> own;
    if (const auto* spectral
        = dynamic_cast<const ymf::resource::SpectralColorSpec*>(sampleColorSpecs[index.sample].get()))
        own = spectral->getWavelengths();
    spectralResponseOf(index.colorType, own, response);
}

std::uint64_t DVTSvbrdfInputData<float>::lightPositionOf(const SampleIndex& index) const
{
    switch (index.lightType) {
    case Any:
    case Point:
        return index.sample;
    case Area:
        // Area positions follow the point ones. With 4 samples, area index 0 gives position 4,
        // which lies past the last entry and makes entryOf throw.
        return getNumSamples(Point) + index.sample;
    default:
        throw std::runtime_error("the given sample index does not have a valid light type");
    }
}

const std::shared_ptr<const vk::measurement::Sample>& DVTSvbrdfInputData<float>::entryOf(const SampleIndex& index) const
{
    // One view per light position, so the entries are the samples.
    const std::uint64_t views = getNumSubSamples();
    const std::uint64_t k = views * lightPositionOf(index) + index.subSample;
    // A view beyond the last would land on the next light position's entry.
    if (index.subSample >= views || k >= samples.size())
        throw std::runtime_error("invalid view/light index");
    if (index.x >= widthPixels || index.y >= heightPixels)
        throw std::runtime_error("invalid texel index");
    // The reference points into the sample list, so it is valid as long as this object lives.
    return samples[k];
}

std::wstring DVTSvbrdfInputData<float>::entryNameOf(const SampleIndex& index) const
{
    return entryOf(index)->getName();
}

} // namespace KELMIRO::fitting::svbrdffitting
