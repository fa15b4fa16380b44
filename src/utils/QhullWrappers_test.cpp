/*
 * Checks the hull and Delaunay wrappers on small point sets whose facet counts, areas and vertex
 * sets can be worked out by hand. Each wrapper fills a flat index list, which split cuts into
 * facets or simplices. The order of facets is left open, so the checks compare sets of sets, count
 * indices, or add up areas that must match the outline. Refused input goes through
 * expectThrowWithMessage, which checks both the exception type and its text.
 */
#include "utils/QhullWrappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::utils::convexHull;
using KELMIRO::utils::delaunay;
using KELMIRO::utils::delaunayCospherical;

using Facet = std::vector<int>;

// A remainder shorter than width is dropped silently, so tests that need an exact count also check
// the size of the flat list. The width must be positive, since the loop advances by it.
std::vector<Facet> split(const std::vector<int>& flat, int width)
{
    std::vector<Facet> facets;
    for (std::size_t i = 0; i + width <= flat.size(); i += static_cast<std::size_t>(width))
        facets.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i),
                            flat.begin() + static_cast<std::ptrdiff_t>(i) + width);
    return facets;
}

// Forgets the order of the facets and of the indices within each, so {3, 0} equals {0, 3}.
// Duplicate facets collapse too, which only a separate size check can reveal.
std::set<std::set<int>> unordered(const std::vector<Facet>& facets)
{
    std::set<std::set<int>> result;
    for (const auto& facet : facets)
        result.emplace(facet.begin(), facet.end());
    return result;
}

std::array<double, 3> point3(const std::vector<double>& points, int index)
{
    return {points[3 * index], points[3 * index + 1], points[3 * index + 2]};
}

// Sign of the outward test for a triangle: normal of (b - a) x (c - a)
// against the direction from the centroid to a.
double orientation3(const std::vector<double>& points, const Facet& facet, const std::array<double, 3>& centroid)
{
    auto a = point3(points, facet[0]);
    auto b = point3(points, facet[1]);
    auto c = point3(points, facet[2]);
    std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // This is six times the signed volume of the tetrahedron formed by the facet and the centroid.
    // Swapping two vertices flips the sign, and zero means that the facet's plane passes through
    // the centroid.
    return n[0] * (a[0] - centroid[0]) + n[1] * (a[1] - centroid[1]) + n[2] * (a[2] - centroid[2]);
}

// The mean of the corners lies strictly inside a hull that has volume, so it is on the inner side
// of each facet and gives orientation3 a common reference.
std::array<double, 3> centroid3(const std::vector<double>& points)
{
    std::array<double, 3> c{0, 0, 0};
    const auto n = static_cast<double>(points.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        c[i % 3] += points[i] / n;
    return c;
}

// Takes 2-D points. The absolute value is needed because the Delaunay wrappers, unlike convexHull,
// do not even out the orientation of their simplices.
double triangleArea(const std::vector<double>& points, const Facet& t)
{
    auto x = [&](int i) { return points[2 * i]; };
    auto y = [&](int i) { return points[2 * i + 1]; };
    return std::abs((x(t[1]) - x(t[0])) * (y(t[2]) - y(t[0])) - (x(t[2]) - x(t[0])) * (y(t[1]) - y(t[0]))) / 2;
}

// An exception of another type is not caught here and reaches GoogleTest, which fails the test.
// FAIL() returns from the function, so the helper has to be void.
template <typename Exception>
void expectThrowWithMessage(void (*call)(const std::vector<double>&, int, std::vector<int>&),
                            const std::vector<double>& points, int dimension, const std::string& message)
{
    std::vector<int> result{7};
    try
    {
        call(points, dimension, result);
        FAIL() << "expected " << message;
    }
    catch (const Exception& error)
    {
        // The message is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(error.what(), message);
    }
}

// The corners run round the square, so neighbouring indices form its edges and the same list can
// serve polygonArea as an outline.
const std::vector<double> unitSquare{0, 0, 1, 0, 1, 1, 0, 1};
const std::vector<double> unitCube{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
const std::vector<double> tetrahedron{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(ConvexHull, SquareGivesItsFourEdges)
{
    std::vector<int> result;
    convexHull(unitSquare, 2, result);
    // Four edges of two indices each. The set comparison below would miss a repeated edge, but
    // this size would not.
    ASSERT_EQ(result.size(), 8u);
    EXPECT_EQ(unordered(split(result, 2)), (std::set<std::set<int>>{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
}

TEST(ConvexHull, TriangleGivesThreeEdges)
{
    std::vector<int> result;
    // Three points are the fewest that convexHull accepts in 2-D, because it refuses dimension >=
    // count.
    convexHull({0, 0, 2, 0, 0, 2}, 2, result);
    EXPECT_EQ(unordered(split(result, 2)), (std::set<std::set<int>>{{0, 1}, {1, 2}, {0, 2}}));
}

TEST(ConvexHull, PolyhedraGiveConsistentlyOrientedTriangles)
{
    struct Case
    {
        const char* name;
        std::vector<double> points;
        std::size_t facets;
    };
    // A joggled cube's square faces split into two triangles each.
    const std::vector<Case> cases{{"tetrahedron", tetrahedron, 4}, {"cube", unitCube, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> result;
        convexHull(c.points, 3, result);
        const auto facets = split(result, 3);
        ASSERT_EQ(facets.size(), c.facets);
        EXPECT_EQ(result.size(), 3 * c.facets);

        // Each input point is a corner of its solid, so each index has to turn up in some facet: 4
        // for the tetrahedron, 8 for the cube.
        std::set<int> used(result.begin(), result.end());
        EXPECT_EQ(used.size(), c.points.size() / 3);

        const auto centroid = centroid3(c.points);
        // The wrapper promises one common orientation but not which one, so the first facet sets
        // the sign and the product with it must stay positive for the others.
        const double first = orientation3(c.points, facets.front(), centroid);
        ASSERT_NE(first, 0.0);
        for (const auto& facet : facets)
        {
            EXPECT_EQ(std::set<int>(facet.begin(), facet.end()).size(), 3u);
            EXPECT_GT(orientation3(c.points, facet, centroid) * first, 0.0);
        }
    }
}

TEST(ConvexHull, InteriorPointIsNotAVertex)
{
    std::vector<double> points = tetrahedron;
    // The coordinates add up to 0.3, below the 1 of the slanted face, so the point lies inside and
    // the hull keeps its 4 facets of 3 indices.
    points.insert(points.end(), {0.1, 0.1, 0.1});
    std::vector<int> result;
    convexHull(points, 3, result);
    EXPECT_EQ(result.size(), 12u);
    EXPECT_EQ(std::count(result.begin(), result.end(), 4), 0);
}

TEST(ConvexHull, CollinearPointsAreJoggledIntoAThinTriangle)
{
    std::vector<int> result;
    // The points lie exactly on a line. The 'QJ' in the hull command joggles them, so qhull finds
    // a hull with area and the middle point becomes a corner, which gives three edges instead of
    // an error.
    convexHull({0, 0, 1, 1, 2, 2}, 2, result);
    EXPECT_EQ(unordered(split(result, 2)), (std::set<std::set<int>>{{0, 1}, {1, 2}, {0, 2}}));
}

TEST(Delaunay, QuadrilateralGivesTwoTrianglesCoveringIt)
{
    // The corners are not on one circle: the circle through the other three has its centre at (1,
    // 0.5) and squared radius 1.25, while (1.5, 1) is at squared distance 0.5. The plain delaunay
    // command can therefore handle it.
    const std::vector<double> trapezoid{0, 0, 2, 0, 1.5, 1, 0, 1};
    const std::vector<double> points = trapezoid;
    std::vector<int> result;
    delaunay(points, 2, result);
    EXPECT_EQ(points, trapezoid);
    ASSERT_EQ(result.size(), 6u);
    const auto triangles = split(result, 3);
    double area = 0;
    for (const auto& t : triangles)
    {
        EXPECT_EQ(std::set<int>(t.begin(), t.end()).size(), 3u);
        area += triangleArea(points, t);
    }
    // The trapezoid's area is (2 + 1.5) / 2 * 1 = 1.75. Two triangles adding up to it leave no gap
    // and do not overlap.
    EXPECT_NEAR(area, 1.75, 1e-12);
    EXPECT_EQ(std::set<int>(result.begin(), result.end()), (std::set<int>{0, 1, 2, 3}));
}

TEST(Delaunay, KeepsOnlyLowerHullSimplices)
{
    // A square with its centre: four triangles fan around the centre.
    const std::vector<double> points{0, 0, 2, 0, 2, 2, 0, 2, 1, 1};
    std::vector<int> result;
    delaunay(points, 2, result);
    const auto triangles = split(result, 3);
    // Lifted to x*x + y*y, the corners have heights 0, 4, 8 and 4, all on the plane 2x + 2y, while
    // the centre sits at 2, below the plane's 4. The flat top belongs to the upper hull, and
    // counting it would give more than four triangles.
    ASSERT_EQ(triangles.size(), 4u);
    double area = 0;
    for (const auto& t : triangles)
    {
        EXPECT_NE(std::find(t.begin(), t.end(), 4), t.end());
        area += triangleArea(points, t);
    }
    EXPECT_NEAR(area, 4.0, 1e-12);
}

TEST(Delaunay, TetrahedronWithInteriorPointGivesFourSimplices)
{
    std::vector<double> points = tetrahedron;
    // The point lies inside, as 0.6 < 1, so each of the four faces forms one simplex with it. That
    // makes 4 * 4 = 16 indices, with index 4 once in each simplex.
    points.insert(points.end(), {0.2, 0.2, 0.2});
    std::vector<int> result;
    delaunay(points, 3, result);
    ASSERT_EQ(result.size(), 16u);
    for (const auto& simplex : split(result, 4))
        EXPECT_EQ(std::set<int>(simplex.begin(), simplex.end()).size(), 4u);
    EXPECT_EQ(std::count(result.begin(), result.end(), 4), 4);
}

TEST(Delaunay, FourDimensionalSimplexWithCentreGivesFiveSimplices)
{
    // Above three dimensions delaunay picks its other command string, the one with 'Qx', and this
    // test runs that branch. Five simplices of five indices give 25.
    std::vector<double> points{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.2, 0.2, 0.2, 0.2};
    std::vector<int> result;
    delaunay(points, 4, result);
    ASSERT_EQ(result.size(), 25u);
    EXPECT_EQ(std::count(result.begin(), result.end(), 5), 5);
}

TEST(QhullWrappers, TooFewPointsForTheDimensionAreRefused)
{
    struct Case
    {
        const char* name;
        void (*call)(const std::vector<double>&, int, std::vector<int>&);
        std::vector<double> points;
        int dimension;
    };
    // The hull needs at least dimension + 1 points and delaunay at least dimension + 2. Zero and
    // negative dimensions are caught by their own check: with a count of 0, -1 >= 0 is false and
    // would not stop the call.
    const std::vector<Case> cases{
        {"hull of two points in 2-D", convexHull, {0, 0, 1, 1}, 2},
        {"hull of no points", convexHull, {}, 3},
        {"delaunay of four points in 3-D", delaunay, tetrahedron, 3},
        {"delaunay of three points in 2-D", delaunay, {0, 0, 1, 0, 0, 1}, 2},
        {"delaunay in zero dimensions", delaunay, {0, 0}, 0},
        {"hull in negative dimensions", convexHull, {0, 0, 1, 1}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectThrowWithMessage<std::invalid_argument>(c.call, c.points, c.dimension, "invalid point set");
    }
}

TEST(QhullWrappers, FourPointsInThreeDimensionsSuitTheHullOnly)
{
    std::vector<int> result;
    // Four points pass the hull's test, since 3 >= 4 is false, but fail delaunay's, since 3 + 1 >=
    // 4 holds.
    EXPECT_NO_THROW(convexHull(tetrahedron, 3, result));
    EXPECT_THROW(delaunay(tetrahedron, 3, result), std::invalid_argument);
}

// The fixed command has no 'Qz' or 'QJ', so qhull refuses a cocircular
// initial simplex such as the corners of a square.
TEST(QhullWrappers, FlatOrCocircularInputFailsCleanlyAndLeavesStateReusable)
{
    struct Case
    {
        const char* name;
        std::vector<double> points;
        int dimension;
    };
    // Each case has enough points to pass the count check, so the error has to come from qhull
    // itself.
    const std::vector<Case> cases{
        {"collinear in 2-D", {0, 0, 1, 1, 2, 2, 3, 3}, 2},
        {"coplanar in 3-D", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 3, 0}, 3},
        {"corners of a square", unitSquare, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectThrowWithMessage<std::runtime_error>(delaunay, c.points, c.dimension, "qhull failed");
    }
    // Each call builds and frees its own qhull state, so the failed runs above must not affect
    // this one.
    std::vector<int> result;
    delaunay({0, 0, 2, 0, 1.5, 1, 0, 1}, 2, result);
    EXPECT_EQ(result.size(), 6u);
}

// Area of the convex polygon given by its corners in order.
double polygonArea(const std::vector<double>& corners)
{
    const std::size_t n = corners.size() / 2;
    double twice = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Wraps round, so that the last corner is joined to the first and the outline is closed.
        const std::size_t k = (i + 1) % n;
        twice += corners[2 * i] * corners[2 * k + 1] - corners[2 * k] * corners[2 * i + 1];
    }
    return std::abs(twice) / 2;
}

// Spaces count points evenly on a circle around (0.5, 0.5). The turn is a fraction of the spacing:
// with 8 points, 0.5 shifts the ring by 22.5 degrees.
std::vector<double> ring(int count, double radius, double turn)
{
    std::vector<double> points;
    for (int k = 0; k < count; ++k)
    {
        const double angle = 2 * M_PI * (k + turn) / count;
        points.insert(points.end(), {0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)});
    }
    return points;
}

TEST(DelaunayCospherical, CocircularInputIsTriangulatedCompletely)
{
    struct Case
    {
        const char* name;
        std::vector<double> points;
        std::vector<double> hull; // corners in order
        std::size_t triangles;
    };
    // The outer ring takes indices 0 to 7 and the inner one 8 to 15. The inner ring is turned by
    // half a step, so its points face the gaps of the outer one.
    std::vector<double> twoRings = ring(8, 0.4, 0);
    const std::vector<double> inner = ring(8, 0.2, 0.5);
    twoRings.insert(twoRings.end(), inner.begin(), inner.end());
    // For two rings the formula below gives 2 * 16 - 8 - 2 = 22, and for one ring 2 * 8 - 8 - 2 =
    // 6. Three points are enough here, although delaunay would refuse them.
    const std::vector<Case> cases{
        {"corners of a square", unitSquare, unitSquare, 2},
        {"one ring of eight", ring(8, 0.4, 0), ring(8, 0.4, 0), 6},
        // Triangles of a point set: 2 n - hull corners - 2.
        {"two rings of eight", twoRings, ring(8, 0.4, 0), 22},
        {"three points", {0, 0, 2, 0, 0, 2}, {0, 0, 2, 0, 0, 2}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> result;
        delaunayCospherical(c.points, 2, result);
        const auto triangles = split(result, 3);
        EXPECT_EQ(triangles.size(), c.triangles);
        double area = 0;
        for (const auto& t : triangles)
        {
            // The point at infinity that 'Qz' adds is not one of the caller's, so an index outside
            // the input would mean that one of its facets slipped through.
            for (int index : t)
            {
                EXPECT_GE(index, 0);
                EXPECT_LT(index, static_cast<int>(c.points.size() / 2));
            }
            area += triangleArea(c.points, t);
        }
        EXPECT_NEAR(area, polygonArea(c.hull), 1e-12);
        // The area alone would still match if an inner point had been skipped, so each point must
        // also appear in some triangle.
        EXPECT_EQ(std::set<int>(result.begin(), result.end()).size(), c.points.size() / 2);
    }
}

TEST(DelaunayCospherical, RefusesTooFewOrCollinearPoints)
{
    // Two points fail the count check before qhull runs, while the four collinear ones pass it and
    // are refused by qhull.
    expectThrowWithMessage<std::invalid_argument>(delaunayCospherical, {0, 0, 1, 1}, 2, "invalid point set");
    expectThrowWithMessage<std::runtime_error>(delaunayCospherical, {0, 0, 1, 1, 2, 2, 3, 3}, 2, "qhull failed");
}

} // namespace
