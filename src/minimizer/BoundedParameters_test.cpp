/*
 * Table-driven checks of the penalty and of the two bounded-parameter maps, run once for float and
 * once for double. Forward and inverse maps are first compared with closed-form values on their
 * own, then chained as a round trip for the sine and squared types. The later tests cover the
 * contract at the edges: intervals with an open side, infinite or huge values, and NaN. The tests
 * share nothing but the two small helpers for infinity and tolerance, so their order does not
 * matter.
 */
#include "minimizer/BoundedParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace {

using namespace KELMIRO::minimizer;

// Empty on purpose of the framework: typed tests need a fixture template to name the suite and to
// carry TypeParam.
template <typename T>
class BoundedParameters : public ::testing::Test {
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BoundedParameters, FloatTypes);

template <typename T>
constexpr T inf = std::numeric_limits<T>::infinity();

template <typename T>
T closeTo()
{
    // About 17 times the float epsilon of 1.2e-7 and 4500 times the double epsilon of 2.2e-16.
    // Callers scale it: by the expected value for penalties, by 4 for the maps, whose table values
    // stay below 10.
    return std::is_same_v<T, float> ? T(2e-6) : T(1e-12);
}

TYPED_TEST(BoundedParameters, PenaltyRisesOutsideTheIntervalAndSaturates)
{
    using T = TypeParam;
    struct Case {
        T value, lo, hi, expected;
        const char* why;
    };
    // For 1.1 the distance 0.1 is under the cap min(3, 2 * 1) = 2, which gives about 1052. For 5
    // the distance 4 is cut to 2. For -10 on a width of 100 the distance 10 is cut to 3, about
    // 190855.
    const Case cases[] = {
        {T(0.5), 0, 1, 0, "inside"},
        {T(1.1), 0, 1, (std::exp(T(0.1)) - 1) * 10000, "just above"},
        {5, 0, 1, (std::exp(T(2)) - 1) * 10000, "capped at twice the width"},
        {-10, 0, 100, (std::exp(T(3)) - 1) * 10000, "capped at 3"},
        {-10, 0, inf<T>, (std::exp(T(3)) - 1) * 10000, "an infinite width caps at 3"},
        {std::numeric_limits<T>::quiet_NaN(), 0, 1, 0, "NaN counts as inside"},
    };
    // The tolerance is relative because the penalties span several orders of magnitude. Where 0 is
    // expected the tolerance is 0 as well, so those results must match exactly.
    for (const auto& c : cases)
        EXPECT_NEAR(boundPenalty(c.value, c.lo, c.hi), c.expected, std::abs(c.expected) * closeTo<T>()) << c.why;
}

TYPED_TEST(BoundedParameters, MapsInternalValuesIntoTheInterval)
{
    using T = TypeParam;
    struct Case {
        T value, lo, hi;
        int type;
        T expected;
        const char* why;
    };
    // Reflection folds with period 2 (hi - lo): on [0, 1] 1.3 becomes 2 - 1.3 = 0.7 and 2.3
    // becomes 0.3. With one bound it mirrors once: -3 is 5 below lo = 2 and lands at 7. The
    // square-root rows expect lo - 1 + sqrt(t^2 + 1), or hi + 1 - sqrt(t^2 + 1) for an upper
    // bound.
    const Case cases[] = {
        {T(7), 0, 1, 0, 7, "unbounded: the value itself"},
        {T(7), 0, 1, 1, 1, "clamped"},
        {T(-0.5), 0, 1, 9, 0, "unknown types clamp"},
        {T(0.3), 0, 1, 2, T(0.3), "reflected, inside"},
        {T(1.3), 0, 1, 2, T(0.7), "reflected at hi"},
        {T(2.3), 0, 1, 2, T(0.3), "reflected twice"},
        {T(-0.3), 0, 1, 2, T(0.3), "reflected at lo"},
        {T(-1.3), 0, 1, 2, T(0.7), "reflected below lo twice"},
        {T(-3), 2, inf<T>, 2, 7, "reflected at the only lower bound"},
        {T(5), -inf<T>, 2, 2, -1, "reflected at the only upper bound"},
        {T(1.3), 0, 1, 5, T(0.3), "periodic above"},
        {T(-0.3), 0, 1, 5, T(0.7), "periodic below"},
        {T(3.7), 0, 1, 5, T(0.7), "periodic, several periods"},
        {T(0), 0, 1, 3, T(0.5), "sine map"},
        {T(3), 2, inf<T>, 3, 1 + std::sqrt(T(10)), "square-root map, lower bound"},
        {T(3), -inf<T>, 2, 3, 3 - std::sqrt(T(10)), "square-root map, upper bound"},
        {T(0.5), 0, 1, 4, T(0.25), "squared"},
        {T(123), 4, 4, 3, 4, "an empty interval gives its bound"},
        {-inf<T>, 0, 1, 3, 0, "minus infinity gives lo"},
        {inf<T>, 0, 1, 3, 1, "infinity gives hi"},
        {T(7), std::numeric_limits<T>::quiet_NaN(), 1, 1, 1, "a NaN lo is no lower bound"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(toExternalParameter(c.value, c.lo, c.hi, c.type), c.expected, 4 * closeTo<T>()) << c.why;
}

TYPED_TEST(BoundedParameters, InvertsTheSmoothMapsInsideTheInterval)
{
    using T = TypeParam;
    struct Case {
        T value, lo, hi;
        int type;
        T expected;
        const char* why;
    };
    // The sine map gives (sin t + 1) / 2 on [0, 1], so 0.25 needs sin t = -0.5, hence -pi / 6.
    // Squared and square-root maps have two solutions of opposite sign; the positive one is
    // expected. An empty interval sends everything to its bound and so has no inverse, which is
    // why 9 comes back unchanged.
    const Case cases[] = {
        {T(0.25), 0, 1, 3, -std::numbers::pi_v<T> / 6, "sine map"},
        {1 + std::sqrt(T(10)), 2, inf<T>, 3, 3, "square-root map, lower bound"},
        {3 - std::sqrt(T(10)), -inf<T>, 2, 3, 3, "square-root map, upper bound"},
        {T(0.25), 0, 1, 4, T(0.5), "squared"},
        {T(0.4), 0, 1, 1, T(0.4), "clamped: the value itself"},
        {T(0.4), 0, 1, 2, T(0.4), "reflected: the value itself"},
        {T(0.4), 0, 1, 5, T(0.4), "periodic: the value itself"},
        {T(9), 4, 4, 3, 9, "an empty interval leaves the value"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(toInternalParameter(c.value, c.lo, c.hi, c.type), c.expected, 4 * closeTo<T>()) << c.why;

    // The round trip starts from the external value because only that direction is unique: t and
    // -t for type 4, or t and pi - t for type 3, share one external value.
    for (int type : {3, 4})
        for (T x : {T(0.1), T(0.5), T(0.93)})
            EXPECT_NEAR(toExternalParameter(toInternalParameter(x, T(0), T(1), type), T(0), T(1), type), x,
                        4 * closeTo<T>())
                << "type " << type << " round trip of " << x;
}

TYPED_TEST(BoundedParameters, SquaredAndPeriodicMapsNeedTwoFiniteBounds)
{
    using T = TypeParam;
    // Opens one side at a time, since a single finite bound is enough for type 3 but not for types
    // 4 and 5.
    for (const auto& [lo, hi] : {std::pair<T, T>(0, inf<T>), std::pair<T, T>(-inf<T>, 1)}) {
        try {
            toExternalParameter(T(0.5), lo, hi, 4);
            // EXPECT_THROW cannot look at the message, so this call is caught by hand; without
            // this line a call that returns normally would pass unnoticed.
            ADD_FAILURE() << "squared map accepted an open interval";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported bounded optimization parameters");
        }
        EXPECT_THROW(toInternalParameter(T(0.5), lo, hi, 4), std::runtime_error);
        EXPECT_THROW(toExternalParameter(T(0.5), lo, hi, 5), std::runtime_error);
    }
}

// The transforms must never hand a NaN or an infinity to a model: values
// outside the domain of an inverse are taken at the bound, infinities
// saturate, intervals too wide for T are computed in a wider type.
TYPED_TEST(BoundedParameters, NeverReturnsNaNOrInfinity)
{
    using T = TypeParam;
    const T big = std::numeric_limits<T>::max();
    struct Case {
        T value, lo, hi;
        int type;
    };
    // Each row runs through both maps, so a value harmless to one can be out of domain for the
    // other: on [0, 1] the inverse sine map would need asin(2) for 1.5, and the inverse squared
    // map the root of -0.5. The interval from -big to big has a width of 2 max, which overflows T.
    const Case cases[] = {
        {T(1.5), 0, 1, 3},    {T(-0.5), 0, 1, 3},  {T(1.5), 0, 1, 4},      {T(-0.5), 0, 1, 4},
        {T(1), 2, inf<T>, 3}, {T(3), -inf<T>, 2, 3}, {inf<T>, 0, inf<T>, 1}, {-inf<T>, -inf<T>, 0, 3},
        {inf<T>, 0, 1, 0},    {-big, -big, big, 2}, {big, -big, big, 5},    {T(0), -big, big, 3},
        {big / 2, -big, big, 4}, {big, 0, inf<T>, 3}, {-big, 0, inf<T>, 2},  {inf<T>, inf<T>, inf<T>, 1},
    };
    for (const auto& c : cases) {
        const T external = toExternalParameter(c.value, c.lo, c.hi, c.type);
        EXPECT_TRUE(std::isfinite(external)) << "external of " << c.value << " type " << c.type;
        const T internal = toInternalParameter(c.value, c.lo, c.hi, c.type);
        EXPECT_TRUE(std::isfinite(internal)) << "internal of " << c.value << " type " << c.type;
    }

    // Taken at hi the result is sqrt(1) = 1 exactly; taken at lo the sine map gives asin(-1),
    // where rounding of pi calls for a tolerance.
    EXPECT_EQ(toInternalParameter(T(1.5), T(0), T(1), 4), T(1)) << "taken at hi";
    EXPECT_NEAR(toInternalParameter(T(-0.5), T(0), T(1), 3), -std::numbers::pi_v<T> / 2, closeTo<T>()) << "taken at lo";
    EXPECT_EQ(toExternalParameter(inf<T>, T(0), inf<T>, 1), big);
    EXPECT_EQ(toExternalParameter(T(0), -big, big, 3), T(0)) << "sine map of 0 is the centre";
    // Dividing by big brings the result to the order of 1, where closeTo means something; next to
    // max an absolute tolerance that small would demand equality.
    EXPECT_NEAR(toExternalParameter(big, -big, big, 5) / big, T(-1), closeTo<T>())
        << "max wraps to lo + (2 max mod 2 max)";
}

TYPED_TEST(BoundedParameters, RejectsNaNValues)
{
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Types 0 and 1 are included because comparisons with NaN are false, so a plain clamp could
    // let it through.
    for (int type : {0, 1, 2, 3, 4, 5}) {
        EXPECT_THROW(toExternalParameter(nan, T(0), T(1), type), std::invalid_argument) << type;
        EXPECT_THROW(toInternalParameter(nan, T(0), T(1), type), std::invalid_argument) << type;
    }
}

} // namespace
