#include "vk/base/SubnormalFlush.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

constexpr unsigned int flushToZero = 0x8000u;
constexpr unsigned int denormalsAreZero = 0x0040u;

unsigned int modes()
{
    return _mm_getcsr() & (flushToZero | denormalsAreZero);
}

void setModes(unsigned int wanted)
{
    _mm_setcsr((_mm_getcsr() & ~(flushToZero | denormalsAreZero)) | wanted);
}

// Kept out of constant folding: the products must be computed at run time,
// under the modes of the moment.
volatile float tiny = 1e-20f;
volatile float subnormal = 1e-40f;

// 1e-20² lies below the smallest normal float: flush-to-zero makes it zero.
float subnormalProduct()
{
    return tiny * tiny;
}

// A subnormal operand: denormals-are-zero reads it as zero.
float subnormalOperandTimesOne()
{
    return subnormal * 1.0f;
}

// Restores the test thread's modes whatever a test leaves behind.
class SubnormalFlushTest : public ::testing::Test
{
protected:
    void TearDown() override { setModes(before); }

private:
    unsigned int before = modes();
};

TEST_F(SubnormalFlushTest, SetsBothModesInsideAndRestoresWhateverWasSetBefore)
{
    const struct
    {
        unsigned int before;
        const char* why;
    } cases[] = {
        {0u, "gradual underflow, the default"},
        {flushToZero, "flush-to-zero alone"},
        {denormalsAreZero, "denormals-are-zero alone"},
        {flushToZero | denormalsAreZero, "both, as under an outer guard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setModes(c.before);
        {
            const vk::SubnormalFlush flush;
            EXPECT_EQ(modes(), flushToZero | denormalsAreZero);
            {
                const vk::SubnormalFlush nested;
                EXPECT_EQ(modes(), flushToZero | denormalsAreZero);
            }
            EXPECT_EQ(modes(), flushToZero | denormalsAreZero);
        }
        EXPECT_EQ(modes(), c.before);
    }
}

TEST_F(SubnormalFlushTest, RestoresTheModesWhenAnExceptionLeavesTheScope)
{
    setModes(0u);
    EXPECT_THROW(
        {
            const vk::SubnormalFlush flush;
            throw std::runtime_error("kernel failed");
        },
        std::runtime_error);
    EXPECT_EQ(modes(), 0u);
}

TEST_F(SubnormalFlushTest, FlushesSubnormalResultsAndOperandsOnlyInside)
{
    setModes(0u);
    EXPECT_GT(subnormalProduct(), 0.0f);
    EXPECT_EQ(subnormalOperandTimesOne(), subnormal);
    {
        const vk::SubnormalFlush flush;
        EXPECT_EQ(subnormalProduct(), 0.0f);
        EXPECT_EQ(subnormalOperandTimesOne(), 0.0f);
        // Normal values are untouched.
        EXPECT_EQ(tiny * 1.0f, tiny);
    }
    EXPECT_GT(subnormalProduct(), 0.0f);
    EXPECT_EQ(subnormalOperandTimesOne(), subnormal);
}

// The modes are per thread: a guard in each worker of the region flushes
// there, and the workers, which the runtime keeps for the next region, are
// back to gradual underflow after it.
TEST_F(SubnormalFlushTest, EachOpenMpWorkerFlushesUnderItsOwnGuardAndIsRestoredAfter)
{
    constexpr int threads = 4;
    std::vector<float> inside(threads, -1.0f);
    std::vector<float> after(threads, -1.0f);
    std::vector<int> ran(threads, 0);
    // Whatever the caller's modes, the pool's workers are reset to the
    // default first, as a pool made before any guard would be.
#pragma omp parallel num_threads(threads)
    setModes(0u);
#pragma omp parallel num_threads(threads)
    {
        const vk::SubnormalFlush flush;
        const int t = omp_get_thread_num();
        inside[t] = subnormalProduct();
        ran[t] = 1;
    }
#pragma omp parallel num_threads(threads)
    after[omp_get_thread_num()] = subnormalProduct();

    for (int t = 0; t < threads; ++t) {
        if (!ran[t])
            continue;
        SCOPED_TRACE(t);
        EXPECT_EQ(inside[t], 0.0f);
        EXPECT_GT(after[t], 0.0f);
    }
}

#else

TEST(SubnormalFlush, DoesNothingWithoutSse2)
{
    const vk::SubnormalFlush flush;
    GTEST_SKIP() << "no MXCSR on this target";
}

#endif

} // namespace
