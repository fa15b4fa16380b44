/*
 * Gives the pixels of each work item one common chromaticity in the diffuse and the specular map
 * while a pixel keeps its own Y. Worker threads pull items from the shared provider;
 * estimateChroma() reduces an item's samples to one (x, y) point and applyChroma() writes that
 * point into both maps. NaN coordinates carry "no estimate" from the first to the second, which
 * then leaves the colours alone. init() and setSampleIndexProvider() have to come before
 * execInternal(), which joins the workers' error texts into one exception after the parallel
 * region.
 */
#include "fitting/svbrdffitting/ChromaFittingStep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <omp.h>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"
#include "utils/Stopwatch.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

constexpr int gridDivisions = 30;
constexpr int gridCells = gridDivisions + 1; // a point on the maximum gets index 30

struct ChromaPoint
{
    float x;
    float y;
    float weight;
};

// Sums over the points of one grid cell. x and y are summed unweighted and become means only when
// divided by count.
struct Cell
{
    double x = 0.0;
    double y = 0.0;
    double weight = 0.0;
    std::uint64_t count = 0;
};

} // namespace

template <class T>
std::pair<float, float> ChromaFittingThread<T>::estimateChroma(const SvbrdfInputData<T>& input,
                                                               const std::vector<SampleIndex>& sampleList,
                                                               const SampleSetInfo* info)
{
    static_cast<void>(info);
    if (!samples)
        throw std::runtime_error("ChromaFittingStep encountered invalid input sample pointer, make sure that it was "
                                 "set up correctly via init()!");
    samples->setSamples(input, sampleList, false);
    if (samples->numChannels() != 3)
        throw std::runtime_error("ChromaFittingStep requires trichromatic color samples!");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<ChromaPoint> points;
    points.reserve(samples->numSamples());
    const brdffitting::SampleRecord* record = samples->firstColorRecord();
    // The records form a linked list, so the sample count decides where the walk ends.
    for (std::uint64_t i = 0; i < samples->numSamples(); ++i, record = record->next) {
        const auto* channels = record->channels();
        const float X = channels[0].value;
        const float Y = channels[1].value;
        const float Z = channels[2].value;
        const float sum = X + Y + Z;
        // A negative Y counts as 0 and so cannot turn the luminance factor negative. A black
        // sample has sum 0 and gives 0 / 0 = NaN, which the negated comparisons below catch, while
        // plain "greater than" tests would let it through.
        ChromaPoint p{X / sum, Y / sum, std::max(Y, 0.0f) * channels[0].weight};
        // Implausible (or undefined) chromaticities stay inside the grid but weigh nothing.
        if (!(p.x <= 0.75f) || !(p.y <= 0.85f))
            p = {1.0f / 3.0f, 1.0f / 3.0f, 0.0f};
        points.push_back(p);
    }
    if (points.empty())
        return {nan, nan};

    float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const ChromaPoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // A grid axis of zero width cannot place the points.
    if (!(maxX > minX) || !(maxY > minY))
        return {nan, nan};
    // With x from 0.30 to 0.40 the scale is 30 / 0.1 = 300, so x = 0.352 falls into column
    // floor(15.6) = 15.
    const float scaleX = static_cast<float>(gridDivisions) / (maxX - minX);
    const float scaleY = static_cast<float>(gridDivisions) / (maxY - minY);

    std::array<Cell, gridCells * gridCells> cells{};
    for (const ChromaPoint& p : points) {
        // The clamp keeps the index inside the array even if rounding in the scale pushes a point
        // past the last column.
        const int column = std::clamp(static_cast<int>(std::floor((p.x - minX) * scaleX)), 0, gridDivisions);
        const int row = std::clamp(static_cast<int>(std::floor((p.y - minY) * scaleY)), 0, gridDivisions);
        Cell& cell = cells[static_cast<std::size_t>(row * gridCells + column)];
        cell.x += p.x;
        cell.y += p.y;
        cell.weight += p.weight;
        ++cell.count;
    }
    // Every occupied cell counts once, so dense clumps of similar samples do
    // not outvote the rest.
    double sumX = 0.0, sumY = 0.0, sumWeight = 0.0;
    for (const Cell& cell : cells) {
        if (cell.count == 0)
            continue;
        const double n = static_cast<double>(cell.count);
        // A cell with 100 points of weight 1 gets 100 / 100 = 1, the same as a cell holding a
        // single such point.
        const double weight = cell.weight / n;
        sumX += cell.x / n * weight;
        sumY += cell.y / n * weight;
        sumWeight += weight;
    }
    if (!(sumWeight > 0.0))
        return {nan, nan};
    return {static_cast<float>(sumX / sumWeight), static_cast<float>(sumY / sumWeight)};
}

template <class T>
void ChromaFittingThread<T>::applyChroma(const boost::shared_ptr<KELMIRO::utils::Texture<T>>& texture,
                                         const std::vector<SpatialIndex>& pixelList, std::pair<float, float> c) const
{
    if (!texture || texture->channels() != 3)
        throw std::runtime_error(
            "ChromaFittingStep<T>::applyChroma() can only be called on trichromatic color textures!");
    // No usable estimate: the colours stay as they are.
    if (!std::isfinite(c.first) || !std::isfinite(c.second) || c.second == 0.0f)
        return;
    if (!colorConverter)
        throw std::runtime_error("ChromaFittingStep encountered invalid input sample pointer, make sure that it was "
                                 "set up correctly via init()!");
    std::vector<T> colour(3);
    for (const SpatialIndex& p : pixelList) {
        if (p.x >= texture->width() || p.y >= texture->height())
            throw std::runtime_error("work item pixel outside the colour maps");
        // The three channels of a texel lie next to each other, so one pointer reaches them all.
        T* values = &(*texture)(p.x, p.y, 0, 0);
        colour.assign(values, values + 3);
        colorConverter->toIntensity(colour);
        const T Y = colour[1];
        colour[0] = Y / c.second * c.first;
        colour[2] = (1.0f - c.first - c.second) * Y / c.second;
        colorConverter->toOutput(colour);
        std::copy_n(colour.begin(), 3, values);
    }
}

// The number of slots caps the number of workers; with 0 slots execInternal() throws.
// debugDirectory has no effect.
template <class T> ChromaFittingStep<T>::ChromaFittingStep(std::uint64_t threadSlots, std::string debugDirectory)
{
    static_cast<void>(debugDirectory);
    for (std::uint64_t i = 0; i < threadSlots; ++i)
        threads.push_back(boost::shared_ptr<ChromaFittingThread<T>>(new ChromaFittingThread<T>()));
    statisticsNode.reset();
}

template <class T> void ChromaFittingStep<T>::init(Factory& factory)
{
    // Calling an empty boost::function throws, and the factory is emptied below, so another init()
    // needs a newly assigned factory.
    for (auto& thread : threads)
        factory(thread->samples, thread->metric, thread->colorConverter);
    factory.clear();
}

template <class T>
void ChromaFittingStep<T>::setSampleIndexProvider(boost::shared_ptr<SampleIndexProvider<T>> newProvider,
                                                  const SamplingOptions& options)
{
    // A null provider is accepted here and reported only by execInternal().
    provider = std::move(newProvider);
    samplingOptions = options;
}

template <class T>
void ChromaFittingStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                        KELMIRO::utils::ProgressListener* progress)
{
    if (!provider)
        throw std::runtime_error("chroma fitting step without a sample index provider");
    if (threads.empty())
        throw std::runtime_error("chroma fitting step without worker threads");
    if (progress != nullptr)
        progress->setActionText(std::wstring(L"Estimating diffuse and specular chromaticity..."));
    statisticsNode.reset();
    const std::uint64_t n = provider->size();
    provider->reset();
    // Four slots and one item give one worker. No items also give one, which finds the provider
    // exhausted and ends at once.
    const std::uint64_t workers = std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads.size(), n));
    for (auto& thread : threads)
        thread->errorText.clear();

    std::uint64_t processed = 0;
    KELMIRO::utils::ParallelRegionErrors regionErrors("Compute Chroma");
    // Takes items until the provider has none left. An exception ends this worker's loop only: the
    // others carry on with the remaining items, and the text waits in errorText until the region
    // is over.
    const auto workerLoop = [&](ChromaFittingThread<T>& thread) {
        try {
            std::vector<SampleIndex> sampleList;
            for (;;) {
                KELMIRO::utils::Stopwatch itemWatch;
                itemWatch.reset();
                std::uint64_t item = 0;
                if (!provider->nextWorkItem(item))
                    break;
                SampleSetInfo info;
                sampleList.clear();
                provider->getSampleIndices(item, input, data, sampleList, samplingOptions, 1, &info, nullptr);
                if (sampleList.empty())
                    continue;
                provider->getSpatialIndices(item, thread.pixels);
                if (thread.pixels.size() > 1) {
                    // Orders by row, then column. Samples of the same pixel compare equal and may
                    // end up in any order, since std::sort is not stable.
                    std::sort(sampleList.begin(), sampleList.end(), [](const SampleIndex& a, const SampleIndex& b) {
                        return a.y != b.y ? a.y < b.y : a.x < b.x;
                    });
                    std::sort(thread.pixels.begin(), thread.pixels.end(),
                              [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
                }
                thread.workItem = item;
                const auto c = thread.estimateChroma(input, sampleList, &info);
                thread.applyChroma(data.diffuse, thread.pixels, c);
                // The diffuse map is already written here, so a failure on the specular map leaves
                // the item half done.
                thread.applyChroma(data.specular, thread.pixels, c);
#pragma omp critical(ChromaFittingStepProgress)
                {
                    // The counter and the statistics are shared by the workers and change only
                    // inside this critical section.
                    ++processed;
                    if (progress != nullptr)
                        progress->setProgress(static_cast<double>(processed) / static_cast<double>(n));
                    statisticsNode.addRun(itemWatch.elapsed(), 0.0, 0.0, 0, 1);
                }
            }
        } catch (const std::exception& e) {
            thread.errorText = e.what();
        }
    };

#pragma omp parallel num_threads(static_cast <int>(workers))
    {
        // The runtime may start fewer threads than requested. The items still get done, because a
        // worker takes the next free one instead of a fixed share.
        const auto t = static_cast<std::size_t>(omp_get_thread_num());
        regionErrors.run([&] {
            if (t < threads.size())
                workerLoop(*threads[t]);
        });
    }
    regionErrors.throwIfFailed();

    // Joins the texts in slot order, one per line, so the message does not depend on which worker
    // failed first.
    std::string failures;
    for (const auto& thread : threads)
        if (!thread->errorText.empty())
            failures += failures.empty() ? thread->errorText : "\n" + thread->errorText;
    if (!failures.empty())
        throw std::runtime_error("Exceptions occurred during parallel execution: \n" + failures);
}

template class ChromaFittingThread<float>;
template class ChromaFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
