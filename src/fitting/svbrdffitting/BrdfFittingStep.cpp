/*
 * Fits the work items of a provider in an OpenMP region and brings the results back into the
 * caller's maps. Each worker accumulates into private maps, which are merged into those of slot 0.
 * Pixels without a result then get their input values back, relative channels are multiplied by
 * their start values, and the output channels are swapped into place. The order matters, since the
 * caller's data must hold the input values until the swap. Before a run the step needs thread
 * slots, fitters from the factory and a provider that is either initialised already or flagged for
 * initialisation here.
 */
#include "fitting/svbrdffitting/BrdfFittingStep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <boost/format.hpp>
#include <omp.h>

#include "fitting/utils/DebugDumps.h"
#include "utils/FreeImageWriting.h"
#include "utils/IncrementableProgressListenerProxy.h"
#include "utils/IncrementingSubProgressListenerProxy.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/Stopwatch.h"
#include "utils/StringEncoding.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// The classic locale keeps digit grouping out of file names whatever the global locale is;
// "%siter%02d_" with "fit_" and 3 gives "fit_iter03_".
std::string narrowFormat(const char* pattern, const std::string& text, long long value)
{
    boost::format f(pattern, std::locale::classic());
    return (f % text % value).str();
}

std::string itemNumber(const char* pattern, long long value)
{
    boost::format f(pattern, std::locale::classic());
    return (f % value).str();
}

// The channels of the mask whose maps are per pixel of a width × height
// image; a uniform (one-texel) map has nothing to restore pixel by pixel.
template <class Data> int perPixelChannels(const Data& data, int mask, std::uint64_t width, std::uint64_t height)
{
    const std::pair<int, boost::shared_ptr<KELMIRO::utils::Texture<float>> Data::*> channels[]
        = {{Data::CC_NORMAL, &Data::ccNormal}, {Data::CC_IOR, &Data::ccIor},
           {Data::NORMAL, &Data::normal},      {Data::ANISOROT, &Data::anisorot},
           {Data::DIFFUSE, &Data::diffuse},    {Data::SPECULAR, &Data::specular},
           {Data::LOBE, &Data::lobe},          {Data::FRESNEL, &Data::fresnel},
           {Data::SHEEN, &Data::sheen},        {Data::SHEEN_LOBE, &Data::sheenLobe},
           {Data::ERROR, &Data::error},        {Data::BOUNDS, &Data::bounds},
           {Data::STATS, &Data::stats},        {Data::ALPHA, &Data::alpha}};
    int result = 0;
    for (const auto& [bit, member] : channels) {
        const auto& map = data.*member;
        // A missing or empty map keeps its bit, while a map of another size loses it. For a 6 × 2
        // image a 1 × 1 lobe map drops the LOBE bit and a 6 × 2 one keeps it.
        if ((mask & bit) != 0 && (!map || map->isEmpty() || (map->width() == width && map->height() == height)))
            result |= bit;
    }
    return result;
}

} // namespace

template <class T>
BrdfFittingStep<T>::BrdfFittingStep(std::uint64_t threadSlots, std::string dumpPrefix, std::wstring actionText)
    : dumpPrefix(std::move(dumpPrefix))
    , actionText(std::move(actionText))
{
    threads.reserve(threadSlots);
    for (std::uint64_t i = 0; i < threadSlots; ++i)
        threads.push_back(boost::shared_ptr<BrdfFittingThread<T>>(new BrdfFittingThread<T>()));
}

template <class T> void BrdfFittingStep<T>::createFitters(FitterFactory& factory)
{
    for (auto& thread : threads)
        factory(thread->fitter, thread->samples, thread->metric, thread->colorConverter);
    // Emptying the caller's function frees what it captured. An empty boost::function throws when
    // called, so another step needs a fresh factory.
    factory.clear();
}

// The mask is held in two places: the step's copy decides which maps are swapped back, the
// threads' copies what is written per pixel. Both have to change together, so use this method and
// do not assign the member.
template <class T> void BrdfFittingStep<T>::setOutputChannels(int mask)
{
    outputChannels = mask;
    for (auto& thread : threads)
        thread->outputChannels = mask;
}

template <class T>
void BrdfFittingStep<T>::setSampleIndexProvider(boost::shared_ptr<SampleIndexProvider<T>> p,
                                                const SamplingOptions& options)
{
    provider = std::move(p);
    samplingOptions = options;
}

// A fit that throws costs just its item. A standard exception elsewhere in a worker ends that
// worker and is thrown on as one error at the very end, when the maps already hold the results of
// the other items.
template <class T>
void BrdfFittingStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                      KELMIRO::utils::ProgressListener* progress)
{
    using D = FittingData;
    if (!provider)
        throw std::runtime_error("BRDF fitting step without a sample index provider");
    if (threads.empty())
        throw std::runtime_error("BRDF fitting step without fitting threads");
    // The normal map also gives the size of the coverage image below. The other maps, such as
    // sheen, alpha or fresnel, may be missing.
    if (!data.normal || !data.diffuse || !data.specular || !data.lobe || !data.error)
        throw std::runtime_error("BRDF fitting needs the normal, diffuse, specular, lobe and error maps");

    if (!actionText.empty() && progress != nullptr)
        progress->setActionText(boost::wformat(L"%s -- iteration %d") % actionText % data.iteration);
    // An empty dump prefix switches off all dumps of this run, item names included.
    const std::string runPrefix
        = dumpPrefix.empty() ? std::string() : narrowFormat("%siter%02d_", dumpPrefix, data.iteration);
    const bool dumping = !runPrefix.empty();

    if (initProvider) {
        std::cout << "  Initializing sample provider from within BrdfFittingStep "
                  << KELMIRO::utils::toNarrowString(actionText, KELMIRO::utils::StringEncoding::AnsiCodePage)
                  << std::endl;
        provider->init(input);
        // Cleared after a successful init, so later runs reuse the provider; if init throws, the
        // next run tries again.
        initProvider = false;
    }

    const std::uint64_t n = provider->size();
    // Limits progress calls to about a thousand: 5000 items report every 5th, while 500 items give
    // floor(0.5) = 0, raised to 1.
    const std::uint64_t progressStep = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(n / 1000.0)));
    const std::uint64_t slots = threads.size();
    // A provider without work items still runs one worker, which finds none.
    const std::uint64_t workers = std::max<std::uint64_t>(1, std::min(slots, n));

    // Sums the weights of the items that had samples, per pixel. A texel still at 0 after the loop
    // got no fit.
    KELMIRO::utils::Texture<T> coverage(data.normal->width(), data.normal->height(), 1, 1);
    std::atomic<std::uint64_t> itemsWithSamples{0};
    std::uint64_t processed = 0;
    std::uint64_t lastReported = 0;
    provider->reset();
    statisticsNode.reset();

    // With the highlight strategies the provider reports progress within each item. The count of
    // finished items is then kept from reporting too, or two sources would move the same bar.
    const bool providerReports = samplingOptions.strategy == SAMPLES_HIGHLIGHT
        || samplingOptions.strategy == SAMPLES_NOHIGHLIGHT
        || samplingOptions.strategy == SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT;
    std::optional<KELMIRO::utils::IncrementableProgressListenerProxy> stepProgress;
    if (progress != nullptr)
        stepProgress.emplace(progress);

    std::vector<typename SampleIndexProvider<T>::SpatialIndex> failedPixels;
    // Parallelism goes either to the items or into the fitter: with 8 slots and one item the
    // single worker passes 8 on, with 3 items there are 3 workers passing 1 each.
    const int hint = workers == 1 ? static_cast<int>(slots) : 1;
    // An exception must not leave an OpenMP region, so whatever the worker loop does not catch
    // itself is collected here and rethrown after the region.
    KELMIRO::utils::ParallelRegionErrors regionErrors("BRDF Fitting", static_cast<std::size_t>(workers));

    // The outer handler ends this worker, the inner one around fit gives up one item. Other
    // workers go on drawing items in both cases.
    const auto workerLoop = [&](BrdfFittingThread<T>& thread) {
        try {
            thread.init(input, data);
            std::vector<SampleIndex> samples;
            for (;;) {
                KELMIRO::utils::Stopwatch itemWatch;
                itemWatch.reset();
                std::uint64_t item = 0;
                if (!provider->nextWorkItem(item))
                    break;
                SampleSetInfo info;
                std::optional<KELMIRO::utils::IncrementingSubProgressListenerProxy> itemProgress;
                if (stepProgress)
                    itemProgress.emplace(&*stepProgress, 1.0 / static_cast<double>(n));
                provider->getSampleIndices(
                    item, input, data, samples, samplingOptions, hint, &info,
                    providerReports && itemProgress
                        ? static_cast<KELMIRO::utils::IncrementableProgressListener*>(&*itemProgress)
                        : nullptr);
                provider->getSpatialIndices(item, thread.pixels);
                // An item without samples leaves its pixels uncovered, so they get their input
                // values back after the merge.
                if (samples.empty())
                    continue;
                itemsWithSamples.fetch_add(1);
#pragma omp critical
                // The workers share the coverage image, and a cluster may list pixels beyond the
                // maps, hence the lock and the bounds check. Unnamed critical sections all use one
                // lock, so this one also excludes the statistics update below.
                for (const auto& p : thread.pixels)
                    if (p.x < coverage.width() && p.y < coverage.height())
                        coverage(p.x, p.y, 0, 0) += p.weight;

                if (thread.pixels.size() > 1) {
                    if (dumping)
                        writeSampleDistribution<T>(
                            KELMIRO::utils::toWideString(
                                runPrefix
                                    + itemNumber("cluster%06d_sampledistribution.png", static_cast<long long>(item)),
                                KELMIRO::utils::StringEncoding::AnsiCodePage),
                            input, thread.pixels, samples);
                    // Puts samples and pixels into the same row-by-row order, whatever order the
                    // provider gave. Samples of one pixel compare equal and may end up in any
                    // order among themselves.
                    std::sort(samples.begin(), samples.end(), [](const SampleIndex& a, const SampleIndex& b) {
                        return a.y != b.y ? a.y < b.y : a.x < b.x;
                    });
                    std::sort(thread.pixels.begin(), thread.pixels.end(),
                              [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
                }
                if (dumping) {
                    if (thread.pixels.size() == 1) {
                        const long long x = static_cast<long long>(samples.front().x);
                        const long long y = static_cast<long long>(samples.front().y);
                        // An empty list of debug pixels means that every pixel is dumped;
                        // otherwise an unlisted one gets an empty item name. Pixel (5, 2) in
                        // iteration 3 with prefix "fit_" is named "fit_iter03_005_002".
                        const bool listed = data.debugPixels.empty()
                            || std::find(data.debugPixels.begin(), data.debugPixels.end(),
                                         std::make_pair(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)))
                                != data.debugPixels.end();
                        thread.itemName = listed
                            ? runPrefix + (boost::format("%03d_%03d", std::locale::classic()) % x % y).str()
                            : std::string();
                    } else {
                        thread.itemName = runPrefix + itemNumber("cluster%06d", static_cast<long long>(item));
                    }
                }
                // Covers everything from drawing the item to this point, dumps and sorting
                // included, and counts as both overhead and pre-fit time.
                const double before = itemWatch.stop();
                thread.overheadTime += before;
                thread.preFitTime += before;

                try {
                    thread.fit(samples, &info, hint);
                } catch (const std::exception& e) {
#pragma omp critical(BrdfFittingStepOutput)
                    {
                        std::cout << "failed to fit BRDF to sample " << item << ": " << e.what() << std::endl;
                        // The item was already added to the coverage, so its pixels have to be
                        // remembered separately to be restored later.
                        failedPixels.insert(failedPixels.end(), thread.pixels.begin(), thread.pixels.end());
                    }
                }

#pragma omp critical
                {
                    if (dumping && thread.fitter) {
                        statisticsNode.merge(thread.fitter->statistics());
                        statisticsNode.addTime("integral sample utilization (%)", thread.integralUtilization);
                        statisticsNode.addTime("color sample utilization (%)", thread.colorUtilization);
                    }
                    ++processed;
                    // Failed items count as processed as well. With 5000 items and a step of 5,
                    // reports come at 5, 10, 15 and so on.
                    if (!providerReports && processed >= lastReported + progressStep) {
                        if (progress != nullptr)
                            progress->setProgress(static_cast<double>(processed) / static_cast<double>(n));
                        lastReported = processed;
                    }
                }
            }
        } catch (const std::exception& e) {
            thread.errorText = e.what();
        }
    };

#pragma omp parallel num_threads(static_cast <int>(workers))
    {
        // The OpenMP thread number picks the slot, so no two workers share a fitter or maps.
        const auto t = static_cast<std::size_t>(omp_get_thread_num());
        regionErrors.run([&] {
            if (t < threads.size())
                workerLoop(*threads[t]);
        });
    }
    regionErrors.throwIfFailed();

    BrdfFittingThread<T>& first = *threads[0];
    // Slots from workers on were not initialised in this run and must stay out of the merge.
    for (std::uint64_t t = 1; t < workers; ++t)
        mergeThreadResults(first, *threads[t]);
    statisticsNode.addRun(first.overheadTime, first.preFitTime, 0.0, 0, 1);

    T minimumCoverage = coverage.elementCount() == 0 ? T(0) : coverage.data()[0];
    for (std::uint64_t i = 0; i < coverage.elementCount(); ++i)
        minimumCoverage = std::min(minimumCoverage, coverage.data()[i]);
    // The accumulated maps are the target here: uncovered pixels take the input values, which data
    // still holds. Maps of another size are left out, since the coverage does not match their
    // texels.
    if (minimumCoverage <= 0)
        data.copyTo(first.data, perPixelChannels(data, 65535, coverage.width(), coverage.height()), &coverage, 0.0f);

    // A failed item keeps the values it had; only its error says it failed.
    if (!failedPixels.empty()) {
        // Failed pixels are marked 0 and all others 1, the same convention as the coverage, where
        // 0 means take the input value.
        KELMIRO::utils::Texture<T> failed(coverage.width(), coverage.height(), 1, 1);
        failed.fill(1.0f);
        for (const auto& p : failedPixels)
            if (p.x < failed.width() && p.y < failed.height())
                failed(p.x, p.y, 0, 0) = 0.0f;
        data.copyTo(first.data, perPixelChannels(data, 65535 & ~D::ERROR, failed.width(), failed.height()), &failed,
                    0.0f);
    }

    if (relativeChannels != 0) {
        if (n > 1)
            throw std::runtime_error("Mismatching index provider for relative fitting!");
        const std::shared_ptr<const vk::Image<float>> mask = input.getMask();
        const bool haveMask = mask && !mask->isEmpty();
        // Every pixel the mask lets through must be covered. A pixel beyond the mask's extent
        // counts as let through, and without a mask all pixels do.
        for (std::uint64_t y = 0; y < coverage.height(); ++y)
            for (std::uint64_t x = 0; x < coverage.width(); ++x)
                if (coverage(x, y, 0, 0) <= 0
                    && (!haveMask || x >= mask->width() || y >= mask->height() || (*mask)(x, y, 0, 0) > 0))
                    throw std::runtime_error("Subsampling not supported for relative fitting!");
        // The fit results are factors here, and data must still hold the start values, so this has
        // to precede the swap. A factor of 1.4 on a start value of 0.3 gives 0.42.
        if ((relativeChannels & D::DIFFUSE) != 0)
            *first.data.diffuse *= *data.diffuse;
        if ((relativeChannels & D::SPECULAR) != 0)
            *first.data.specular *= *data.specular;
        if ((relativeChannels & D::LOBE) != 0)
            *first.data.lobe *= *data.lobe;
        if ((relativeChannels & D::FRESNEL) != 0 && data.fresnel && first.data.fresnel)
            *first.data.fresnel *= *data.fresnel;
        // Pixels outside the mask may be uncovered. Those were filled with their start value above
        // and have now been multiplied by it, so 0.3 became 0.09; copying once more brings back
        // 0.3.
        if (haveMask) {
            KELMIRO::utils::Texture<float> maskTexture;
            static_cast<vk::Image<float>&>(maskTexture) = *mask;
            data.copyTo(first.data, perPixelChannels(data, 65535, maskTexture.width(), maskTexture.height()),
                        &maskTexture, 0.0f);
        }
    }

    // Swaps contents, not pointers, so whoever holds one of the caller's textures sees the new
    // values. Channels outside the mask keep their input values, and a missing map is an error
    // unless it is optional.
    const auto swapBack = [&](int channel, typename FittingStep<T>::TexturePtr D::*member, bool optional) {
        if ((outputChannels & channel) == 0)
            return;
        auto& target = data.*member;
        auto& source = first.data.*member;
        if (!target || !source) {
            if (optional)
                return;
            throw std::runtime_error("BRDF fitting lost a parameter map");
        }
        target->swap(*source);
    };
    swapBack(D::ERROR, &D::error, false);
    swapBack(D::NORMAL, &D::normal, false);
    swapBack(D::DIFFUSE, &D::diffuse, false);
    swapBack(D::SPECULAR, &D::specular, false);
    swapBack(D::LOBE, &D::lobe, false);
    swapBack(D::SHEEN, &D::sheen, true);
    swapBack(D::SHEEN_LOBE, &D::sheenLobe, true);
    swapBack(D::ANISOROT, &D::anisorot, true);
    swapBack(D::ALPHA, &D::alpha, true);
    swapBack(D::FRESNEL, &D::fresnel, true);
    swapBack(D::BOUNDS, &D::bounds, true);
    swapBack(D::STATS, &D::stats, true);

    const std::string failures = first.errorText;
    // After the swap these maps hold old contents. Releasing them in all slots frees the memory
    // between runs, while the fitters stay for the next one.
    for (auto& thread : threads)
        thread->data.releaseTextures();
    if (!failures.empty())
        throw std::runtime_error("Exceptions occurred during parallel execution: \n" + failures);
}

template <class T>
void writeSampleDistribution(const std::wstring& path, const SvbrdfInputData<T>& input,
                             const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& pixels,
                             const std::vector<SampleIndex>& samples)
{
    KELMIRO::utils::Texture<unsigned char> image(input.getWidth(), input.getHeight(), 1, 3);
    // Keeps weights above 1 within a byte: weight 0.5 gives (127, 64, 0), weight 2 gives (255,
    // 255, 0).
    const auto byte = [](float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f)); };
    for (const auto& p : pixels)
        if (p.x < image.width() && p.y < image.height()) {
            image(p.x, p.y, 0, 0) = byte(255.0f * p.weight);
            image(p.x, p.y, 0, 1) = byte(128.0f * p.weight);
            image(p.x, p.y, 0, 2) = 0;
        }
    // Drawn second, so blue replaces orange where a pixel has samples.
    for (const SampleIndex& s : samples)
        if (s.x < image.width() && s.y < image.height()) {
            image(s.x, s.y, 0, 0) = 0;
            image(s.x, s.y, 0, 1) = 128;
            image(s.x, s.y, 0, 2) = 255;
        }
    fitting::utils::writeDebugDump([&] { KELMIRO::utils::saveTexture8(path, image); });
}

template class BrdfFittingStep<float>;
template void writeSampleDistribution<float>(const std::wstring&, const SvbrdfInputData<float>&,
                                             const std::vector<SampleIndexProvider<float>::SpatialIndex>&,
                                             const std::vector<SampleIndex>&);

} // namespace KELMIRO::fitting::svbrdffitting
