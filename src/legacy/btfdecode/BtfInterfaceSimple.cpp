/*
 * Turns a path into a ready-to-use decoder. openBtfFile has createDecoder try the known kinds on
 * the file, then wraps the winner in a BtfInterfaceSimple, whose constructor supplies an
 * importance sampler if the decoder needs one. That sampler is factorised from a table of
 * reflected luminance over half vectors and views. Car paint fills the table from its own decoder,
 * while the other kinds go through computeSamplingTable. The table's angle counts must be the ones
 * handed to the sampler's build, since the table itself carries just its row and column totals.
 */
#include "legacy/btfdecode/BtfInterfaceSimple.h"

#include "legacy/btfdecode/Bwf.h"
#include "legacy/btfdecode/Cpa.h"
#include "legacy/btfdecode/DecoderT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Pvf.h"
#include "legacy/btfdecode/Svbrdf.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "utils/sampling/FactorizedBRDFSampler.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace KELMIRO::legacy::btfdecode {

namespace {

template <class T>
std::unique_ptr<DecodeWrapper> tryDecoder(const std::wstring& path, std::uint32_t flags,
                                          utils::ProgressListener* progress)
{
    // Each attempt gets a decoder of its own, so whatever a failed load has already filled in is
    // destroyed here and cannot leak into the next kind's attempt.
    auto decoder = std::make_unique<DecoderT<T>>();
    if (decoder->load(path, flags, progress))
        return decoder;
    return nullptr;
}

// Views 16 polar x 16 azimuth angles; half vectors 16 azimuth angles.
constexpr int kViewThetaCount = 16;
constexpr int kViewPhiCount = 16;
constexpr int kHalfPhiCount = 16;

} // namespace

std::unique_ptr<DecodeWrapper> createDecoder(const std::wstring& path, std::uint32_t flags,
                                             utils::ProgressListener* progress)
{
    // A wrong signature fails the load at once, so the order only costs the
    // first few bytes of the file for every kind that does not match.
    if (auto decoder = tryDecoder<dfmf>(path, flags, progress))
        return decoder;
    if (auto decoder = tryDecoder<bwf>(path, flags, progress))
        return decoder;
    if (auto decoder = tryDecoder<pvf>(path, flags, progress))
        return decoder;
    if (auto decoder = tryDecoder<cpa>(path, flags, progress))
        return decoder;
    return tryDecoder<svbrdf>(path, flags, progress);
}

// Works as a friend because it empties the private decoder_ first. The pointer is used without a
// check, so it must not be null.
void BtfInterfaceSimple::Deleter::operator()(BtfInterfaceSimple* btf) const
{
    btf->decoder_.reset();
    delete btf;
}

// The decoder must not be null, as the body dereferences it at once. isSvbrdf_ reads decoder_ and
// not the parameter, which has been moved from by then; this relies on decoder_ being declared
// before isSvbrdf_.
BtfInterfaceSimple::BtfInterfaceSimple(std::unique_ptr<DecodeWrapper> decoder)
    : decoder_(std::move(decoder)), isSvbrdf_(dynamic_cast<const DecoderT<svbrdf>*>(decoder_.get()) != nullptr)
{
    if (decoder_->brdfSampler() || isSvbrdf_)
        return;

    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::info) << "Compute BrdfSampler on the fly...\n";
    SamplingTable table;
    int numThetaH = 0;
    int rank = 0;
    if (const auto* carPaint = dynamic_cast<const DecoderT<cpa>*>(decoder_.get())) {
        numThetaH = 128;
        rank = 6;
        // The table is given its final size before the call: 128 * 16 = 2048 rows by 16 * 16 = 256
        // columns. The other branch passes an empty table because computeSamplingTable sizes it
        // itself.
        table = SamplingTable::Zero(numThetaH * kHalfPhiCount, kViewThetaCount * kViewPhiCount);
        carPaint->decoder().fillSamplingTable(table);
    } else {
        numThetaH = 32;
        rank = 4;
        computeSamplingTable(*decoder_, table, kViewThetaCount, kViewPhiCount, numThetaH, kHalfPhiCount, true);
    }
    auto sampler = std::make_shared<utils::FactorizedBRDFSampler>();
    sampler->build(kViewThetaCount, kViewPhiCount, numThetaH, kHalfPhiCount, rank, 1, table);
    decoder_->setBrdfSampler(std::move(sampler));
}

std::shared_ptr<BtfInterfaceSimple> openBtfFile(const std::wstring& path, std::uint32_t flags,
                                                utils::ProgressListener* progress)
{
    std::unique_ptr<DecodeWrapper> decoder;
    {
        // The proxy maps the load onto the first nine tenths of the caller's listener and ends
        // with this scope. Without a listener it stays null, and so does the pointer passed on.
        std::unique_ptr<utils::SubProgressListenerProxy> opening;
        if (progress)
            opening = std::make_unique<utils::SubProgressListenerProxy>(progress, 0.0, 0.9);
        decoder = createDecoder(path, flags, opening.get());
    }
    if (!decoder) {
        if (progress)
            progress->setProgress(1.0);
        return nullptr;
    }
    // make_shared cannot take a deleter, hence the plain new. The constructor may compute a whole
    // sampler, so this line can take noticeable time after the load has finished.
    return std::shared_ptr<BtfInterfaceSimple>(new BtfInterfaceSimple(std::move(decoder)),
                                               BtfInterfaceSimple::Deleter{});
}

// With the default sizes this makes 128 * 256 * 512, about 16.8 million, calls to evaluate.
void computeSamplingTable(const DecodeWrapper& decoder, SamplingTable& table, int numThetaV, int numPhiV,
                          int numThetaH, int numPhiH, bool halfVector)
{
    constexpr int kPositionCount = 128;
    constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
    constexpr float kPi = std::numbers::pi_v<float>;
    constexpr float kTwoPi = 2.0f * kPi;

    std::mt19937 generator; // default seed 5489: the same table on every run
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    table = SamplingTable::Zero(numThetaH * numPhiH, numThetaV * numPhiV);
    SamplingTable scratch(table.rows(), table.cols());

    for (int position = 0; position < kPositionCount; ++position) {
        // Two statements fix the order of the draws: the first becomes v, the second u. Swapping
        // them would change the table.
        const float first = uniform(generator);
        const float second = uniform(generator);
        const float u = second;
        const float v = first;
        for (int iThetaV = 0; iThetaV < numThetaV; ++iThetaV) {
            // Samples sit at cell centres, so the pole and the horizon are not hit: 16 steps run
            // from about 2.8 to 87.2 degrees.
            const float thetaV = (static_cast<float>(iThetaV) + 0.5f) / static_cast<float>(numThetaV) * kPi / 2.0f;
            for (int iPhiV = 0; iPhiV < numPhiV; ++iPhiV) {
                const float phiV = (static_cast<float>(iPhiV) + 0.5f) / static_cast<float>(numPhiV) * kTwoPi;
                const DecodeWrapper::Vector3 view(std::sin(thetaV) * std::cos(phiV), std::sin(thetaV) * std::sin(phiV),
                                                  std::cos(thetaV));
                const int column = iThetaV * numPhiV + iPhiV;
                for (int iPhiH = 0; iPhiH < numPhiH; ++iPhiH) {
                    // The half vector's azimuth is counted from the view's, so a row means the
                    // same relative angle in every column. Both parts are below a full turn, so
                    // one subtraction is enough: 348.75 + 348.75 = 697.5 degrees becomes 337.5.
                    float phiH = (static_cast<float>(iPhiH) + 0.5f) / static_cast<float>(numPhiH) * kTwoPi + phiV;
                    if (phiH > kTwoPi)
                        phiH -= kTwoPi;
                    for (int iThetaH = 0; iThetaH < numThetaH; ++iThetaH) {
                        const float step = (static_cast<float>(iThetaH) + 0.5f) / static_cast<float>(numThetaH);
                        // Uniform steps in the cosine run from the horizon towards the pole: of 32
                        // samples the first lies at about 89.1 degrees, the last at about 10.1.
                        const float thetaH = halfVector ? std::acos(step) : step * kPi / 2.0f;
                        DecodeWrapper::Vector3 h(std::sin(thetaH) * std::cos(phiH), std::sin(thetaH) * std::sin(phiH),
                                                 std::cos(thetaH));
                        DecodeWrapper::Vector3 light = h;
                        if (halfVector) {
                            float c = h.dot(view);
                            if (c < 0.0f) {
                                h = -h;
                                c = -c;
                            }
                            light = 2.0f * c * h - view;
                            const float length = light.norm();
                            if (length > 0.0f)
                                light /= length;
                        }
                        float rgb[3] = {0.0f, 0.0f, 0.0f};
                        decoder.evaluate(rgb, nullptr, view, light, u, v, false);
                        float value = kEpsilon;
                        // A light at or below the horizon keeps the epsilon, whatever the decoder
                        // returned. Otherwise the value is luminance times cosine: grey 1 with
                        // light z 0.5 gives 0.5.
                        if (light(2) > 0.0f) {
                            value = light(2) * (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]);
                            if (!halfVector)
                                value *= std::sin(thetaH);
                        }
                        const int row = halfVector ? iPhiH * numThetaH + iThetaH : iThetaH * numPhiH + iPhiH;
                        // The order of the arguments matters: for a NaN value the comparison is
                        // false and std::max returns its first argument, the epsilon.
                        scratch(row, column) = std::max(kEpsilon, value);
                    }
                }
            }
        }
        table += scratch;
    }
    table *= 1.0f / static_cast<float>(kPositionCount);
}

} // namespace KELMIRO::legacy::btfdecode
