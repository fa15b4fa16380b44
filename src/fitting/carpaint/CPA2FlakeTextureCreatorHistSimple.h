#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fitting/carpaint/CPA2FlakeTextureCreator.h"
#include "fitting/carpaint/TextureSynthesis.h"

namespace KELMIRO::fitting::carpaint::texsynth {
class HistogramAdjustmentMethod;
}

namespace KELMIRO::fitting::carpaint::v2 {

// Fills every flake-angle bin that the patch sets serve with a quilted,
// tileable texture, on parallel tasks: from one set where the bin's angles
// meet it, else from the two neighbouring sets with their intensity
// distributions interpolated.
class CPA2FlakeTextureCreatorHistSimple : public CPA2FlakeTextureCreator
{
public:
    struct SynthesisSettings
    {
        // Gaussian models of width factor 4 unless replaced.
        std::shared_ptr<const texsynth::HistogramAdjustmentMethod> adjustmentMethod;
        // Negative values ask for the defaults of the quilting.
        std::int32_t overlap = -1;
        std::int32_t border = -1;
        // Candidate patches per tile of two-set quilting.
        std::int32_t candidates = 3;
        // > 0: histograms over [-value, value]; otherwise from the data.
        float fixedValueRange = 0.0f;
        float quantile = 0.99f;
        float rangeMargin = 0.05f;

        SynthesisSettings();
    };

    CPA2FlakeTextureCreatorHistSimple() = default;
    explicit CPA2FlakeTextureCreatorHistSimple(SynthesisSettings settings)
        : settings(std::move(settings))
    {
    }

    SynthesisSettings& getSettings() noexcept { return settings; }

    // A bin's source: one set (lower), or two with the lower set's weight.
    struct Choice
    {
        std::size_t lower = 0;
        std::size_t upper = 0;
        bool single = true;
        float lowerWeight = 1.0f;
    };
    // The patch sets a bin is quilted from; needs patch sets.
    Choice sourceOf(std::uint64_t numThetaF, std::uint64_t numThetaI, const FlakeAngleBin& bin) const;

    // Announces the bins to the adaptor and fills them on up to
    // NUMBER_OF_PROCESSORS tasks; each bin's generator is seeded with
    // numThetaF × θI index + θF index, so the textures do not depend on the
    // thread count. Every texture is resized to textureSize × textureSize.
    // Cancellation is polled after each hand-over; the adaptor keeps the bins
    // it received.
    void fillFlakeTextures(std::uint64_t numThetaF, std::uint64_t numThetaI, std::uint64_t textureSize,
                           float pixelsPerUnit, float outputScale, brdf::CoatingLayer& coat,
                           const cpa2::CarPaintBRDFParameters& brdf, FlakeDataAdaptor& adaptor,
                           KELMIRO::utils::ProgressListener* progress) override;

    // Quilts output from both lists, each tile drawn from the lower list with
    // probability lowerWeight, every candidate's channels moved towards the
    // weighted mix of the lists' fitted models; made tileable when the
    // border is positive. A non-empty prefix writes per-channel model dumps.
    static void synthesizeBetweenSets(KELMIRO::utils::Texture<float>& output, const PatchList& lower, float lowerWeight,
                                      const PatchList& upper, const SynthesisSettings& settings,
                                      std::mt19937& generator, const std::wstring& dumpPrefix);

private:
    // The two sets of a bin between sets with their fitted models, which
    // depend on the pair only and are fitted once per run.
    struct PairModels
    {
        std::once_flag fitted;
        texsynth::PatchSetWithModels sets[2];
    };
    struct IndexEntry
    {
        std::size_t set = 0;
        float thetaI = 0.0f;
        float thetaF = 0.0f;
    };
    struct Run
    {
        std::vector<FlakeAngleBin> bins;
        std::vector<IndexEntry> index;
        std::vector<Choice> choices;
        std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<PairModels>> pairs;
        std::uint64_t numThetaF = 0;
        std::uint64_t numThetaI = 0;
        std::uint64_t textureSize = 0;
        float outputScale = 0.0f;
        FlakeDataAdaptor* adaptor = nullptr;
        KELMIRO::utils::ProgressListener* progress = nullptr;
        std::mutex mutex;
        std::size_t finished = 0;
    };

    std::vector<IndexEntry> sortedIndex() const;
    static Choice chooseSets(const std::vector<IndexEntry>& index, std::uint64_t numThetaF, std::uint64_t numThetaI,
                             const FlakeAngleBin& bin);
    void fillBin(Run& run, std::size_t binNumber) const;
    // What a pair's errors name: the sets' flake images and the bin that
    // first needed the pair.
    struct PairOrigin
    {
        std::wstring images[2];
        FlakeAngleBin bin;
    };
    // A channel of a list without a value in the histogram range cannot be
    // modelled: std::runtime_error "Histogram without counts" naming the
    // origin (when given), the list's image, the channel and the range.
    static void fitPairModels(const PatchList& lower, const PatchList& upper, const SynthesisSettings& settings,
                              texsynth::PatchSetWithModels (&sets)[2], const PairOrigin* origin);
    static void quiltBetweenSets(KELMIRO::utils::Texture<float>& output, const texsynth::PatchSetWithModels (&sets)[2],
                                 float lowerWeight, const SynthesisSettings& settings, std::mt19937& generator,
                                 const std::wstring& dumpPrefix);

    SynthesisSettings settings;
};

// The settings record of the flake-texture synthesis under the name the
// encoder's helpers know it by; one record, so the defaults cannot diverge.
using FlakeSynthesisSettings = CPA2FlakeTextureCreatorHistSimple::SynthesisSettings;

} // namespace KELMIRO::fitting::carpaint::v2
