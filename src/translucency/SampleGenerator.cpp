/*
 * Produces the sample values for path tracing, one stream per thread. init builds the streams and
 * digit permutations and has to run before beginPath, which draws the next index from a shared
 * atomic counter and points the calling thread's stream at it. The stream then computes each value
 * from sample index and dimension alone, as long as the dimension has a prime, and otherwise draws
 * from its own engine. Streams read the permutations through a pointer to their generator, so init
 * and reset must not run while paths are being traced.
 */
#include "translucency/SampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {

namespace {

// Trial division by the primes already found, up to the square root of the candidate. The table
// fills in ascending order, so every divisor needed is already there: 25 is rejected by 5, the
// last one tried since 5 * 5 <= 25.
constexpr std::array<std::uint32_t, HaltonSampleGenerator::primeCount> makeHaltonPrimes()
{
    std::array<std::uint32_t, HaltonSampleGenerator::primeCount> table{};
    int found = 0;
    for (std::uint32_t candidate = 2; found < HaltonSampleGenerator::primeCount; ++candidate) {
        bool prime = true;
        for (int i = 0; i < found && table[i] * table[i] <= candidate; ++i) {
            if (candidate % table[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime) {
            table[found++] = candidate;
        }
    }
    return table;
}

// The largest double below 1: a sample must never reach the end of [0, 1).
const double largestBelowOne = std::nextafter(1.0, 0.0);

} // namespace

const std::array<std::uint32_t, HaltonSampleGenerator::primeCount> HaltonSampleGenerator::primes = makeHaltonPrimes();

// The seed sum is formed in 64 bits so that a large seed plus the thread index cannot overflow
// int; the cast then wraps it to 32 bits.
HaltonPathSampleGen::HaltonPathSampleGen(const HaltonSampleGenerator& owner, int threadIndex, int dimensionsPerVertex,
                                         int numVertices, int seed)
    : threadIndex(threadIndex)
    , dimensionsPerVertex(dimensionsPerVertex)
    , numHaltonDimensions(HaltonSampleGenerator::haltonDimensionCount(dimensionsPerVertex, numVertices))
    , owner(&owner)
    , engine(static_cast<std::uint32_t>(static_cast<std::int64_t>(seed) + threadIndex))
{
}

// Mirrors the base-b digits of the sample index behind the point, lowest digit first. Unscrambled
// in base 2, index 6 has the digits 0, 1, 1 and gives 0 / 2 + 1 / 4 + 1 / 8 = 0.375.
double HaltonPathSampleGen::value(int dimension)
{
    if (dimension >= numHaltonDimensions) {
        return std::min(uniform(engine), largestBelowOne);
    }
    const std::uint64_t base = HaltonSampleGenerator::primes[dimension];
    const double f = 1.0 / static_cast<double>(base);
    double power = f;
    double sum = 0.0;
    std::uint64_t n = sampleIndex;
    if (owner->isScrambled()) {
        const std::uint16_t* permutation = owner->permutation(dimension);
        while (n > 0) {
            sum += permutation[n % base] * power;
            power *= f;
            n /= base;
        }
        // The infinite tail of zero digits, each mapped to P[0].
        sum += permutation[0] * power / (1.0 - f);
    } else {
        while (n > 0) {
            sum += static_cast<double>(n % base) * power;
            power *= f;
            n /= base;
        }
    }
    // The bound matters for scrambled samples: at index 0 in base 2 with P[0] = 1, the tail alone
    // is 1 * 0.5 / 0.5 = 1.
    return std::min(sum, largestBelowOne);
}

void HaltonPathSampleGen::nextValues(int count, double* out)
{
    for (int i = 0; i < count; ++i) {
        out[i] = value(dimensionBase + dimensionCounter + i);
    }
    // A negative count must not move the counter back to dimensions already used.
    if (count > 0) {
        dimensionCounter += count;
    }
}

// Advances by a whole block however many values were drawn. A vertex that draws more than
// dimensionsPerVertex values shares the surplus dimensions with the next vertex.
int HaltonPathSampleGen::nextVertex()
{
    dimensionBase += dimensionsPerVertex;
    dimensionCounter = 0;
    return dimensionsPerVertex;
}

// The engine is not reseeded, so values past the Halton dimensions depend on what the thread drew
// before.
void HaltonPathSampleGen::setSampleIndex(std::uint64_t index)
{
    sampleIndex = index;
    dimensionCounter = 0;
    dimensionBase = 0;
}

HaltonSampleGenerator::HaltonSampleGenerator(bool scrambled)
    : scrambled(scrambled)
    , permutationEngine(5489u)
{
}

HaltonSampleGenerator::~HaltonSampleGenerator() = default;

int HaltonSampleGenerator::haltonDimensionCount(int dimensionsPerVertex, int numVertices)
{
    if (dimensionsPerVertex <= 0) {
        return 0;
    }
    // Only whole vertices get Halton dimensions: with 10 per vertex, at most 1229 / 10 = 122
    // vertices or 1220 dimensions. Above 1229 per vertex the result is 0 and every value comes
    // from the engine.
    return dimensionsPerVertex * std::clamp(numVertices, 0, primeCount / dimensionsPerVertex);
}

void HaltonSampleGenerator::init(int dimensionsPerVertex, int numVertices, std::size_t numThreads, int seed)
{
    if (dimensionsPerVertex < 1) {
        throw std::invalid_argument("A path vertex needs at least one sample dimension");
    }
    // Every slot is refilled below, so references from earlier beginPath calls become invalid.
    pathGenerators.resize(numThreads);
    for (std::size_t i = 0; i < numThreads; ++i) {
        pathGenerators[i] = createPathGenerator(static_cast<int>(i), dimensionsPerVertex, numVertices, seed);
    }
    nextSampleIndex.store(0);
    buildPermutations(dimensionsPerVertex, numVertices);
}

PathSampleGenerator& HaltonSampleGenerator::beginPath(int threadIndex)
{
    if (threadIndex < 0 || static_cast<std::size_t>(threadIndex) >= pathGenerators.size()) {
        throw std::out_of_range("Sample generator has no stream for thread " + std::to_string(threadIndex) + " of "
                                + std::to_string(pathGenerators.size()));
    }
    // Each call gets a different index, but which thread receives which one depends on scheduling.
    const std::uint64_t index = nextSampleIndex.fetch_add(1);
    HaltonPathSampleGen& path = *pathGenerators[static_cast<std::size_t>(threadIndex)];
    path.setSampleIndex(index);
    return path;
}

// With no streams left, beginPath throws until the next init, which also restarts the sample
// index.
void HaltonSampleGenerator::reset()
{
    pathGenerators.clear();
    clearPermutations();
}

void HaltonSampleGenerator::buildPermutations(int dimensionsPerVertex, int numVertices)
{
    if (!scrambled) {
        clearPermutations();
        return;
    }
    const int dimensions = haltonDimensionCount(dimensionsPerVertex, numVertices);
    offsets.resize(static_cast<std::size_t>(dimensions));
    std::uint64_t total = 0;
    // Blocks lie back to back: for the primes 2, 3, 5 the offsets are 0, 2, 5 and the total is 10.
    for (int i = 0; i < dimensions; ++i) {
        offsets[i] = total;
        total += primes[i];
    }
    permutations.resize(total);
    for (int i = 0; i < dimensions; ++i) {
        std::uint16_t* block = permutations.data() + offsets[i];
        std::iota(block, block + primes[i], std::uint16_t{0});
        std::shuffle(block, block + primes[i], permutationEngine);
    }
}

void HaltonSampleGenerator::clearPermutations()
{
    permutations.clear();
    offsets.clear();
}

// The stream keeps a pointer to this generator and must not outlive it.
std::unique_ptr<HaltonPathSampleGen>
HaltonSampleGenerator::createPathGenerator(int threadIndex, int dimensionsPerVertex, int numVertices, int seed) const
{
    return std::make_unique<HaltonPathSampleGen>(*this, threadIndex, dimensionsPerVertex, numVertices, seed);
}

} // namespace KELMIRO::translucency
