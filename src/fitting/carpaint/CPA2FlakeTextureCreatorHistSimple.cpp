/*
 * Synthesises one texture per angle bin by quilting patches, either from a single patch set or
 * from a weighted mix of two. fillFlakeTextures first chooses the sets for all bins serially and
 * creates an entry for each pair to be mixed, then lets fillBin work on the bins in parallel. Bins
 * that mix the same pair share histogram models, fitted once by the first worker to need them. The
 * bins, choices and pair map stay unchanged during the parallel part, while the adaptor, progress
 * and finished count are used under the mutex in Run.
 */
#include "fitting/carpaint/CPA2FlakeTextureCreatorHistSimple.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "fitting/carpaint/MakeTileableFilter.h"
#include "fitting/carpaint/NormalDistribAdjustment.h"
#include "fitting/carpaint/TextureSynthesis.h"
#include "utils/AsyncParallelFor.h"
#include "utils/OpenCVConversion.h"
#include "utils/Histogram.h"
#include "utils/OperationCanceledException.h"
#include "utils/ProgressListener.h"
#include "utils/ThreadingHint.h"
#include "vk/base/Utf8.h"

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using BinTexture = KELMIRO::utils::Texture<float>;

// Has to equal the unit in computeAngleBins, or a bin would be matched against other angles than
// those it was accepted for.
constexpr float flakeBinAngleUnit = 1.5707964f;
constexpr int flakeTaskPriority = -5;

// Orders by thetaF and uses thetaI to break ties, so (0.2, 0.5) comes before (0.3, 0.1). Entries
// with equal thetaF form one run, which chooseSets relies on.
bool binIndexLess(float thetaFA, float thetaIA, float thetaFB, float thetaIB)
{
    return thetaFA < thetaFB || (thetaFA == thetaFB && thetaIA < thetaIB);
}

// Bicubic resize to exactly size × size, so that any output scale gives the
// texture size the adaptor was promised.
void resizeBinTexture(BinTexture& texture, std::uint64_t size)
{
    if (texture.width() == size && texture.height() == size)
        return;
    // cv::Mat and cv::Size hold their dimensions as int, so larger sizes would be cut off by the
    // casts below.
    if (texture.width() > INT_MAX || texture.height() > INT_MAX || size > INT_MAX)
        throw std::runtime_error("image size is too large for cv::Mat");
    const int channels = static_cast<int>(texture.channels());
    // This Mat borrows the texture's memory without copying it, so the texture must not be changed
    // until the resize is done.
    const cv::Mat source(static_cast<int>(texture.height()), static_cast<int>(texture.width()), CV_32FC(channels),
                         texture.data());
    cv::Mat resized;
    cv::resize(source, resized, cv::Size(static_cast<int>(size), static_cast<int>(size)), 0.0, 0.0, cv::INTER_CUBIC);
    BinTexture result;
    vk::detail::convertFromOpenCV(resized.depth(), result, resized, 0);
    // The texture is replaced once the conversion has succeeded; an exception before this leaves
    // it as it was.
    texture.swap(result);
}

// All values of all channels of the list's patches.
std::vector<float> patchValues(const CPA2FlakeTextureCreator::PatchList& patches)
{
    std::vector<float> values;
    for (const BinTexture* patch : patches)
        values.insert(values.end(), patch->data(), patch->data() + patch->elementCount());
    return values;
}

// With finite numbers only (the sets are refused otherwise), every channel of
// a list has counts: the range reaches the list's quantile and each channel
// holds an equal share of its values. Only a fixed range that the values
// miss leaves a channel empty.
std::string noCountsMessage(const std::wstring* image, const FlakeAngleBin* bin, int list, std::uint64_t channel,
                            float lo, float hi)
{
    std::ostringstream text;
    // Keeps the numbers free of the global locale's decimal commas and digit grouping.
    text.imbue(std::locale::classic());
    text << "Histogram without counts: ";
    // The image and bin are known when the fit runs for a bin; a direct call through
    // synthesizeBetweenSets has neither, and the text then names the list by its side.
    if (image && bin)
        text << "flake image \"" << vk::toUtf8Replacing(*image) << "\", bin (" << bin->first << ", " << bin->second
             << "), ";
    else
        text << (list == 0 ? "lower" : "upper") << " patch set, ";
    text << "channel " << channel << ", range [" << lo << ", " << hi << "]";
    return text.str();
}

} // namespace

// Supplies a default method, because fitPairModels and quiltBetweenSets dereference the pointer
// without a test; a replacement must not be null.
CPA2FlakeTextureCreatorHistSimple::SynthesisSettings::SynthesisSettings()
    : adjustmentMethod(std::make_shared<texsynth::NormalDistribAdjustmentMethod>(4.0f))
{
}

// Prepares everything the workers share before starting them. The adaptor is initialised with the
// bin list first, so it knows the bins before any texture arrives.
void CPA2FlakeTextureCreatorHistSimple::fillFlakeTextures(std::uint64_t numThetaF, std::uint64_t numThetaI,
                                                          std::uint64_t textureSize, float pixelsPerUnit,
                                                          float outputScale, brdf::CoatingLayer&,
                                                          const cpa2::CarPaintBRDFParameters&,
                                                          FlakeDataAdaptor& adaptor,
                                                          KELMIRO::utils::ProgressListener* progress)
{
    Run run;
    run.bins = computeAngleBins(numThetaF, numThetaI);
    run.numThetaF = numThetaF;
    run.numThetaI = numThetaI;
    run.textureSize = textureSize;
    run.outputScale = outputScale;
    run.adaptor = &adaptor;
    run.progress = progress;
    // Pixel density follows the final resize: 50 pixels per unit and an output scale of 0.5 give
    // 25.
    adaptor.initialize(textureSize, textureSize, pixelsPerUnit * outputScale, numThetaF, numThetaI, run.bins,
                       colorSpec);

    const int threads = std::max(1, KELMIRO::utils::processorCount());
    // Sorted once for all bins. It can be empty only when there are no patch sets, and then there
    // are no bins either, so chooseSets is not called with an empty index.
    run.index = sortedIndex();
    for (const FlakeAngleBin& bin : run.bins) {
        const Choice choice = chooseSets(run.index, numThetaF, numThetaI, bin);
        // Choices are stored in the order of the bins, so that one number addresses both in
        // fillBin.
        run.choices.push_back(choice);
        // Pairs are entered here, before the workers start, so that they can look them up without
        // a lock. The models sit behind a pointer because a std::once_flag can be neither copied
        // nor moved.
        if (!choice.single && !run.pairs.contains({choice.lower, choice.upper}))
            run.pairs.emplace(std::pair{choice.lower, choice.upper}, std::make_unique<PairModels>());
    }

    // The lambda refers to the local run, so this relies on the call returning after the last bin
    // has ended.
    KELMIRO::utils::asyncParallelFor(
        threads, run.bins.size(), 1, flakeTaskPriority, [&](std::size_t item, int) { fillBin(run, item); },
        "Fill Flake Textures");
}

std::vector<CPA2FlakeTextureCreatorHistSimple::IndexEntry> CPA2FlakeTextureCreatorHistSimple::sortedIndex() const
{
    std::vector<IndexEntry> index;
    for (std::size_t i = 0; i < patchSets.size(); ++i)
        index.push_back({i, patchSets[i].thetaI, patchSets[i].thetaF});
    // A stable sort keeps sets with equal angles in the order of patchSets, which makes the choice
    // among them repeatable.
    std::stable_sort(index.begin(), index.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return binIndexLess(a.thetaF, a.thetaI, b.thetaF, b.thetaI);
    });
    return index;
}

// Reports which sets a bin would be built from, by the same rule that fillFlakeTextures applies;
// the index is sorted anew on each call.
CPA2FlakeTextureCreatorHistSimple::Choice CPA2FlakeTextureCreatorHistSimple::sourceOf(std::uint64_t numThetaF,
                                                                                      std::uint64_t numThetaI,
                                                                                      const FlakeAngleBin& bin) const
{
    // chooseSets reads the last index entry, which needs at least one set.
    if (patchSets.empty())
        throw std::logic_error("No flake patch sets");
    return chooseSets(sortedIndex(), numThetaF, numThetaI, bin);
}

// Finds the sets around a bin's angles in an index that must be sorted by binIndexLess and not
// empty. An exact match is used alone, two neighbours in the bin's own thetaF row are mixed by
// thetaI, and without such a row the sets on either side are mixed by thetaF. Outside the measured
// angles the nearest entry in sort order is used alone, so nothing is extrapolated.
CPA2FlakeTextureCreatorHistSimple::Choice
CPA2FlakeTextureCreatorHistSimple::chooseSets(const std::vector<IndexEntry>& index, std::uint64_t numThetaF,
                                              std::uint64_t numThetaI, const FlakeAngleBin& bin)
{
    const auto [a, b] = bin;
    const float e = static_cast<float>(a) / static_cast<float>(numThetaF) * flakeBinAngleUnit;
    const float f = static_cast<float>(b) / static_cast<float>(numThetaI) * flakeBinAngleUnit;
    // The first entry not ordered before the bin's angles; its predecessor, if there is one, lies
    // strictly before them.
    const auto s = std::lower_bound(index.begin(), index.end(), std::pair{e, f},
                                    [](const IndexEntry& entry, const std::pair<float, float>& key) {
                                        return binIndexLess(entry.thetaF, entry.thetaI, key.first, key.second);
                                    });
    auto one = [](const IndexEntry& entry) { return Choice{entry.set, entry.set, true, 1.0f}; };
    // The lower set's weight falls linearly from 1 at x0 to 0 at x1: x = 0.3 between 0.2 and 0.6
    // gives 0.75. x0 and x1 must differ, which both callers ensure because x lies strictly between
    // them.
    auto two = [](const IndexEntry& lower, const IndexEntry& upper, float x, float x0, float x1) {
        return Choice{lower.set, upper.set, false, 1.0f - (x - x0) / (x1 - x0)};
    };
    // The bin lies after every entry, so the last one serves it alone.
    if (s == index.end())
        return one(index.back());
    if (s->thetaF == e && s->thetaI == f)
        return one(*s);
    // The entry found belongs to a higher thetaF row, so the bin's own row is either absent or
    // ends below the bin's thetaI.
    if (s->thetaF != e) {
        if (s == index.begin())
            return one(*s);
        const IndexEntry& before = *std::prev(s);
        // The bin's row exists but ends before its thetaI, so the last set of that row is used
        // alone and not mixed with another row.
        if (before.thetaF == e)
            return one(before);
        // The neighbours here are the last set of the row below and the first set of the row
        // above; the weight depends on thetaF alone.
        return two(before, *s, e, before.thetaF, s->thetaF);
    }
    // The bin's row starts above its thetaI, and a preceding entry, if any, belongs to another
    // row.
    if (s == index.begin() || std::prev(s)->thetaF != e)
        return one(*s);
    const IndexEntry& before = *std::prev(s);
    return two(before, *s, f, before.thetaI, s->thetaI);
}

// Builds and delivers the texture of one bin. It runs on several threads at once, so it changes
// shared state only inside call_once or under the mutex.
void CPA2FlakeTextureCreatorHistSimple::fillBin(Run& run, std::size_t binNumber) const
{
    const auto [a, b] = run.bins[binNumber];
    const Choice& choice = run.choices[binNumber];
    // Seeded from the bin's own indices, so a texture does not depend on which thread makes it or
    // in what order. With 16 outer steps, bin (3, 2) gets the seed 16 * 2 + 3 = 35.
    std::mt19937 generator(static_cast<std::uint32_t>(run.numThetaF * b + a));
    const float shrink = run.outputScale > 0.0f ? 1.0f / run.outputScale : 1.0f;
    // The quilt is made at the resolution of the patches and resized afterwards: a texture size of
    // 512 with an output scale of 0.5 is synthesised at 1024. The cast drops fractions, which the
    // resize to the exact size makes up for.
    const auto working = static_cast<std::uint64_t>(static_cast<float>(run.textureSize) * shrink);
    BinTexture texture(working, working, 1, channelCount);

    if (choice.single) {
        texsynth::synthesizeTexture(texture, patchSets[choice.lower].patchPointers, settings.overlap, settings.border,
                                    generator);
    } else {
        PairModels& pair = *run.pairs.at({choice.lower, choice.upper});
        // The first worker to arrive fits the models while others needing the same pair wait. If
        // the fit throws, the flag stays unset and a later call tries again. The bin named in an
        // error message is thus the one whose worker ran the fit.
        std::call_once(pair.fitted, [&] {
            const PairOrigin origin{{patchSets[choice.lower].geometryName, patchSets[choice.upper].geometryName},
                                    {a, b}};
            fitPairModels(patchSets[choice.lower].patchPointers, patchSets[choice.upper].patchPointers, settings,
                          pair.sets, &origin);
        });
        // The models are shared by all bins of the pair; the weight and the generator are the
        // bin's own.
        quiltBetweenSets(texture, pair.sets, choice.lowerWeight, settings, generator, {});
    }
    if (run.outputScale > 0.0f && run.outputScale != 1.0f)
        resizeBinTexture(texture, run.textureSize);

    // Taken after the synthesis, so the costly part runs in parallel and the workers queue just
    // for delivery.
    const std::lock_guard lock(run.mutex);
    run.adaptor->setFlakeTexture(a, b, texture);
    ++run.finished;
    if (run.progress) {
        // Cancellation is noticed after a bin has been delivered; the exception releases the lock
        // on its way out.
        if (run.progress->isCanceled())
            throw base::OperationCanceledException();
        run.progress->setProgress(static_cast<double>(run.finished) / static_cast<double>(run.bins.size()));
    }
}

// Mixes two patch lists outside the bin run. The models are fitted anew on each call, so repeated
// use with the same lists repeats that cost.
void CPA2FlakeTextureCreatorHistSimple::synthesizeBetweenSets(BinTexture& output, const PatchList& lower,
                                                              float lowerWeight, const PatchList& upper,
                                                              const SynthesisSettings& settings,
                                                              std::mt19937& generator, const std::wstring& dumpPrefix)
{
    texsynth::PatchSetWithModels sets[2];
    fitPairModels(lower, upper, settings, sets, nullptr);
    quiltBetweenSets(output, sets, lowerWeight, settings, generator, dumpPrefix);
}

// Fits one histogram model per channel for each list, all over a common value range so that the
// two sides can be compared. The sets keep pointers to the patches, which must outlive them. A
// null origin makes error messages name the lists by their side.
void CPA2FlakeTextureCreatorHistSimple::fitPairModels(const PatchList& lower, const PatchList& upper,
                                                      const SynthesisSettings& settings,
                                                      texsynth::PatchSetWithModels (&sets)[2], const PairOrigin* origin)
{
    if (lower.empty() || upper.empty())
        throw std::runtime_error("Trying to interpolate between empty patch sets.");
    const auto patchSize = static_cast<std::int32_t>(lower.front()->width());
    // A negative setting selects a third of the patch width, at least 1: width 12 gives 4.
    // quiltBetweenSets repeats this rule, and both must stay alike for the test below to hold
    // there.
    const std::int32_t overlap = settings.overlap >= 0 ? settings.overlap : std::max(patchSize / 3, 1);
    if (overlap >= patchSize)
        throw std::runtime_error("Patch overlap too large");
    refuseNonFinitePatches(lower,
                           origin ? "flake image \"" + vk::toUtf8Replacing(origin->images[0]) + "\""
                                  : std::string("lower patch set"));
    refuseNonFinitePatches(upper,
                           origin ? "flake image \"" + vk::toUtf8Replacing(origin->images[1]) + "\""
                                  : std::string("upper patch set"));

    float lo = 0.0f;
    float hi = 0.0f;
    if (settings.fixedValueRange > 0.0f) {
        lo = -settings.fixedValueRange;
        hi = settings.fixedValueRange;
    } else {
        lo = std::numeric_limits<float>::infinity();
        hi = -std::numeric_limits<float>::infinity();
        for (const PatchList* list : {&lower, &upper}) {
            // A copy, because nth_element reorders the values it works on.
            std::vector<float> values = patchValues(*list);
            if (values.empty())
                continue;
            lo = std::min(lo, *std::min_element(values.begin(), values.end()));
            const std::size_t n = values.size();
            // With 1000 values, a quantile of 0.5 picks index 500; a quantile of 1 would give
            // index 1000, one past the end, and is held at 999.
            const auto at = std::min(
                n - 1,
                static_cast<std::size_t>(std::floor(static_cast<double>(settings.quantile) * static_cast<double>(n))));
            // Puts the value of that rank in its place without sorting the whole list, which is
            // enough to read the quantile.
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
            // The larger quantile of the two lists wins, and since it may lie below the maximum, a
            // few very bright values need not stretch the range.
            hi = std::max(hi, values[at]);
        }
        // Widens both ends by a share of the span: from -1 to 3 with a margin of 0.1 adds 0.4 on
        // each side, giving -1.4 to 3.4.
        const float margin = settings.rangeMargin * (hi - lo);
        lo -= margin;
        hi += margin;
    }

    const texsynth::HistogramAdjustmentMethod& method = *settings.adjustmentMethod;
    const std::uint64_t channels = lower.front()->channels();
    const PatchList* lists[2] = {&lower, &upper};
    for (int i = 0; i < 2; ++i) {
        sets[i].patches = *lists[i];
        // Clearing lets a fit that threw halfway be repeated on the same sets without leaving
        // models of the earlier attempt in front.
        sets[i].models.clear();
        for (std::uint64_t c = 0; c < channels; ++c) {
            KELMIRO::utils::Histogram histogram;
            histogram.reset(method.binCount(), lo, hi);
            for (const BinTexture* patch : *lists[i]) {
                if (patch->channels() != channels)
                    throw std::runtime_error("Channel count mismatch");
                // Starts at channel c and steps over the other channels, so each interleaved pixel
                // counts once.
                histogram.add(patch->data() + c, patch->width() * patch->height() * patch->depth(), channels);
            }
            const auto& bins = histogram.bins();
            if (std::all_of(bins.begin(), bins.end(), [](std::uint64_t count) { return count == 0; }))
                throw std::runtime_error(noCountsMessage(origin ? &origin->images[i] : nullptr,
                                                         origin ? &origin->bin : nullptr, i, c, lo, hi));
            // Appended in channel order, so a model's position is its channel number.
            sets[i].models.push_back(method.fitModel(histogram));
        }
    }
}

// Expects sets already filled by fitPairModels with the same settings; it reads the first patch
// without testing for an empty list.
void CPA2FlakeTextureCreatorHistSimple::quiltBetweenSets(BinTexture& output,
                                                         const texsynth::PatchSetWithModels (&sets)[2],
                                                         float lowerWeight, const SynthesisSettings& settings,
                                                         std::mt19937& generator, const std::wstring& dumpPrefix)
{
    const auto patchSize = static_cast<std::int32_t>(sets[0].patches.front()->width());
    const std::int32_t overlap = settings.overlap >= 0 ? settings.overlap : std::max(patchSize / 3, 1);
    // A negative setting selects the patch width less the overlap, so width 12 with overlap 4
    // gives 8. A border of exactly 0 turns the tiling step off.
    const std::int32_t border = settings.border >= 0 ? settings.border : std::max(patchSize - overlap, 1);
    // There is one model per patch channel, so this compares the patches' channels with the
    // output's.
    if (sets[0].models.size() != output.channels())
        throw std::runtime_error("Channel count mismatch");
    const texsynth::HistogramAdjustmentMethod& method = *settings.adjustmentMethod;
    const float weights[2] = {lowerWeight, 1.0f - lowerWeight};
    if (border > 0) {
        // The quilt clears its canvas first, so one per thread serves every
        // bin without faulting in a fresh image each time.
        thread_local BinTexture canvas;
        // Room for the border on all four sides: an output 512 wide with a border of 8 needs 528.
        // Set on each call, since the canvas may still have the size of an earlier output.
        canvas.resize(output.width() + 2 * static_cast<std::uint64_t>(border),
                      output.height() + 2 * static_cast<std::uint64_t>(border), 1, output.channels());
        texsynth::synthesizeInterpolatedTexture(canvas, sets, weights, 2, method, overlap, settings.candidates,
                                                generator, dumpPrefix);
        // Reduces the larger canvas to the output size, using the border to make opposite edges
        // meet.
        makeseamless::makeTileable(output, vk::ImageView<float, float>(canvas), border);
    } else {
        // Without a border the quilt goes straight into the output, and its edges are not matched
        // to each other.
        texsynth::synthesizeInterpolatedTexture(output, sets, weights, 2, method, overlap, settings.candidates,
                                                generator, dumpPrefix);
    }
}

} // namespace KELMIRO::fitting::carpaint::v2
