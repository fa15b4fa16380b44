#pragma once

#include <vector>

namespace KELMIRO::utils {

// Points are packed coordinate after coordinate, `dimension` values per
// point; results hold point indices into that list. The caller's points are
// copied and never changed.

// Facets of the convex hull, `dimension` indices per facet, all oriented the
// same way. Throws std::invalid_argument when dimension >= point count and
// std::runtime_error when qhull fails or yields a non-simplicial facet.
void convexHull(const std::vector<double>& points, int dimension, std::vector<int>& result);

// Simplices of the Delaunay triangulation (lower hull only), dimension + 1
// indices per simplex. Throws std::invalid_argument when dimension + 1 >=
// point count and std::runtime_error when qhull fails or yields a
// non-simplicial facet.
void delaunay(const std::vector<double>& points, int dimension, std::vector<int>& result);

// As delaunay, for input that may be cospherical (in 2-D: four or more points
// on one circle, such as directions of equal polar angle in the parabolic
// map), which delaunay refuses or triangulates incompletely. qhull adds a
// point at infinity ('Qz'), so dimension + 1 points already form a simplex,
// and splits the merged cospherical facets into simplices ('Qt'); some may
// be flat. Throws std::invalid_argument when dimension + 1 > point count and
// std::runtime_error when qhull fails (e.g. on collinear input).
void delaunayCospherical(const std::vector<double>& points, int dimension, std::vector<int>& result);

} // namespace KELMIRO::utils
