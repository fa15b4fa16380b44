#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace KELMIRO::translucency {

// The random numbers of one path, drawn by one thread: each path vertex
// takes its values from a fixed block of dimensions.
class PathSampleGenerator
{
public:
    virtual ~PathSampleGenerator() = default;

    // `count` values in [0, 1) into `out` (nothing for count <= 0); the next
    // call continues with the following dimensions.
    virtual void nextValues(int count, double* out) = 0;
    // Moves to the next vertex's block; returns the dimensions per vertex.
    virtual int nextVertex() = 0;
    // Starts the path of that sample at its first dimension.
    virtual void setSampleIndex(std::uint64_t index) = 0;
};

// Hands every rendering thread its own path stream.
class SampleGenerator
{
public:
    virtual ~SampleGenerator() = default;

    virtual void init(int dimensionsPerVertex, int numVertices, std::size_t numThreads, int seed) = 0;
    // The thread's stream, set to the next sample index. Safe from all
    // threads at once, one call per thread at a time.
    virtual PathSampleGenerator& beginPath(int threadIndex) = 0;
    virtual void reset() = 0;
};

class HaltonSampleGenerator;

// The stream of one thread: dimension d of sample n is the (scrambled)
// radical inverse of n in the base of prime d; dimensions past the table of
// primes fall back to a Mersenne Twister seeded per thread. Aligned to a
// cache line: the threads' streams are written on every value, and streams
// sharing a line would slow each other down.
class alignas(64) HaltonPathSampleGen : public PathSampleGenerator
{
public:
    HaltonPathSampleGen(const HaltonSampleGenerator& owner, int threadIndex, int dimensionsPerVertex, int numVertices,
                        int seed);

    void nextValues(int count, double* out) override;
    int nextVertex() override;
    void setSampleIndex(std::uint64_t index) override;

    int haltonDimensions() const noexcept { return numHaltonDimensions; }

private:
    double value(int dimension);

    int threadIndex;
    std::uint64_t sampleIndex = 0;
    int dimensionCounter = 0;
    int dimensionBase = 0;
    int dimensionsPerVertex;
    int numHaltonDimensions;
    const HaltonSampleGenerator* owner;
    std::mt19937 engine;
    std::uniform_real_distribution<double> uniform{0.0, 1.0};
};

// Randomised Halton sequences for the Monte-Carlo engines: the first
// vertices of all paths of a render are stratified across the samples.
// Every init restarts the sample index and draws new digit permutations from
// one Mersenne Twister seeded once (5489) at construction.
class HaltonSampleGenerator : public SampleGenerator
{
public:
    static constexpr int primeCount = 1229; // all primes below 10000
    static const std::array<std::uint32_t, primeCount> primes;

    explicit HaltonSampleGenerator(bool scrambled);
    ~HaltonSampleGenerator() override;

    HaltonSampleGenerator(const HaltonSampleGenerator&) = delete;
    HaltonSampleGenerator& operator=(const HaltonSampleGenerator&) = delete;

    // dimensionsPerVertex must be at least 1 (std::invalid_argument).
    void init(int dimensionsPerVertex, int numVertices, std::size_t numThreads, int seed) override;
    // Throws std::out_of_range for a thread without stream (at or above the
    // thread count of the last init).
    PathSampleGenerator& beginPath(int threadIndex) override;
    void reset() override;
    void buildPermutations(int dimensionsPerVertex, int numVertices);
    void clearPermutations();
    std::unique_ptr<HaltonPathSampleGen> createPathGenerator(int threadIndex, int dimensionsPerVertex, int numVertices,
                                                             int seed) const;

    bool isScrambled() const noexcept { return scrambled; }
    std::size_t threadCount() const noexcept { return pathGenerators.size(); }
    // The digit permutation of a Halton dimension (empty when unscrambled).
    const std::uint16_t* permutation(int dimension) const { return permutations.data() + offsets[dimension]; }
    std::size_t permutedDimensions() const noexcept { return offsets.size(); }

    // dimensionsPerVertex × min(numVertices, 1229 / dimensionsPerVertex).
    static int haltonDimensionCount(int dimensionsPerVertex, int numVertices);

private:
    std::vector<std::unique_ptr<HaltonPathSampleGen>> pathGenerators;
    // Alone on its cache line: every path's fetch-and-add would otherwise
    // evict the flag and table pointers that every value reads.
    alignas(64) std::atomic<std::uint64_t> nextSampleIndex{0};
    alignas(64) bool scrambled;
    std::mt19937 permutationEngine;
    std::vector<std::uint16_t> permutations;
    std::vector<std::uint64_t> offsets;
};

} // namespace KELMIRO::translucency
