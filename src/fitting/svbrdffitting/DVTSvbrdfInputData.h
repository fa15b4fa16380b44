#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "fitting/brdffitting/ColorConversionInfo.h"
#include "fitting/svbrdffitting/ColorCorrection.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"

namespace vk {
class ColorTransform;
}
namespace vk::measurement {
class Measurement;
class Sample;
} // namespace vk::measurement
namespace KELMIRO::utils {
class Progress;
}
namespace KELMIRO::fitting::utils {
class LookupSpectralizer;
}

namespace KELMIRO::fitting::svbrdffitting {

// Colour conversions keyed by their colour specification: equal names and
// equivalent meaning make one key.
struct ColorSpecKeyHash
{
    std::size_t operator()(const brdffitting::ColorConversionInfo& info) const noexcept;
};
struct ColorSpecKeyEqual
{
    bool operator()(const brdffitting::ColorConversionInfo& a, const brdffitting::ColorConversionInfo& b) const;
};
using ColorConversionSet = std::unordered_set<brdffitting::ColorConversionInfo, ColorSpecKeyHash, ColorSpecKeyEqual>;

template <class T> class DVTSvbrdfInputData;

// The image samples of an imaging multi-angle measurement as an SVBRDF
// input: one point-light sample per image, one sub-sample each. Trichromatic
// images can be offered as spectra through a lookup spectralizer built from
// the measurement's spectral spots, and can be colour-corrected against those
// spots. Complete after construction; the queries only read and may run
// concurrently.
template <> class DVTSvbrdfInputData<float> final : public SvbrdfInputData<float>
{
public:
    struct Options
    {
        // Spectra are wanted: trichromatic images are spectralized.
        bool spectralFit = false;
        // None switches the correction off.
        std::int32_t colorCorrection = None;
    };

    // Throws std::runtime_error for a measurement without image samples, with
    // images of different sizes, or that cannot give the spectra asked for.
    DVTSvbrdfInputData(const vk::measurement::Measurement& measurement, Options options,
                       const KELMIRO::utils::Progress& progress);
    ~DVTSvbrdfInputData();
    DVTSvbrdfInputData(const DVTSvbrdfInputData&) = delete;
    DVTSvbrdfInputData& operator=(const DVTSvbrdfInputData&) = delete;

    std::uint64_t getWidth() const override { return widthPixels; }
    std::uint64_t getHeight() const override { return heightPixels; }
    float getWidthMM() const { return static_cast<float>(widthMM); }
    float getHeightMM() const { return static_cast<float>(heightMM); }
    std::uint64_t getNumSamples(std::int32_t lightType) const override;
    std::uint64_t getNumSubSamples() const override { return 1; }
    // Samples with a value of the colour type; excludeFlagged changes nothing
    // since no sample is flagged.
    std::uint64_t countSamples(std::int32_t colorType, std::int32_t lightType, bool excludeFlagged) const override;
    // None when the input delivers no spectra.
    std::optional<std::vector<float>> getWavelengths() const override;
    void getColorConversions(ColorConversionSet& set) const;
    // Throws std::runtime_error "invalid color type" outside 1 to 4.
    bool hasColor(std::uint64_t sample, std::int32_t colorType) const;

    bool isValidSample(const SampleIndex& index, int kindMask) const override;
    std::uint64_t getNumLightDirections(const SampleIndex& index) const override;
    std::uint64_t getNumChannels(const SampleIndex& index) const override;
    void getViewDirection(const SampleIndex& index, float* direction) const override;
    void getLight(const SampleIndex& index, SampleLight& light) const override;
    void getRadiance(const SampleIndex& index, std::vector<float>& values) const override;
    boost::shared_ptr<const ymf::resource::ColorSpec> getColorSpec(const SampleIndex& index) const override;
    float getSampleWeight(const SampleIndex& index) const override;
    std::shared_ptr<const vk::Image<float>> getMask() const override { return nullptr; }
    std::optional<std::vector<float>> getAuxiliaryVector() const override { return std::nullopt; }
    bool hasAuxiliaryFeatureA() const override { return false; }
    bool hasAuxiliaryFeatureB() const override { return false; }
    bool hasAuxiliaryFeatureC() const override { return false; }
    bool checkCapability(float, std::int32_t) const override { return false; }
    bool isPixelFlagged(const Pixel&) const override { return false; }
    // The measurement's values stay as they are.
    void setSampleValue(const SampleIndex&, const float&, bool) const override { }

    // The weights that turn a value of the colour type into luminance (Y):
    // n × 1 over the input's wavelengths for Spectral, (0, 1, 0) for
    // Trichromatic, (1) for Luminance.
    void getSpectralResponse(std::int32_t colorType, Eigen::MatrixXd& response) const override;
    // The same over the sample's own wavelengths for Spectral.
    void getSampleSpectralResponse(const SampleIndex& index, Eigen::MatrixXd& response) const;

    // The light position of the index: the sample for point lights (this
    // input has no area lights, which would follow the point lights).
    std::uint64_t lightPositionOf(const SampleIndex& index) const;
    // The measured sample the index reads.
    const std::shared_ptr<const vk::measurement::Sample>& entryOf(const SampleIndex& index) const;
    std::wstring entryNameOf(const SampleIndex& index) const;

private:
    std::uint64_t imageRowOf(const SampleIndex& index) const { return heightPixels - 1 - index.y; }
    void collectImageSize();
    void addColorConversion(const vk::measurement::Sample& sample);

    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    // Per sample, the canonical colour specification of its values and the
    // transform from it to "XYZ,E"; aligned with samples.
    std::vector<boost::shared_ptr<const ymf::resource::ColorSpec>> sampleColorSpecs;
    std::vector<std::shared_ptr<const vk::ColorTransform>> sampleToXYZ;
    std::unique_ptr<utils::LookupSpectralizer> spectralizer;
    std::optional<Eigen::VectorXf> wavelengths;
    ColorConversionSet colorConversions;
    std::uint64_t widthPixels = 0;
    std::uint64_t heightPixels = 0;
    double widthMM = 0.0;
    double heightMM = 0.0;
    bool partlyNonSpectral = false;
};

} // namespace KELMIRO::fitting::svbrdffitting
