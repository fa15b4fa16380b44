/*
 * Checks the quadratic surface fit against functions whose minimum is known in closed form.
 * Samples are generated from a function, passed to the fit as three parallel arrays, and the
 * returned position and value are compared with the exact ones. The refusals get the same
 * treatment with outputs preset to a marker value, which shows that a failed fit leaves them
 * untouched. Too few points are a separate case, since they raise an exception instead of
 * returning false.
 */
#include "translucency/BivariatePolynomialFit.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bivariate_polynomial_fit_test {

using namespace KELMIRO::translucency;

// Coordinates are kept in three separate arrays because the fit takes three pointers. Adding
// through one method keeps them equally long, which matters since a single count is passed for all
// three.
struct Points
{
    std::vector<double> x, y, z;
    void add(double px, double py, double pz)
    {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
    }
};

// Samples f at every combination of the given coordinates, with x running fastest. Three values on
// each axis give nine points, more than the six coefficients need.
Points grid(const std::vector<double>& xs, const std::vector<double>& ys,
            const std::function<double(double, double)>& f)
{
    Points points;
    for (double py : ys) {
        for (double px : xs)
            points.add(px, py, f(px, py));
    }
    return points;
}

TEST(BivariatePolynomialFit, RecoversTheMinimumOfItsOwnPolynomialInInputUnits)
{
    struct Case
    {
        const char* why;
        Points points;
        double x, y, value;
    };
    // Three distinct values per axis are the fewest that can tell a square term from a linear one.
    const std::vector<double> unit{0.0, 0.5, 1.0};
    const Case cases[] = {
        {"unit grid", grid(unit, unit, [](double x, double y) { return (x - 0.3) * (x - 0.3) + 2 * (y - 0.6) * (y - 0.6) + 1; }),
         0.3, 0.6, 1.0},
        {"cross term, unequal units",
         grid({0.01, 0.02, 0.03}, {1.0, 2.0, 3.0},
              [](double x, double y) {
                  // Over the grid, u runs from -1.5 to 0.5 and v from -0.5 to 1.5. In the unit
                  // square the minimum lies at (0.75, 0.25), so a mistake in scaling back to x
                  // steps of 0.01 and y steps of 1 would show.
                  const double u = (x - 0.025) * 100.0;
                  const double v = y - 1.5;
                  return u * u + v * v + 0.5 * u * v - 3.0;
              }),
         0.025, 1.5, -3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        double point[2] = {-7.0, -7.0};
        double value = -7.0;
        ASSERT_TRUE(fitBivariatePolynomialMinimum(c.points.x.data(), c.points.y.data(), c.points.z.data(),
                                                  static_cast<unsigned>(c.points.x.size()), point, value));
        EXPECT_NEAR(point[0], c.x, 1e-9 * (1.0 + std::abs(c.x)));
        EXPECT_NEAR(point[1], c.y, 1e-9);
        EXPECT_NEAR(value, c.value, 1e-9);
    }
}

TEST(BivariatePolynomialFit, SixScatteredPointsFixTheSurfaceExactly)
{
    auto f = [](double x, double y) { return 3 * (x - 2) * (x - 2) + (y + 1) * (y + 1) - x * y / 4 + 5; };
    Points points;
    // Six points for six coefficients leave no residual, so the fitted surface passes through each
    // sample and the answer must match f itself.
    for (auto [x, y] : {std::pair{0.0, -3.0}, {4.0, -2.5}, {1.0, 1.0}, {3.5, 0.5}, {2.5, -1.5}, {0.5, 0.0}})
        points.add(x, y, f(x, y));
    double point[2];
    double value;
    ASSERT_TRUE(fitBivariatePolynomialMinimum(points.x.data(), points.y.data(), points.z.data(), 6, point, value));
    // Stationary point of f: 6(x - 2) - y/4 = 0, 2(y + 1) - x/4 = 0.
    const double y = (0.25 * 2.0 - 2.0) / (2.0 - 0.25 * 0.25 / 6.0);
    // Inserting x = 2 + y/24 into the second equation gives y ≈ -0.754 and x ≈ 1.969, inside the
    // rectangle of the points.
    const double x = 2.0 + y / 24.0;
    EXPECT_NEAR(point[0], x, 1e-9);
    EXPECT_NEAR(point[1], y, 1e-9);
    EXPECT_NEAR(value, f(x, y), 1e-9);
}

TEST(BivariatePolynomialFit, ReportsNoMinimumAndLeavesTheOutputsAlone)
{
    const std::vector<double> unit{0.0, 0.5, 1.0};
    Points diagonal;
    // With x = y the columns for X², Y² and XY coincide, as do those for X and Y. Eight points and
    // a non-zero extent pass the earlier checks, so the test on the QR diagonal has to catch this.
    for (int i = 0; i < 8; ++i)
        diagonal.add(i / 7.0, i / 7.0, (i / 7.0 - 0.4) * (i / 7.0 - 0.4));
    struct Case
    {
        const char* why;
        Points points;
    };
    // The cases reach different exits. The maximum has a positive determinant and fails on the
    // sign of c0; the saddle gives -4 and the flat surface about 0; the next two have a true
    // minimum at X = 1.2 and Y = -0.1, outside the unit square; equal coordinates leave no extent
    // to normalise by.
    const Case cases[] = {
        {"a maximum",
         grid(unit, unit, [](double x, double y) { return -(x - 0.3) * (x - 0.3) - (y - 0.6) * (y - 0.6); })},
        {"a saddle", grid(unit, unit, [](double x, double y) { return (x - 0.3) * (x - 0.3) - (y - 0.6) * (y - 0.6); })},
        {"flat in y", grid(unit, unit, [](double x, double) { return (x - 0.3) * (x - 0.3); })},
        {"minimum right of the rectangle",
         grid(unit, unit, [](double x, double y) { return (x - 1.2) * (x - 1.2) + (y - 0.5) * (y - 0.5); })},
        {"minimum below the rectangle",
         grid(unit, unit, [](double x, double y) { return (x - 0.5) * (x - 0.5) + (y + 0.1) * (y + 0.1); })},
        {"all x equal", grid({2.0}, {0, 1, 2, 3, 4, 5}, [](double, double y) { return y * y; })},
        {"all y equal", grid({0, 1, 2, 3, 4, 5}, {2.0}, [](double x, double) { return x * x; })},
        {"points on one line leave the surface undetermined", diagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        double point[2] = {-7.0, -7.0};
        double value = -7.0;
        EXPECT_FALSE(fitBivariatePolynomialMinimum(c.points.x.data(), c.points.y.data(), c.points.z.data(),
                                                   static_cast<unsigned>(c.points.x.size()), point, value));
        EXPECT_EQ(point[0], -7.0);
        EXPECT_EQ(point[1], -7.0);
        EXPECT_EQ(value, -7.0);
    }
}

TEST(BivariatePolynomialFit, RefusesFewerThanSixPoints)
{
    // The corners and centre of a square are well spread, so the count is the sole reason to
    // refuse them.
    const double x[5] = {0, 1, 0, 1, 0.5};
    const double y[5] = {0, 0, 1, 1, 0.5};
    const double z[5] = {1, 1, 1, 1, 0};
    double point[2];
    double value;
    try {
        fitBivariatePolynomialMinimum(x, y, z, 5, point, value);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Insufficient point to fit bivariate polynomial");
    }
}

} // namespace bivariate_polynomial_fit_test
