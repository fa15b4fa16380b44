#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "carpaint/cpa2/CarPaintData.h"
#include "fitting/carpaint/CarPaintBRDFFitCostFunction.h"
#include "fitting/carpaint/CarPaintPatchProcessingBase.h"
#include "fitting/carpaint/SamplePreparation.h"

namespace vk::measurement {
class Measurement;
}
namespace ymf::resource {
class ColorSpec;
}
namespace KELMIRO::utils {
class Progress;
class ProgressListener;
} // namespace KELMIRO::utils
namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
}

namespace KELMIRO::fitting::carpaint::v2 {

class CarPaintBRDFFitter;
class FlakeDataAdaptor;

// The run settings of the encoder; the defaults are those the VudUrira2
// importers start from before they read their own settings.
struct EncoderSettings
{
    // Exactly 1 means no clear coat.
    float clearCoatIor = 1.5f;
    bool nonRefractiveClearCoat = false;
    // F0 of every lobe; 0 or below lets the fit choose F0 per lobe.
    float fixedF0 = 0.5f;
    // 1: squared (L2) norm, anything else the absolute (L1) norm.
    int fitNorm = 1;
    // 1: Cook-Torrance lobes, anything else GGX lobes.
    int specularModel = 1;
    int maxLobes = 2;
    int flakeTextureSize = 512;
    float flakeTextureAL = 7.5f;
    int patchSize = 8;
    int patchBorder = 0;
    std::uint64_t numThetaF = 24;
    std::uint64_t numThetaI = 12;
    float flakeScale = 1.0f;
    int flakeScaleMode = 1;
    SamplePreparationOptions samplePreparation;
    bool encodeRGB = true;
    // Empty switches debug output off.
    std::wstring debugDirectory;
};

// The importers' run settings: one lobe, the L1 norm, half a patch of
// border, and every sample adjustment off except the sparse-lobe heuristic.
EncoderSettings& copyEncoderSettings(EncoderSettings& target, const EncoderSettings& source);

using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;
using SourceColorSpecs = std::map<std::uint64_t, ColorSpecPtr>;

// Turns a multi-angle measurement of a car paint into VudUrira2 data. Stage 1
// (prepareAndFitBrdf) fits the BRDF, the clear coat and the colour table.
// One encoder serves one material on one thread.
class CarPaintEncoder : public CarPaintPatchProcessingBase
{
public:
    // Block size of the value pool, in floats.
    static constexpr std::uint64_t valueBlockSize = 100000;

    // An empty map gets 3 → "sRGB,E".
    CarPaintEncoder(SourceColorSpecs sourceColorSpecs, const std::wstring& debugDirectory);

    // Stage 1: the BRDF, the clear coat and the colour table of `data`, fitted
    // to a reduced copy of the measurement in the working colour
    // specification. Failures are exceptions ("Operation canceled" at the
    // start, after the preparation and after the BRDF fit); `data` then keeps
    // what the steps before the failure wrote.
    void prepareAndFitBrdf(const vk::measurement::Measurement& measurement, const ColorSpecPtr& workingColorSpec,
                           const EncoderSettings& settings, const KELMIRO::utils::Progress& progress);

    // Stage 2: the flake BTF of `data` from the flake images, one texture per
    // flake-angle bin handed to `flakeData` (an adaptor over data.flakes);
    // with flakeTextureSize below 1 the flake BTF is cleared instead. A
    // single measurement is reduced and completed with its virtual flake
    // sample on a copy; several are used as given. Failures are exceptions
    // ("Operation canceled", "Insufficient flake patches", ...); bins
    // delivered before a failure stay in the adaptor.
    void synthesizeFlakes(const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& flakeMeasurements,
                          FlakeDataAdaptor& flakeData, const ColorSpecPtr& workingColorSpec,
                          const EncoderSettings& settings, const KELMIRO::utils::Progress& progress);

    const cpa2::CarPaintData& getData() const noexcept { return data; }
    cpa2::CarPaintData& getData() noexcept { return data; }
    const std::deque<PatchData>& getSamples() const noexcept { return sampleStore; }
    const SourceColorSpecs& getSourceColorSpecs() const noexcept { return sourceColorSpecs; }

    // Appends the directional samples of a sample set as records, with
    // weights that balance the samples far from and near the specular
    // direction of a small set; enters the colour specification under the
    // set's channel count. Samples at or below the horizon are skipped, as
    // the fit leaves them out. Always true.
    bool addSamples(const brdffitting::BrdfInputSamples& samples, const ColorSpecPtr& colorSpec);
    void addSample(std::int32_t viewIndex, std::int32_t lightIndex, const std::array<float, 3>& view,
                   const std::array<float, 3>& light, float meanValue, const KELMIRO::utils::Texture<float>& valueImage,
                   const float* colorValues, float weight);
    void resetSamples();

    // The colour specification of the stored samples' channel count;
    // std::runtime_error "Cannot find correct source color spec in CPA2
    // encoder" without one.
    ColorSpecPtr sourceColorSpec() const;

    // The BRDF stage on the stored samples: 200 random starts for one lobe,
    // 1000 for more, drawn from a generator seeded with 1. A residual kind
    // of -1 means the absolute residual. Returns the best error.
    double fitBrdf(float fixedF0, bool fitTilt, bool useGgx, int maxLobes, int norm, int residualKind,
                   KELMIRO::utils::ProgressListener* listener);
    // The 64 × 64 colour table from the stored samples.
    void fillColorTable(KELMIRO::utils::ProgressListener* listener);

    // Over the view directions whose records reach within 5° of the
    // highlight and beyond 20° from it, the smallest ratio of the value at
    // the smallest flake angle to that at the largest (values as the fit
    // sees them, one per record); none when no view qualifies. Below 1.35
    // the highlight is too weak for specular lobes.
    static std::optional<float> weakestHighlightRatio(const std::deque<PatchData>& records,
                                                      const std::vector<CarPaintBRDFFitSample>& fitSamples);

    // Not spatial samples: those the BRDF and the colour table come from.
    static std::size_t countColorSamples(const vk::measurement::Measurement& measurement);
    // Index exactly 1 leaves the coat unconfigured.
    static void configureClearCoat(brdf::CoatingLayer& coat, const ColorSpecPtr& colorSpec, float ior,
                                   bool nonRefractive);

private:
    struct ValueBlock
    {
        std::unique_ptr<float[]> values;
        std::uint64_t used = 0;
    };

    // The coat's index, 1 while no coat is configured.
    float clearCoatIndex();
    double runBrdfFit(CarPaintBRDFFitter& fitter, std::size_t runs, std::mt19937& generator, int norm,
                      KELMIRO::utils::ProgressListener* listener);

    cpa2::CarPaintData data;
    SourceColorSpecs sourceColorSpecs;
    std::deque<PatchData> sampleStore;
    std::list<ValueBlock> valuePool;
};

} // namespace KELMIRO::fitting::carpaint::v2
