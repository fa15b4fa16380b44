/*
 * Keeps a copy of the fitted parameters and later repairs pixels whose parameters jumped or stray
 * from their cluster. The storing step fills a buffer; the handling step compares the current data
 * with that buffer, with cluster statistics, or with both, so a change test needs the buffer
 * filled beforehand. Detection runs in parallel over single pixels and collects a common outlier
 * list. Each outlier then gets back its buffered values or takes those of the closest pixel in its
 * cluster. Both ways end in copyParameterPixels, which pairs source and target pixels by list
 * position.
 */
#include "fitting/svbrdffitting/ParameterSpaceOutlierSteps.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include <boost/format.hpp>
#include <omp.h>

#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"
#include "utils/Stopwatch.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Bits 0 to 12, the full set the comparator knows; passed as the allowed set, it leaves the choice
// to the comparator's own mask.
constexpr std::uint32_t allFieldBits = 0x1fff;
// Normal change, anisotropy rotation and Fresnel.
constexpr std::uint32_t defaultComparatorMask = 265;

// Widens char by char without decoding, which suits the plain ASCII literals that execInternal
// passes.
std::wstring widened(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Tells whether a cluster varies at all in the selected fields. Without this check a constant
// cluster would yield limits of 0, and the slightest deviation would count as an outlier. For bit
// 12 one varying colour difference is enough, whereas the comparator raises that bit only when
// both exceed.
bool anySelectedVariance(const ParameterSpaceDatum<float>& variance, std::uint32_t mask)
{
    for (std::size_t k = 0; k < 12; ++k)
        if ((mask & (1u << k)) != 0 && variance.fields[k] > 1e-6f)
            return true;
    if ((mask & (1u << 12)) != 0)
        return variance.fields[12] > 1e-6f || variance.fields[13] > 1e-6f;
    return false;
}

} // namespace

// Copies the current parameters into the buffer, which has to be set beforehand; the step does not
// create one itself.
template <class T>
void ParameterSpaceStoreStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                              KELMIRO::utils::ProgressListener* progress)
{
    static_cast<void>(input);
    KELMIRO::utils::Stopwatch watch;
    if (progress != nullptr)
        progress->setProgress(0.0);
    if (!this->buffer)
        throw std::runtime_error("No ParameterSpaceBuffer set!");
    data.copyTo(*this->buffer, 0xffff, nullptr, 0.0f);
    if (progress != nullptr)
        progress->setProgress(1.0);
    this->stats.reset();
    this->stats.addRun(watch.elapsed(), 0.0, 0.0, 0, 1);
}

template <class T>
ParameterSpaceHandleOutliersStep<T>::ParameterSpaceHandleOutliersStep(int criterion, std::int64_t maxThreads,
                                                                      std::string dumpPrefix, std::string stepName)
    : criterion(criterion)
    , maxThreads(maxThreads)
    , dumpPrefix(std::move(dumpPrefix))
    , stepName(std::move(stepName))
{
    // Criterion 1 judges pixels by the value statistics of their cluster and replaces outliers by
    // a match from it, so neither part depends on stored earlier parameters.
    if (criterion == 1) {
        useChangeStatistics = false;
        useValueStatistics = true;
        action = 1;
    }
}

// Also switches the threshold test on. A run with criterion 1 switches it off again, so thresholds
// take effect only with other criteria.
template <class T>
void ParameterSpaceHandleOutliersStep<T>::setChangeThresholds(const ParameterSpaceDatum<T>& thresholds)
{
    changeThresholds = thresholds;
    useChangeThresholds = true;
}

// Runs in three phases: cluster statistics, parallel detection, then treatment of the collected
// outliers. The data is only read until the treatment starts, so every pixel is judged against the
// same state.
template <class T>
void ParameterSpaceHandleOutliersStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                                       KELMIRO::utils::ProgressListener* progress)
{
    using D = ParameterSpaceDatum<T>;
    KELMIRO::utils::Stopwatch watch;
    if (progress != nullptr) {
        const char* actionText = action == 0 ? "restored to previous values"
            : action == 1                    ? "replaced by closest match"
                                             : "(unknown action)";
        const char* criterionText = criterion == 0 ? "change detection"
            : criterion == 1                       ? "cluster statistics"
                                                   : "(unknown criterion)";
        progress->setActionText(boost::wformat(L"Detected outliers are %s based on %s") % widened(actionText)
                                % widened(criterionText));
        progress->setProgress(0.0);
    }
    // Needed for every criterion and action, because pixels outside all clusters are passed over
    // even by the plain threshold test.
    if (!clusterProvider)
        throw std::runtime_error("No cluster sample provider given!");
    // Applied again at run time, since setChangeThresholds may have been called after
    // construction.
    if (criterion == 1) {
        useChangeThresholds = false;
        useValueStatistics = true;
        action = 1;
    }
    const bool useChange = useChangeThresholds || useChangeStatistics;
    if (useChange) {
        if (!this->buffer)
            throw std::runtime_error("No ParameterSpaceBuffer set!");
        // The change test reads both sets at the same coordinates, so their normal textures must
        // have equal width and height.
        if (!data.normal || !this->buffer->normal || data.normal->width() != this->buffer->normal->width()
            || data.normal->height() != this->buffer->normal->height())
            throw std::runtime_error("Mismatching parameter space buffer!");
    }
    if (!data.normal)
        throw std::runtime_error("No normal data found?!");

    ClusterInfo info;
    // The buffer may be null here as long as no change test is active.
    computeClusterInfo(info, this->buffer.get(), clusterProvider, input, data);
    if (progress != nullptr)
        progress->setProgress(0.1);
    // One comparator serves all threads. Each thread reads its result from its own local bits,
    // because lastResult may already hold another thread's comparison.
    const boost::shared_ptr<ParameterSpaceChangeComparator<T>> compareWith = comparator
        ? comparator
        : boost::shared_ptr<ParameterSpaceChangeComparator<T>>(
            new ParameterSpaceChangeComparator<T>(defaultComparatorMask));

    std::vector<SpatialIndex> outliers;
    outliers.reserve(1000);
    std::uint64_t criterionCounts[3] = {0, 0, 0};
    std::atomic<std::uint64_t> processed{0};
    std::unique_ptr<OutlierDump> dump;
    // The dump's prefix stays open here and is put together after detection, once the images are
    // filled.
    if (!dumpPrefix.empty())
        dump = std::make_unique<OutlierDump>(data.normal->width(), data.normal->height(), std::string());

    PerPixelSampleIndexProvider<T> pixels(input.getWidth(), input.getHeight(), true);
    pixels.reset();
    const std::uint64_t total = pixels.size();
    // Clamped to between 1 and the number of pixels: a maxThreads of 0 gives 1 thread, and 8
    // threads for 3 pixels become 3.
    const auto threads = static_cast<int>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(maxThreads, static_cast<std::int64_t>(total))));
    // One slot per thread, so warnings can be written without a lock.
    std::vector<std::string> warnings(static_cast<std::size_t>(threads));
    KELMIRO::utils::ParallelRegionErrors errors("Outlier Detection", static_cast<std::size_t>(threads));
    SamplingOptions options;
    options.strategy = 0;
    // Squared because the tests compare squared deviations with variances, which avoids a square
    // root. With a sigmaFactor of 3 and a variance of 0.04 the limit is 0.36, so deviations above
    // 0.6 are outliers.
    const float sigma2 = sigmaFactor * sigmaFactor;

    // Every thread draws its pixels from the same provider until none is left, so the split
    // between threads, and with it the order of the outlier list, varies from run to run.
    const auto detect = [&](std::size_t thread) {
        std::vector<SampleIndex> samples;
        std::vector<SpatialIndex> area;
        // The try block surrounds the whole loop: an exception ends the work of this thread and is
        // kept as its warning, while the other threads go on drawing the remaining pixels.
        try {
            std::uint64_t item = 0;
            while (pixels.nextWorkItem(item)) {
                samples.clear();
                pixels.getSampleIndices(item, input, data, samples, options, 1, nullptr, nullptr);
                pixels.getSpatialIndices(item, area);
                if (samples.empty())
                    continue;
                if (area.size() != 1)
                    throw std::runtime_error("Unexpected spatial extent in per-pixel sampler!");
                const SpatialIndex px = area[0];
                const int c = clusterIndexAt(info, px);
                if (c < 0)
                    continue;
                const D v = makeParameterSpaceDatum<T>(data, px);
                D change;
                if (useChange) {
                    const D p = makeParameterSpaceDatum<T>(*this->buffer, px);
                    // Subtracting polar angles and azimuths says little about how far a normal
                    // turned, so field 0 is replaced by the real angle between the two normals.
                    change = (v - p).abs();
                    change.fields[D::NORMAL_CHANGE] = normalAngle(v, p);
                    // The comparator lets a NaN exceed any limit; setting non-finite elements to 0
                    // keeps them from marking the pixel.
                    change.sanitize();
                }
                // These stay 0 in the dump unless a statistics test fills them; valueDeviation is
                // filled by the value test alone.
                D mean, variance, valueDeviation;
                // The test that caught the pixel: 1 for change statistics, 2 for change
                // thresholds, 3 for value statistics, 0 for none. The number goes into the dump as
                // the criterion. Tests run in the order 2, 1, 3 and stop at the first hit.
                int found = 0;
                std::uint32_t bits = 0;
                bool skip = false;
                // compare() returns true when everything is within limits, hence the negation here
                // and below.
                if (useChangeThresholds && !compareWith->compare(change, changeThresholds, allFieldBits, bits))
                    found = 2;
                if (found == 0 && useChangeStatistics) {
                    const auto& s = info.changeStatistics.at(static_cast<std::size_t>(c));
                    mean = s.mean;
                    variance = s.variance;
                    mean.sanitize();
                    variance.sanitize();
                    // Measures how unusual the change is within the cluster, not how large it is:
                    // if a whole cluster moved by about 0.2, a pixel that moved by 0.2 is no
                    // outlier, but one that stood still may be.
                    D dev = (change - mean).abs();
                    dev.sanitize();
                    if (!anySelectedVariance(variance, compareWith->mask))
                        skip = true;
                    else if (!compareWith->compare(dev * dev, variance * sigma2, allFieldBits, bits))
                        found = 1;
                }
                if (!skip && found == 0 && useValueStatistics) {
                    const auto& s = info.valueStatistics.at(static_cast<std::size_t>(c));
                    mean = s.mean;
                    variance = s.variance;
                    D dev = v - mean;
                    // This angle only reaches the dump images, since bit 0 is removed from the
                    // allowed fields below.
                    dev.fields[D::NORMAL_CHANGE] = normalAngle(v, mean);
                    mean.sanitize();
                    variance.sanitize();
                    dev.sanitize();
                    valueDeviation = dev;
                    // Field 0 describes a difference between two datums and not a property of one
                    // pixel, so it takes no part in the value test. The default mask 265 becomes
                    // 264.
                    const std::uint32_t allowed = compareWith->mask & ~1u;
                    if (!anySelectedVariance(variance, allowed))
                        skip = true;
                    else if (!compareWith->compare(dev * dev, variance * sigma2, allowed, bits))
                        found = 3;
                }
                // skip is set only while found is 0, so no detected outlier gets lost here. The
                // pixel also stays out of the dump images and the progress count.
                if (skip)
                    continue;
                if (found != 0) {
#pragma omp critical(ParameterSpaceOutlierList)
                    {
                        // The pixel and its info are appended under the same lock, so that entry i
                        // of both lists describes the same outlier when the dump is written.
                        outliers.push_back(px);
                        ++criterionCounts[found - 1];
                        if (dump)
                            dump->infos.push_back({found, bits});
                    }
                }
                if (dump) {
#pragma omp critical(ParameterSpaceOutlierDump)
                    {
                        if (useChange)
                            writeDatumPixel(dump->change, px, change);
                        if (useChangeStatistics || useValueStatistics) {
                            writeDatumPixel(dump->meandiff, px, valueDeviation);
                            writeDatumPixel(dump->mean, px, mean);
                            writeDatumPixel(dump->var, px, variance);
                        }
                    }
                }
                const std::uint64_t done = processed.fetch_add(1) + 1;
                // Only thread 0 reports, so the listener is not called from several threads at
                // once; a multiple of 500 reached by another thread passes unreported. Detection
                // covers the range from 0.1 to 0.7, and total > 1 keeps the divisor from being 0.
                if (thread == 0 && progress != nullptr && done % 500 == 0 && total > 1)
                    progress->setProgress(0.1 + 0.6 * static_cast<double>(done) / static_cast<double>(total - 1));
            }
        } catch (const std::exception& e) {
            warnings[thread] = e.what();
        }
    };

    // This setting outlasts the region below and also governs the parallel loop in
    // findClosestMatches, which names no thread count of its own.
    omp_set_num_threads(threads);
#pragma omp parallel num_threads(threads)
    {
        const auto t = static_cast<std::size_t>(omp_get_thread_num());
        // An exception must not leave an OpenMP region, so whatever detect does not turn into a
        // warning goes through errors and is raised after the region.
        errors.run([&] { detect(t); });
    }
    errors.throwIfFailed();
    // Warnings do not stop the step; it carries on with the outliers found so far.
    for (const std::string& warning : warnings)
        if (!warning.empty())
            std::cout << "WARNING: Exception caught in outlier-detection. (" << warning << ")\n";

    if (dump) {
        // In iteration 3 a dumpPrefix of "run-" gives "run-change-iter03", or "run-value-iter03"
        // as soon as the value statistics are in use.
        dump->prefix = (boost::format(useValueStatistics ? "%svalue-iter%02d" : "%schange-iter%02d") % dumpPrefix
                        % data.iteration)
                           .str();
        writeOutlierDumps(*dump, outliers);
        writeClusterStatistics(*dump, info.changeStatistics, "change-statistics");
        writeClusterStatistics(*dump, info.valueStatistics, "value-statistics");
    }
    if (progress != nullptr)
        progress->setProgress(0.72);
    // Detection time is taken before the watch restarts, so the last elapsed() covers the
    // treatment alone and the sum passed to addRun covers both.
    const double detectionTime = watch.elapsed();
    watch.reset();

    // In iteration 0 outliers found by change tests alone are dumped but not treated.
    if (data.iteration != 0 || useValueStatistics) {
        std::cout << "Found " << outliers.size() << " outliers\n";
        if (progress != nullptr) {
            if (outliers.empty())
                progress->setActionText(std::wstring(L"No outliers detected"));
            else
                progress->setActionText(boost::wformat(L"Treat %d outliers") % outliers.size());
        }
        if (action == 0) {
            // The same list serves as source and target, so each outlier gets back the values
            // stored at its own position.
            copyParameterPixels<T>(*this->buffer, outliers, data, outliers);
        } else if (action == 1) {
            StepProgress handling(progress, 0.73, 0.99);
            // All matches are settled before the first pixel is overwritten, so distances never
            // depend on replacements already made.
            const auto matches = findClosestMatches(outliers, data, clusterProvider, info, handling);
            copyParameterPixels<T>(data, matches, data, outliers);
        } else {
            throw std::runtime_error("Unknown outlier handling strategy!");
        }
    }
    if (progress != nullptr)
        progress->setProgress(1.0);
    this->stats.reset();
    this->stats.addRun(detectionTime + watch.elapsed(), detectionTime, 0.0, 0, 1);
}

// Returns for each outlier, in the same order, the pixel of its cluster with the smallest
// parameter distance. An outlier without any usable candidate gets its own position back.
template <class T>
std::vector<typename ParameterSpaceHandleOutliersStep<T>::SpatialIndex>
ParameterSpaceHandleOutliersStep<T>::findClosestMatches(const std::vector<SpatialIndex>& outliers,
                                                        const FittingData& data,
                                                        const boost::shared_ptr<SampleIndexProvider<T>>& clusters,
                                                        const ClusterInfo& info, StepProgress& progress)
{
    using D = ParameterSpaceDatum<T>;
    struct MatchRecord
    {
        SpatialIndex position;
        D datum;
        SpatialIndex match;
        D matchDatum;
        bool found = false;
        float distance = std::numeric_limits<float>::max();
        std::int32_t cluster = -1;
    };
    progress.setProgress(0.0);
    std::vector<MatchRecord> records;
    records.reserve(outliers.size());
    // Maps a cluster to the indices of its records, as one cluster may hold several outliers; each
    // cluster's pixels then need to be fetched only once.
    std::multimap<int, std::size_t> byCluster;
    for (const SpatialIndex& px : outliers) {
        MatchRecord r;
        r.position = px;
        r.datum = makeParameterSpaceDatum<T>(data, px);
        // Starting with the pixel itself makes the later copy harmless when no match is found: the
        // pixel is copied onto itself.
        r.match = px;
        r.cluster = clusterIndexAt(info, px);
        byCluster.emplace(r.cluster, records.size());
        records.push_back(r);
    }
    // Only the normal angle and, at half weight, the anisotropy rotation are weighted; all other
    // elements keep their initial 0.
    D weights;
    weights.fields[D::NORMAL_CHANGE] = 1.0f;
    weights.fields[D::ANISOTROPY_ROTATION] = 0.5f;
    const D offsets;

    const std::uint64_t total = clusters->size();
    // The same provider was already handed to computeClusterInfo, so the walk has to be started
    // afresh.
    clusters->reset();
    std::uint64_t k = 0;
    std::uint64_t item = 0;
    std::vector<SpatialIndex> candidates;
    while (clusters->nextWorkItem(item)) {
        // The work item number serves as the cluster index, the same numbering that clusterIndexAt
        // returns.
        const auto range = byCluster.equal_range(static_cast<int>(item));
        if (range.first == range.second)
            continue;
        clusters->getSpatialIndices(item, candidates);
        // Row order, so (5, 0) comes before (0, 1), independent of the order in which the provider
        // lists its pixels.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        // Outliers of this cluster are no candidates. Otherwise each would find itself at distance
        // 0, or take over the values of another outlier.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const SpatialIndex& p) {
                                            for (auto it = range.first; it != range.second; ++it)
                                                if (records[it->second].position.x == p.x
                                                    && records[it->second].position.y == p.y)
                                                    return true;
                                            return false;
                                        }),
                         candidates.end());
        std::atomic<std::uint64_t> skipped{0};
        KELMIRO::utils::ParallelRegionErrors errors("Outlier Handling");
        const auto n = static_cast<std::int64_t>(candidates.size());
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; ++i) {
            errors.run([&] {
                // A candidate that throws is counted and dropped, while the others still compete.
                try {
                    const SpatialIndex& candidate = candidates[static_cast<std::size_t>(i)];
                    const D d = makeParameterSpaceDatum<T>(data, candidate);
                    for (auto it = range.first; it != range.second; ++it) {
                        MatchRecord& r = records[it->second];
                        // The distance is computed outside the critical section, so threads wait
                        // for each other only while updating a record. The datum of the record
                        // does not change during the loop.
                        const float dist = parameterDistance(r.datum, d, weights, offsets);
#pragma omp critical(ParameterSpaceClosestMatch)
                        {
                            // Equal distances go to the first candidate in row
                            // order, whichever thread gets here first.
                            const bool earlier = candidate.y != r.match.y ? candidate.y < r.match.y
                                                                          : candidate.x < r.match.x;
                            // If (4, 2) and (1, 3) both lie at distance 0.25, (4, 2) wins. Testing
                            // found keeps the outlier's own position, the initial match, out of
                            // the tie-break. A NaN distance fails both conditions and is never
                            // taken.
                            if (dist < r.distance || (r.found && dist == r.distance && earlier)) {
                                r.distance = dist;
                                r.match = candidate;
                                r.matchDatum = d;
                                r.found = true;
                            }
                        }
                    }
                } catch (const std::exception&) {
                    skipped.fetch_add(1);
                }
            });
        }
        errors.throwIfFailed();
        if (skipped.load() != 0)
            std::cout << "WARNING: Exception(s) caucht in outlier-handling. (" << skipped.load() << ")\n";
        progress.setProgress(total > 1 ? static_cast<double>(k) / static_cast<double>(total - 1) : 0.0);
        ++k;
    }
    std::vector<SpatialIndex> result;
    result.reserve(records.size());
    for (const MatchRecord& r : records)
        result.push_back(r.match);
    return result;
}

// Copies pixel sourcePixels[i] to targetPixels[i] in each texture present on both sides. Source
// and target may be the same data; pairs are then written one after another, so a source pixel
// must not be the target of an earlier pair. findClosestMatches sees to this by leaving the
// outliers of a cluster out of its candidates.
template <class T>
void copyParameterPixels(const typename FittingStep<T>::FittingData& source,
                         const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& sourcePixels,
                         typename FittingStep<T>::FittingData& target,
                         const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& targetPixels)
{
    if (sourcePixels.size() != targetPixels.size())
        throw std::runtime_error("Mismatch in source and target pixel count!");
    constexpr int copiedChannels = 9212;
    // The loop relies on both calls listing the same kind of texture at the same index.
    const auto from = source.textures(copiedChannels);
    const auto to = target.textures(copiedChannels);
    for (std::size_t t = 0; t < from.size() && t < to.size(); ++t) {
        // A texture missing or empty on either side is passed over, and the target keeps what it
        // has.
        if (!from[t] || !to[t] || from[t]->isEmpty() || to[t]->isEmpty())
            continue;
        const std::uint64_t channels = from[t]->channels();
        // Checked texture by texture, so textures handled earlier are already changed when this
        // throws.
        if (channels != to[t]->channels())
            throw std::runtime_error("Mismatch in texture channel count!");
        for (std::size_t i = 0; i < sourcePixels.size(); ++i) {
            const auto& s = sourcePixels[i];
            const auto& d = targetPixels[i];
            // Checked for each texture, since every texture brings its own width and height.
            if (s.x >= from[t]->width() || s.y >= from[t]->height() || d.x >= to[t]->width() || d.y >= to[t]->height())
                throw std::runtime_error("Mismatch cluster map size and pixel coordinates!");
            for (std::uint64_t c = 0; c < channels; ++c)
                (*to[t])(d.x, d.y, 0, c) = (*from[t])(s.x, s.y, 0, c);
        }
    }
}

// The template bodies above live in this source file, so other files can link only against the
// float versions instantiated here.
template class ParameterSpaceStep<float>;
template class ParameterSpaceStoreStep<float>;
template class ParameterSpaceHandleOutliersStep<float>;
template void copyParameterPixels<float>(const FittingStep<float>::FittingData&,
                                         const std::vector<SampleIndexProvider<float>::SpatialIndex>&,
                                         FittingStep<float>::FittingData&,
                                         const std::vector<SampleIndexProvider<float>::SpatialIndex>&);

} // namespace KELMIRO::fitting::svbrdffitting
