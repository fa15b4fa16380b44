#pragma once

#include "decode/common/HemispherePoints.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <array>
#include <cstdint>
#include <vector>

namespace KELMIRO::decode {

// The working object of one HemisphereLerpLUT build: the Delaunay
// triangulation of the sample points (parabolic map) and, for queries outside
// their convex hull, the hull edges by the azimuth range they span.
class DelaunayInterpolator
{
public:
    using Entry = utils::HemisphereLerpLUT::Entry;

    // A hull edge over the shorter arc between the azimuths of its end
    // points; an arc across azimuth 0 ends above 2 pi.
    struct Lowinterp
    {
        float phiStart = 0;
        float phiEnd = 0;
        std::int32_t startIndex = 0;
        std::int32_t endIndex = 0;
    };

    // The point copy gives the hull edges' azimuths and the fade; a build
    // passes the same points to setPoints.
    DelaunayInterpolator(const std::vector<HemispherePoint>& pointCopy, bool interpolateToZero);

    // Triangulates the points and fills the hull edge records; the next
    // search starts afresh. qhull's errors propagate (std::invalid_argument
    // for fewer than three points, std::runtime_error for collinear ones).
    void setPoints(const std::vector<HemispherePoint>& points);

    // The triangle holding the query, starting with the one that held the
    // previous query; -1 when none does.
    int findTriangle(const HemispherePoint& query, std::array<float, 3>& weights);

    // Whether the query lies in the triangle (within a few ulps); then its
    // weights for the triangle's three indices in order. Flat triangles
    // hold nothing.
    bool barycentric(const HemispherePoint& query, int triangle, std::array<float, 3>& weights) const;

    // Barycentric weights inside the hull; outside it the end points of the
    // hull edge whose azimuth range holds the query's, faded to 0 at the
    // horizon with interpolateToZero. Throws std::runtime_error "Lowinterp
    // not completely filled" when no edge covers the azimuth.
    Entry interpolate(const HemispherePoint& query);

    // The Delaunay triangles (index triples, cocircular input allowed) and
    // the convex-hull edges (index pairs) of plane points; qhull's errors
    // propagate as for setPoints.
    static void triangulate(const std::vector<std::array<double, 2>>& points,
                            std::vector<std::array<std::int32_t, 3>>& triangles,
                            std::vector<std::array<std::int32_t, 2>>& hullEdges);

    const std::vector<std::array<std::int32_t, 3>>& triangles() const { return triangles_; }
    const std::vector<Lowinterp>& lowinterp() const { return lowinterp_; }

private:
    void triangulate();

    std::vector<std::array<double, 2>> points_;
    std::vector<std::array<std::int32_t, 3>> triangles_;
    std::vector<std::array<std::int32_t, 2>> hullEdges_;
    int lastTriangle_ = -1;
    std::vector<HemispherePoint> pointCopy_;
    std::vector<Lowinterp> lowinterp_;
    bool interpolateToZero_;
};

} // namespace KELMIRO::decode
