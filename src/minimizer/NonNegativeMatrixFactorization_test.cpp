#include "minimizer/NonNegativeMatrixFactorization.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

using KELMIRO::nonNegativeMatrixFactorization;

std::vector<float> positiveRandom(std::size_t count, unsigned seed, float scale = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(0.05f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values)
        v = scale * uniform(generator);
    return values;
}

std::vector<float> product(const std::vector<float>& w, const std::vector<float>& h, int n, int m, int k)
{
    std::vector<float> a(static_cast<std::size_t>(n) * m, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            for (int l = 0; l < k; ++l)
                a[i * m + j] += w[i * k + l] * h[l * m + j];
    return a;
}

double weightedError(const std::vector<float>& v, const std::vector<float>* weights, const std::vector<float>& a)
{
    double error = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double d = (weights ? (*weights)[i] : 1.0f) * (static_cast<double>(v[i]) - a[i]);
        error += d * d;
    }
    return error;
}

struct Problem
{
    int n = 12;
    int m = 10;
    int k = 3;
    std::vector<float> v;
    std::vector<float> w;
    std::vector<float> h;
    std::vector<float> a;

    explicit Problem(unsigned seed, float scale = 1.0f)
        : v(positiveRandom(static_cast<std::size_t>(n) * m, seed, scale))
        , w(positiveRandom(static_cast<std::size_t>(n) * k, seed + 1))
        , h(positiveRandom(static_cast<std::size_t>(k) * m, seed + 2))
        , a(static_cast<std::size_t>(n) * m)
    {
    }

    float run(const float* weights, int minIterations, int maxIterations,
              KELMIRO::NmfProgressCallback progress = nullptr, void* context = nullptr,
              KELMIRO::NmfIterationCallback onIteration = nullptr, std::vector<double>* times = nullptr,
              std::vector<double>* errors = nullptr)
    {
        return nonNegativeMatrixFactorization(v.data(), weights, n, m, w.data(), h.data(), k, a.data(),
                                              minIterations, maxIterations, progress, context, onIteration, times,
                                              errors);
    }
};

void expectNormalizedNonNegativeFactors(const Problem& p)
{
    for (float value : p.w)
        EXPECT_GE(value, 0.0f);
    for (float value : p.h)
        EXPECT_GE(value, 0.0f);
    for (int l = 0; l < p.k; ++l) {
        double sum = 0.0;
        for (int i = 0; i < p.n; ++i)
            sum += p.w[i * p.k + l];
        EXPECT_NEAR(sum, 1.0, 1e-5) << "column " << l;
    }
    const auto expected = product(p.w, p.h, p.n, p.m, p.k);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(p.a[i], expected[i], 1e-5 * (1.0f + expected[i]));
}

TEST(NonNegativeMatrixFactorization, ReducesTheErrorAndKeepsFactorsNonNegativeAndNormalized)
{
    Problem p(1);
    const double before = weightedError(p.v, nullptr, product(p.w, p.h, p.n, p.m, p.k));
    std::vector<double> errors;
    // No limit: the run ends at a check, so the last error belongs to the
    // returned factors.
    const float returned = p.run(nullptr, 10, 0, nullptr, nullptr, nullptr, nullptr, &errors);

    ASSERT_GE(errors.size(), 2u);
    // The first entry is the plain sum of squares, the checks are halved.
    EXPECT_DOUBLE_EQ(errors.front(), before);
    EXPECT_FLOAT_EQ(returned, static_cast<float>(errors.back()));
    const double after = weightedError(p.v, nullptr, p.a);
    EXPECT_NEAR(returned, 0.5 * after, 1e-4 * after);
    EXPECT_LT(after, 0.5 * before);
    EXPECT_LT(errors.size(), 1000u);
    expectNormalizedNonNegativeFactors(p);
}

TEST(NonNegativeMatrixFactorization, ReducesTheWeightedErrorAndLeavesTheDataUntouched)
{
    Problem p(7);
    std::vector<float> weights = positiveRandom(p.v.size(), 9);
    for (std::size_t i = 0; i < weights.size(); i += 3)
        weights[i] = 0.0f;
    const auto data = p.v;
    const double before = weightedError(p.v, &weights, product(p.w, p.h, p.n, p.m, p.k));
    std::vector<double> errors;
    p.run(weights.data(), 10, 0, nullptr, nullptr, nullptr, nullptr, &errors);

    EXPECT_EQ(p.v, data);
    const double after = weightedError(p.v, &weights, p.a);
    EXPECT_LT(after, 0.5 * before);
    EXPECT_NEAR(errors.back(), 0.5 * after, 1e-4 * after);
    expectNormalizedNonNegativeFactors(p);
}

int iterationsSeen = 0;
void countIteration(int iteration, const float*, const float*, int, int, int)
{
    EXPECT_EQ(iteration, iterationsSeen);
    ++iterationsSeen;
}

TEST(NonNegativeMatrixFactorization, StopsAtTheFirstCheckAfterTheMinimumWhenTheErrorSettles)
{
    // Small data keeps every error change below the absolute threshold.
    Problem p(3, 0.001f);
    iterationsSeen = 0;
    std::vector<double> times;
    std::vector<double> errors;
    p.run(nullptr, 10, 3000, nullptr, nullptr, countIteration, &times, &errors);
    EXPECT_EQ(iterationsSeen, 101);
    ASSERT_EQ(errors.size(), 3u) << "start, t = 0, t = 100";
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_LE(times[1], times[2]);
}

TEST(NonNegativeMatrixFactorization, RunsToTheLimitWhileConvergenceIsNotTested)
{
    Problem p(5);
    iterationsSeen = 0;
    std::vector<double> errors;
    const float returned = p.run(nullptr, 5000, 3000, nullptr, nullptr, countIteration, nullptr, &errors);
    EXPECT_EQ(iterationsSeen, 3000);
    ASSERT_EQ(errors.size(), 31u) << "start and the checks at t = 0, 100, ..., 2900";
    EXPECT_FLOAT_EQ(returned, static_cast<float>(errors.back()));
    expectNormalizedNonNegativeFactors(p);
}

#if defined(__SSE2__)
// Flush-to-zero and denormals-are-zero of the MXCSR.
constexpr unsigned int flushModes = 0x8040u;
int iterationsFlushed = 0;
void countFlushedIteration(int, const float*, const float*, int, int, int)
{
    if ((_mm_getcsr() & flushModes) == flushModes)
        ++iterationsFlushed;
}

TEST(NonNegativeMatrixFactorization, UpdatesRunWithSubnormalsFlushedAndTheCallersModesComeBack)
{
    const unsigned int before = _mm_getcsr();
    _mm_setcsr(before & ~flushModes);
    Problem p(13);
    iterationsFlushed = 0;
    p.run(nullptr, 5000, 30, nullptr, nullptr, countFlushedIteration);
    const unsigned int after = _mm_getcsr();
    _mm_setcsr(before);
    EXPECT_EQ(iterationsFlushed, 30);
    EXPECT_EQ(after & flushModes, 0u);
}
#endif

void recordProgress(double fraction, void* context)
{
    static_cast<std::vector<double>*>(context)->push_back(fraction);
}

TEST(NonNegativeMatrixFactorization, ReportsProgressAtTheStartEveryTwentyIterationsAndAtTheEnd)
{
    struct Case { int maxIterations; std::vector<double> expected; const char* why; };
    const Case cases[] = {
        {50, {1.0 / 52, 20.0 / 52, 40.0 / 52, 1.0}, "after iterations 18 and 38"},
        {18, {1.0 / 20, 1.0}, "the counter reaches only 19"},
        {0, {1.0}, "no limit: only the final report"},
    };
    for (const auto& c : cases) {
        Problem p(11, 0.001f);
        std::vector<double> reports;
        // Without a limit the run ends at the first check after iteration 10.
        const int minIterations = c.maxIterations == 0 ? 10 : 5000;
        p.run(nullptr, minIterations, c.maxIterations, recordProgress, &reports);
        ASSERT_EQ(reports.size(), c.expected.size()) << c.why;
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_DOUBLE_EQ(reports[i], c.expected[i]) << c.why << ", report " << i;
    }
}

} // namespace
