/*
 * Interpolates between scattered hemisphere samples mapped into the unit square, returning sample
 * indices with weights. setPoints triangulates the samples and records the azimuth interval
 * spanned by each hull edge; it must run before interpolate. A query inside the hull gets the
 * barycentric weights of its triangle, one outside blends the ends of the edge at its azimuth,
 * optionally fading towards the horizon. Hull indices from points_ are also used on pointCopy_, so
 * both must hold the same points in the same order. Queries update lastTriangle_, so concurrent
 * calls on one object need locking.
 */
#include "decode/common/DelaunayInterpolator.h"

#include "utils/QhullWrappers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::decode {

namespace {

constexpr float interpolatorTwoPi = 6.2831855f;

float azimuthOf(const HemispherePoint& point)
{
    return polarAnglesFromUnitSquare(point.first, point.second).second;
}

} // namespace

DelaunayInterpolator::DelaunayInterpolator(const std::vector<HemispherePoint>& pointCopy, bool interpolateToZero)
    : pointCopy_(pointCopy)
    , interpolateToZero_(interpolateToZero)
{
}

void DelaunayInterpolator::setPoints(const std::vector<HemispherePoint>& points)
{
    points_.clear();
    triangles_.clear();
    hullEdges_.clear();
    lowinterp_.clear();
    // The remembered index refers to the triangles just cleared; -1 keeps findTriangle from using
    // it.
    lastTriangle_ = -1;
    points_.reserve(points.size());
    for (const auto& [u, v] : points)
        points_.push_back({u, v});
    triangulate();

    for (const auto& [a, b] : hullEdges_) {
        const float phiA = azimuthOf(pointCopy_.at(static_cast<std::size_t>(a)));
        const float phiB = azimuthOf(pointCopy_.at(static_cast<std::size_t>(b)));
        // Each interval takes the shorter way round and may run past 2π. Azimuths 6.1 and 0.2 are
        // 5.9 apart directly but 0.383 across the seam, so the interval becomes 6.1 to 6.483 and
        // starts at a. The other branch does the same with the ends exchanged.
        if (phiA > phiB) {
            if (phiB + interpolatorTwoPi - phiA > phiA - phiB)
                lowinterp_.push_back({phiB, phiA, b, a});
            else
                lowinterp_.push_back({phiA, phiB + interpolatorTwoPi + 0.000001f, a, b});
        } else {
            if (phiA + interpolatorTwoPi - phiB > phiB - phiA)
                lowinterp_.push_back({phiA, phiB, a, b});
            else
                lowinterp_.push_back({phiB, phiA + interpolatorTwoPi, b, a});
        }
    }
}

void DelaunayInterpolator::triangulate() { triangulate(points_, triangles_, hullEdges_); }

void DelaunayInterpolator::triangulate(const std::vector<std::array<double, 2>>& points,
                                       std::vector<std::array<std::int32_t, 3>>& triangles,
                                       std::vector<std::array<std::int32_t, 2>>& hullEdges)
{
    std::vector<double> flat;
    flat.reserve(points.size() * 2);
    for (const auto& point : points)
        flat.insert(flat.end(), point.begin(), point.end());

    // Directions measured on rings of equal polar angle are cocircular in
    // the parabolic map, which the plain triangulation refuses.
    std::vector<int> simplices;
    utils::delaunayCospherical(flat, 2, simplices);
    triangles.clear();
    for (std::size_t i = 0; i + 2 < simplices.size(); i += 3)
        triangles.push_back({simplices[i], simplices[i + 1], simplices[i + 2]});

    std::vector<int> edges;
    utils::convexHull(flat, 2, edges);
    hullEdges.clear();
    for (std::size_t i = 0; i + 1 < edges.size(); i += 2)
        hullEdges.push_back({edges[i], edges[i + 1]});
}

// Solves for the query as p0 + w1 · e1 + w2 · e2. For corners (0, 0), (1, 0), (0, 1) and query
// (0.25, 0.5), det is 1 and the weights are 0.25, 0.25 and 0.5. weights is written only on
// success.
bool DelaunayInterpolator::barycentric(const HemispherePoint& query, int triangle, std::array<float, 3>& weights) const
{
    const auto& corners = triangles_[static_cast<std::size_t>(triangle)];
    const auto& p0 = points_[static_cast<std::size_t>(corners[0])];
    const auto& p1 = points_[static_cast<std::size_t>(corners[1])];
    const auto& p2 = points_[static_cast<std::size_t>(corners[2])];
    const double e1x = p1[0] - p0[0];
    const double e1y = p1[1] - p0[1];
    const double e2x = p2[0] - p0[0];
    const double e2y = p2[1] - p0[1];
    const double cx = static_cast<double>(query.first) - p0[0];
    const double cy = static_cast<double>(query.second) - p0[1];
    const double det = e1x * e2y - e2x * e1y;
    // Corners on one line enclose no area and would divide by zero.
    if (det == 0.0)
        return false;
    const double w1 = (cx * e2y - cy * e2x) / det;
    const double w2 = (cy * e1x - cx * e1y) / det;
    const double w0 = 1.0 - w1 - w2;
    // Slightly below 0, so that rounding does not push a query on a shared edge out of both
    // triangles.
    constexpr double tolerance = -2.220446049250313e-15;
    // Written as a negation so that NaN weights are rejected too.
    if (!(w0 >= tolerance && w1 >= tolerance && w2 >= tolerance))
        return false;
    weights = {static_cast<float>(w0), static_cast<float>(w1), static_cast<float>(w2)};
    return true;
}

int DelaunayInterpolator::findTriangle(const HemispherePoint& query, std::array<float, 3>& weights)
{
    if (lastTriangle_ >= 0 && barycentric(query, lastTriangle_, weights))
        return lastTriangle_;
    const int count = static_cast<int>(triangles_.size());
    if (count == 0)
        return -1;
    // The search begins after the remembered triangle and wraps, so it visits each triangle once;
    // without one it begins at 0. The count is checked first because the remainder by 0 is
    // undefined.
    const int start = (lastTriangle_ + 1) % count;
    for (int k = 0; k < count; ++k) {
        const int triangle = (start + k) % count;
        if (barycentric(query, triangle, weights)) {
            lastTriangle_ = triangle;
            return triangle;
        }
    }
    return -1;
}

DelaunayInterpolator::Entry DelaunayInterpolator::interpolate(const HemispherePoint& query)
{
    Entry entry;
    std::array<float, 3> weights{};
    const int triangle = findTriangle(query, weights);
    if (triangle >= 0) {
        entry.indices = triangles_[static_cast<std::size_t>(triangle)];
        entry.weights = weights;
        return entry;
    }

    const float phi = azimuthOf(query);
    const Lowinterp* edge = nullptr;
    float edgePhi = phi;
    for (const Lowinterp& record : lowinterp_) {
        if (record.phiStart <= phi && phi <= record.phiEnd) {
            edge = &record;
            break;
        }
        // Intervals across the seam end beyond 2π: azimuth 0.1 matches 6.1 to 6.483 only as 6.383.
        const float wrapped = phi + interpolatorTwoPi;
        if (record.phiStart <= wrapped && wrapped <= record.phiEnd) {
            edge = &record;
            edgePhi = wrapped;
            break;
        }
    }
    // Also reached when no points were set, since there are then neither triangles nor intervals.
    if (edge == nullptr)
        throw std::runtime_error("Lowinterp not completely filled");

    const float span = edge->phiEnd - edge->phiStart;
    // Two hull corners at one azimuth span nothing; the start corner takes it.
    const float t = span > 0.0f ? (edgePhi - edge->phiStart) / span : 0.0f;
    // The third index is filler; its weight of 0 cancels it.
    entry.indices = {edge->startIndex, edge->endIndex, 0};
    entry.weights = {1.0f - t, t, 0.0f};
    if (!interpolateToZero_)
        return entry;

    // Fade by how far the query lies between the hull (m = 1) and the
    // horizon circle (m = 0) along the ray from the centre through it.
    const auto& a = pointCopy_.at(static_cast<std::size_t>(edge->startIndex));
    const auto& b = pointCopy_.at(static_cast<std::size_t>(edge->endIndex));
    const double ax = a.first, ay = a.second, bx = b.first, by = b.second;
    const double qx = query.first, qy = query.second;
    // Cross product of the edge with the direction from the query to the centre; near 0 the two
    // are parallel and have no single intersection.
    const double f = (bx - ax) * (0.5 - qy) - (by - ay) * (0.5 - qx);
    double px = 0;
    double py = 0;
    if (std::abs(f) < 1e-15) {
        // The edge lies along the ray: the ray leaves the hull at the edge's
        // end farther from the centre.
        const bool aFarther = std::hypot(ax - 0.5, ay - 0.5) >= std::hypot(bx - 0.5, by - 0.5);
        px = aFarther ? ax : bx;
        py = aFarther ? ay : by;
    } else {
        // Position along the edge's line, 0 at a and 1 at b, where the line through centre and
        // query crosses it.
        const double s = ((0.5 - qx) * (ay - qy) - (0.5 - qy) * (ax - qx)) / f;
        px = ax + s * (bx - ax);
        py = ay + s * (by - ay);
    }
    const double h = std::hypot(px - qx, py - qy);
    const double l = std::hypot(px - 0.5, py - 0.5);
    // Outside [0, 1] only when the centre lies outside the samples' hull;
    // weights stay between 0 and the edge's.
    const double room = 0.5 - l;
    // With the hull point 0.4 from the centre and the query 0.05 beyond it, room is 0.1 and m is
    // 0.5, halving both weights. The weights then sum to m, not 1, which pulls the interpolated
    // value towards zero.
    const double m = room > 0.0 ? std::clamp(1.0 - h / room, 0.0, 1.0) : 0.0;
    entry.weights[0] = static_cast<float>(entry.weights[0] * m);
    entry.weights[1] = static_cast<float>(entry.weights[1] * m);
    return entry;
}

} // namespace KELMIRO::decode
