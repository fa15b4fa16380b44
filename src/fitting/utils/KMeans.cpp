#include "fitting/utils/KMeans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "fitting/utils/RandomNumbers.h"
#include "utils/ParallelRegionErrors.h"

namespace KELMIRO::utils {

namespace {

constexpr std::size_t maxSamples = 10000;

struct Image
{
    const float* data;
    std::size_t width, height, dim, rowStride, pixelStride, channelStride;
    const float* mask;

    const float* pixel(std::size_t x, std::size_t y) const { return data + y * rowStride + x * pixelStride; }
    bool valid(std::size_t x, std::size_t y) const { return !mask || static_cast<double>(mask[y * width + x]) > 1e-5; }
};

float centreDistance(const float* a, const float* b, std::size_t dim)
{
    float sum = 0.0f;
    for (std::size_t c = 0; c < dim; ++c)
        sum += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(sum);
}

// Up to 1000 draws for a valid pixel; the last draw is taken when none is.
std::pair<std::size_t, std::size_t> drawValid(const Image& image, std::mt19937& engine)
{
    std::size_t x = 0, y = 0;
    for (int i = 0; i < 1000; ++i) {
        x = static_cast<std::size_t>(fitting::utils::uniformIndex(engine, image.width));
        y = static_cast<std::size_t>(fitting::utils::uniformIndex(engine, image.height));
        if (image.valid(x, y))
            break;
    }
    return {x, y};
}

void copyPixel(const Image& image, std::size_t x, std::size_t y, float* centre)
{
    const float* p = image.pixel(x, y);
    for (std::size_t c = 0; c < image.dim; ++c)
        centre[c] = p[c * image.channelStride];
}

constexpr std::size_t block = 16;

#if defined(__GNUC__) && defined(__x86_64__)
#define CENTRE_DISTANCES_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CENTRE_DISTANCES_CLONES
#endif

// squares[j] = the sum over c = 0 .. dim-1, in order, of (p_c - centre_jc)²
// for the k centres, and likewise for q into squares[paddedK + j]. A block
// of centres is handled side by side in registers, for two pixels at once so
// that the two independent sums hide each other's latency; each lane sums
// alone, so the values are those of a centre-by-centre loop. transposed
// holds the centres channel-major, rows padded to a multiple of the block.
// Wider registers where the processor has them; no fused multiply-add,
// which would round differently.
CENTRE_DISTANCES_CLONES void centreDistances(const float* p, const float* q, std::size_t channelStride, std::size_t dim,
                                             const float* transposed, std::size_t paddedK, float* squares)
{
    using Lanes = float __attribute__((vector_size(32)));
    static_assert(block == 2 * sizeof(Lanes) / sizeof(float));
    for (std::size_t j0 = 0; j0 < paddedK; j0 += block) {
        Lanes pLow = {}, pHigh = {}, qLow = {}, qHigh = {};
        for (std::size_t c = 0; c < dim; ++c) {
            const float u = p[c * channelStride];
            const float v = q[c * channelStride];
            const float* centre = transposed + c * paddedK + j0;
            Lanes low, high;
            std::memcpy(&low, centre, sizeof(Lanes));
            std::memcpy(&high, centre + block / 2, sizeof(Lanes));
            const Lanes a = u - low, b = u - high, e = v - low, f = v - high;
            pLow += a * a;
            pHigh += b * b;
            qLow += e * e;
            qHigh += f * f;
        }
        std::memcpy(squares + j0, &pLow, sizeof(Lanes));
        std::memcpy(squares + j0 + block / 2, &pHigh, sizeof(Lanes));
        std::memcpy(squares + paddedK + j0, &qLow, sizeof(Lanes));
        std::memcpy(squares + paddedK + j0 + block / 2, &qHigh, sizeof(Lanes));
    }
}

// The centres transposed for centreDistances.
struct NearestCentre
{
    const Image& image;
    std::size_t numClusters;
    std::size_t paddedK;
    std::vector<float> transposed;

    NearestCentre(const Image& image, const float* centres, std::size_t numClusters)
        : image(image)
        , numClusters(numClusters)
        , paddedK((numClusters + block - 1) / block * block)
        , transposed(image.dim * paddedK, 0.0f)
    {
        for (std::size_t k = 0; k < numClusters; ++k)
            for (std::size_t c = 0; c < image.dim; ++c)
                transposed[c * paddedK + k] = centres[k * image.dim + c];
    }

    using Nearest = std::pair<int, float>;

    // For pixels p and q (q may be p), the first centre with the smallest
    // distance; squares is the caller's scratch space, sized on first use.
    std::pair<Nearest, Nearest> operator()(const float* p, const float* q, std::vector<float>& squares) const
    {
        if (numClusters == 0)
            return {{0, std::numeric_limits<float>::max()}, {0, std::numeric_limits<float>::max()}};
        squares.resize(2 * paddedK);
        centreDistances(p, q, image.channelStride, image.dim, transposed.data(), paddedK, squares.data());
        return {first(squares.data()), first(squares.data() + paddedK)};
    }

    // The first centre with the smallest distance sqrt(squares[j]). The
    // smallest sum of squares gives the smallest distance; an earlier centre
    // whose sum is larger by a few units in the last place may round to the
    // same distance, and then it is the first.
    Nearest first(const float* squares) const
    {
        std::size_t best = 0;
        float smallest = squares[0];
        // Written without branches: which centre is nearest is unpredictable.
        for (std::size_t j = 1; j < numClusters; ++j) {
            const bool closer = squares[j] < smallest;
            best = closer ? j : best;
            smallest = closer ? squares[j] : smallest;
        }
        const float distance = std::sqrt(smallest);
        // Equal roots need sums within about 2.4e-7 of each other relatively;
        // the slack only skips square roots that cannot match.
        const float slack = std::max(smallest * 1e-6f, std::numeric_limits<float>::min());
        for (std::size_t j = 0; j < best; ++j)
            if (squares[j] - smallest <= slack && std::sqrt(squares[j]) == distance)
                return {static_cast<int>(j), distance};
        return {static_cast<int>(best), distance};
    }
};

// Greedy k-means++ seeding over the samples: the first centre is a
// uniformly drawn sample; for every further one, 2 + ln K candidates are
// drawn with probability proportional to their squared distance to the
// nearest centre so far, and the one that lowers the sum of those distances
// most is taken. Random pixels as seeds often put two seeds into one
// cluster and none into another, and the iterations then keep two clusters
// the data separates clearly merged; a single draw per centre still does so
// now and then when many clusters are seeded already. The draws come from
// the caller's engine as 32-bit outputs, so a seeded run repeats with every
// standard library.
void seedCentres(const Image& image, const std::vector<std::pair<std::size_t, std::size_t>>& samples,
                 float* centres, std::size_t numClusters, std::mt19937& engine)
{
    const std::size_t dim = image.dim;
    if (samples.empty()) {
        for (std::size_t k = 0; k < numClusters; ++k) {
            const auto [x, y] = drawValid(image, engine);
            copyPixel(image, x, y, centres + k * dim);
        }
        return;
    }
    // The samples' values side by side, so that the distance loops read
    // memory in order.
    std::vector<float> values(samples.size() * dim);
    for (std::size_t i = 0; i < samples.size(); ++i)
        copyPixel(image, samples[i].first, samples[i].second, values.data() + i * dim);
    const auto squaredDistance = [&](std::size_t i, std::size_t j) {
        const float* p = values.data() + i * dim;
        const float* q = values.data() + j * dim;
        float sum = 0.0f;
        for (std::size_t c = 0; c < dim; ++c)
            sum += (p[c] - q[c]) * (p[c] - q[c]);
        return static_cast<double>(sum);
    };
    const std::size_t count = samples.size();
    const auto signedCount = static_cast<std::int64_t>(count);
    const bool team = count * dim > (std::size_t{1} << 22);
    // The greedy choice matters where a few clusters hold many samples each;
    // a tessellation into hundreds of centres (mean shift) takes one draw
    // per centre, which costs one assignment pass instead of eight.
    const std::size_t candidates
        = numClusters <= 100 ? 2 + static_cast<std::size_t>(std::log(static_cast<double>(numClusters))) : 1;
    std::vector<double> nearest(count, std::numeric_limits<double>::max());
    std::vector<double> trial(count);
    std::vector<double> best(count);
    // The nearest distances with sample j as a further centre; each sample
    // on its own, summed afterwards in sample order.
    const auto withCentre = [&](std::size_t j, std::vector<double>& out) {
#pragma omp parallel for schedule(static) if (team)
        for (std::int64_t i = 0; i < signedCount; ++i) {
            const auto n = static_cast<std::size_t>(i);
            out[n] = std::min(nearest[n], squaredDistance(n, j));
        }
        double total = 0.0;
        for (const double d : out)
            total += d;
        return total;
    };
    // A sample drawn by its share of the total; rounding may leave the
    // target at the very end of the sum.
    const auto drawWeighted = [&](double total) {
        const double target = static_cast<double>(engine()) / 4294967296.0 * total;
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += nearest[i];
            if (nearest[i] > 0.0 && sum > target)
                return i;
        }
        for (std::size_t i = count; i-- > 0;)
            if (nearest[i] > 0.0)
                return i;
        return std::size_t{0};
    };

    std::size_t chosen = static_cast<std::size_t>(fitting::utils::uniformIndex(engine, count));
    double total = withCentre(chosen, nearest);
    copyPixel(image, samples[chosen].first, samples[chosen].second, centres);
    for (std::size_t k = 1; k < numClusters; ++k) {
        if (!(total > 0.0)) {
            // Every sample sits on a centre: any sample will do.
            chosen = static_cast<std::size_t>(fitting::utils::uniformIndex(engine, count));
        } else {
            double bestTotal = std::numeric_limits<double>::max();
            for (std::size_t t = 0; t < candidates; ++t) {
                const std::size_t candidate = drawWeighted(total);
                const double candidateTotal = withCentre(candidate, trial);
                if (candidateTotal < bestTotal) {
                    bestTotal = candidateTotal;
                    chosen = candidate;
                    best.swap(trial);
                }
            }
            nearest.swap(best);
            total = bestTotal;
        }
        copyPixel(image, samples[chosen].first, samples[chosen].second, centres + k * dim);
    }
}

} // namespace

double cluster(const float* data, std::size_t width, std::size_t height, std::size_t dim, std::size_t rowStride,
               std::size_t pixelStride, std::size_t channelStride, int* labels, std::size_t labelRowStride,
               std::size_t labelPixelStride, float* centres, std::size_t numClusters, std::size_t& iterations,
               std::size_t reseedPeriod, std::mt19937& engine, const float* mask)
{
    const Image image{data, width, height, dim, rowStride, pixelStride, channelStride, mask};
    const auto label
        = [&](std::size_t x, std::size_t y) -> int& { return labels[y * labelRowStride + x * labelPixelStride]; };

    // Per call: concurrent runs must not share the sample positions.
    std::vector<std::pair<std::size_t, std::size_t>> samples;
    const bool drawn = width * height > maxSamples;
    if (drawn) {
        samples.resize(maxSamples);
        for (auto& s : samples)
            s = drawValid(image, engine);
    } else {
        samples.reserve(width * height);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                if (image.valid(x, y))
                    samples.emplace_back(x, y);
    }
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    seedCentres(image, samples, centres, numClusters, engine);

    // An assignment pass runs on a team only when it holds a few
    // milliseconds of distance work: below that, waking the team and waiting
    // for its slowest thread costs more than it saves, the more so on a
    // loaded machine where waiting threads hold cores that others need.
    const auto worthATeam = [&](std::size_t pixels) { return pixels * numClusters * dim > (std::size_t{1} << 24); };

    std::vector<std::size_t> counts(numClusters);
    std::vector<double> errors(numClusters);
    std::vector<float> previous(numClusters * dim);
    // Distance of each sample to its centre, summed afterwards in sample
    // order so that the error does not depend on the thread count.
    std::vector<float> sampleDistances(samples.size());
    // Labels are written after the region: a pixel drawn twice is one label.
    std::vector<int> sampleLabels(samples.size());

    const auto assignSamples = [&] {
        std::fill(counts.begin(), counts.end(), 0);
        std::fill(errors.begin(), errors.end(), 0.0);
        ParallelRegionErrors regionErrors("Assign Clusters");
        const NearestCentre nearest(image, centres, numClusters);
#pragma omp parallel if (worthATeam(samples.size()))
        {
            std::vector<float> distances;
            // Samples in pairs: sample 2i and, when there is one, 2i + 1.
#pragma omp for schedule(static)
            for (std::int64_t pair = 0; pair < (sampleCount + 1) / 2; ++pair)
                regionErrors.run([&] {
                    const auto i = static_cast<std::size_t>(2 * pair);
                    const bool both = i + 1 < samples.size();
                    const float* p = image.pixel(samples[i].first, samples[i].second);
                    const float* q = both ? image.pixel(samples[i + 1].first, samples[i + 1].second) : p;
                    const auto [a, b] = nearest(p, q, distances);
                    std::tie(sampleLabels[i], sampleDistances[i]) = a;
                    if (both)
                        std::tie(sampleLabels[i + 1], sampleDistances[i + 1]) = b;
                });
        }
        regionErrors.throwIfFailed();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            label(samples[i].first, samples[i].second) = sampleLabels[i];
            const auto k = static_cast<std::size_t>(sampleLabels[i]);
            ++counts[k];
            errors[k] += static_cast<double>(sampleDistances[i]);
        }
    };

    // Clusters re-seeded in the current iteration.
    std::vector<char> reseeded(numClusters);
    std::size_t counter = 0;
    while (counter < iterations) {
        assignSamples();

        std::copy(centres, centres + numClusters * dim, previous.begin());
        std::fill(centres, centres + numClusters * dim, 0.0f);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto [x, y] = samples[i];
            const int k = sampleLabels[i];
            const float* p = image.pixel(x, y);
            float* centre = centres + static_cast<std::size_t>(k) * dim;
            for (std::size_t c = 0; c < dim; ++c)
                centre[c] += p[c * channelStride];
        }
        for (std::size_t k = 0; k < numClusters; ++k) {
            float* centre = centres + k * dim;
            reseeded[k] = counts[k] == 0;
            if (counts[k] > 0) {
                const float scale = 1.0f / static_cast<float>(counts[k]);
                for (std::size_t c = 0; c < dim; ++c)
                    centre[c] *= scale;
            } else {
                const auto [x, y] = drawValid(image, engine);
                copyPixel(image, x, y, centre);
            }
        }

        if (counter > 0) {
            // A cluster re-seeded onto the centre of a cluster with samples
            // can win none of them but by a tie: with fewer distinct values
            // than clusters that happens in every iteration, and counting its
            // jump as movement would run every try to the iteration limit.
            // Values that differ by rounding alone count as one.
            const auto onOccupiedCentre = [&](std::size_t k) {
                for (std::size_t j = 0; j < numClusters; ++j) {
                    if (j == k || counts[j] == 0)
                        continue;
                    float size = 0.0f;
                    for (std::size_t c = 0; c < dim; ++c)
                        size += centres[j * dim + c] * centres[j * dim + c];
                    const float near = 1e-5f * std::max(1.0f, std::sqrt(size));
                    if (centreDistance(centres + k * dim, centres + j * dim, dim) < near)
                        return true;
                }
                return false;
            };
            float shift = 0.0f;
            for (std::size_t k = 0; k < numClusters; ++k)
                if (!reseeded[k] || !onOccupiedCentre(k))
                    shift = std::max(shift, centreDistance(centres + k * dim, previous.data() + k * dim, dim));
            if (shift < 1e-6f)
                break;
        }
        ++counter;

        if (counter % reseedPeriod == 0) {
            std::size_t worst = 0, best = 0;
            double worstError = 0.0, bestError = std::numeric_limits<double>::max();
            for (std::size_t k = 0; k < numClusters; ++k) {
                if (counts[k] == 0)
                    continue;
                if (errors[k] > worstError) {
                    worstError = errors[k];
                    worst = k;
                }
                if (errors[k] < bestError) {
                    bestError = errors[k];
                    best = k;
                }
            }
            if (worst != best) {
                bool found = false;
                for (std::size_t y = 0; y < height && !found; ++y)
                    for (std::size_t x = 0; x < width; ++x)
                        if (label(x, y) == static_cast<int>(worst)) {
                            copyPixel(image, x, y, centres + best * dim);
                            found = true;
                        }
            }
        }
    }
    iterations = counter;

    if (drawn) {
        std::fill(counts.begin(), counts.end(), 0);
        std::fill(errors.begin(), errors.end(), 0.0);
        std::vector<float> pixelDistances(width * height, 0.0f);
        ParallelRegionErrors regionErrors("Assign Clusters");
        const NearestCentre nearest(image, centres, numClusters);
        const auto rows = static_cast<std::int64_t>(height);
#pragma omp parallel if (worthATeam(width * height))
        {
            std::vector<float> distances;
#pragma omp for schedule(static)
            for (std::int64_t row = 0; row < rows; ++row)
                regionErrors.run([&] {
                    const auto y = static_cast<std::size_t>(row);
                    // Valid pixels in pairs; an odd one out is paired with itself.
                    std::size_t pending = width;
                    const auto store = [&](std::size_t x, const NearestCentre::Nearest& n) {
                        label(x, y) = n.first;
                        pixelDistances[y * width + x] = n.second;
                    };
                    for (std::size_t x = 0; x < width; ++x) {
                        if (!image.valid(x, y))
                            continue;
                        if (pending == width) {
                            pending = x;
                            continue;
                        }
                        const auto [a, b] = nearest(image.pixel(pending, y), image.pixel(x, y), distances);
                        store(pending, a);
                        store(x, b);
                        pending = width;
                    }
                    if (pending != width) {
                        const float* p = image.pixel(pending, y);
                        store(pending, nearest(p, p, distances).first);
                    }
                });
        }
        regionErrors.throwIfFailed();
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                if (image.valid(x, y)) {
                    const auto k = static_cast<std::size_t>(label(x, y));
                    ++counts[k];
                    errors[k] += static_cast<double>(pixelDistances[y * width + x]);
                }
    }

    if (mask)
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                if (!image.valid(x, y))
                    label(x, y) = -1;

    double total = 0.0;
    for (const double e : errors)
        total += e;
    return total;
}

} // namespace KELMIRO::utils
