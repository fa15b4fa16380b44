#pragma once

#include "utils/Texture.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <filesystem>
#include <list>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::mview {

class SceneObject;

// What the scene objects read of the render settings.
class RenderSettings
{
public:
    // Spherical-harmonics bands of the visibility (n² coefficients); 0 or
    // less asks for none.
    int visibilityBands = 0;
    // Where the views and fitted expansions of covered cells are written as
    // debug images; empty writes none.
    std::filesystem::path visibilityDebugFolder;
};

// The objects that block each other's view.
class Scene
{
public:
    std::list<boost::shared_ptr<SceneObject>> objects;
};

// Sizes of the visibility precomputation.
inline constexpr int visibilityGridSize = 128;
inline constexpr int visibilityViewSize = 128;

// For each cell of a gridSize x gridSize grid over the rectangle that bounds
// the object's texture coordinates and that lies on its surface, renders
// every object of the scene (its stored vertices, no transform) into a
// stereographic view of the hemisphere around the surface normal, and fits
// the open (1) and blocked (0) directions with spherical harmonics of
// `bands` bands. Coefficient k of the cell in row i, column j is at texel
// (j, i), layer k / 4, channel k % 4 of the returned half-float image (4
// channels, ⌈bands² / 4⌉ layers); cells off the surface hold zeros. Views
// with more than one covered pixel are written to `debugFolder`
// (occl_<column>_<row>.png and .sh.exr, three-digit numbers) unless it is
// empty. Needs a GL context current on the calling thread; leaves clear
// colour 0, depth test and face culling off, the viewport at the view size
// and framebuffer 0 bound. Throws std::invalid_argument for bands < 1 or
// gridSize < 1, std::runtime_error for GL, shader and image-writing failures.
utils::Texture<vk::half> computeVisibility(const SceneObject& object, const Scene& scene, int bands, int gridSize,
                                           const std::filesystem::path& debugFolder,
                                           utils::ProgressListener* progress);

// The directions of the view pixels inside the unit disk, row by row from
// the first row GL returns: pixel (a, b) in [-1, 1]² sees
// (2a, 2b, 1 - a² - b²) / (1 + a² + b²) in the frame (tangent, bitangent,
// normal). 12,892 of them for the 128 x 128 view.
std::vector<std::array<float, 3>> visibilityViewDirections();

} // namespace KELMIRO::mview
