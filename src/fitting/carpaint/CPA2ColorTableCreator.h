#pragma once

#include "fitting/carpaint/CarPaintProcessingBase.h"
#include "utils/Texture.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::carpaint::v2 {

// A colour sample as the encoder hands it over: directions outside the coat,
// weight, and `channels` colour values (borrowed).
struct ColorTableInputSample
{
    float view[3];
    float light[3];
    float weight;
    const float* color;
};

// A sample placed in the (thetaF, thetaI) plane inside the coat; its colour
// is scaled to channel mean 1. Only samples of positive weight take part.
struct ColorTableSample
{
    float view[3];
    float light[3];
    float thetaF;
    float thetaI;
    float weight;
    float* color;
};

// The three border chains of the measured region used outside the
// triangulation: chain 0 along low thetaF (sorted by thetaI), chain 1 along
// low thetaI and chain 2 along high thetaI (both sorted by thetaF).
struct ColorTableHull
{
    struct Chain
    {
        std::vector<std::size_t> indices;
        // min thetaF, min thetaI, max thetaF, max thetaI
        std::array<float, 4> bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    };
    std::array<Chain, 3> chains;
    std::size_t maxThetaFSample = 0;
    float maxThetaF = 0.0f;
    std::size_t corner01 = 0;
    std::size_t corner02 = 0;
};

// The colour table of VudUrira2 data: for every (thetaF, thetaI) a colour of
// channel mean 1 that tints the fitted BRDF. Texel (i, j) stands for
// thetaF = i / width · π/2 and thetaI = j / height · π/2 (lower edges).
class CPA2ColorTableCreator : public CarPaintProcessingBase
{
public:
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

    // Takes the samples into a coat of the index (refracting unless
    // nonRefractive; none at an index of at most 1); the colour
    // specification gives the channel count. A colour of channel mean 0
    // becomes neutral (all channels 1).
    void setSamples(float refractiveIndex, bool nonRefractive, const ColorTableInputSample* input, std::size_t count,
                    const ColorSpecPtr& colorSpec);

    // Resizes the table to width × height × 1 × channels and fills it.
    // Throws std::runtime_error "No color sample given to create color
    // table" without samples; errors of the interpolation pass through.
    void create(std::size_t width, std::size_t height, KELMIRO::utils::Texture<float>& table);

    std::size_t channelCount() const noexcept { return channels; }
    const std::vector<ColorTableSample>& tableSamples() const noexcept { return samples; }

protected:
    virtual void fill(std::size_t width, std::size_t height, KELMIRO::utils::Texture<float>& table) = 0;

    std::size_t channels = 0;
    std::vector<ColorTableSample> samples;
    std::vector<float> colourPool;
    ColorSpecPtr colorSpec;
};

// Interpolation over a Delaunay triangulation of the valid samples, whose
// slender border triangles are peeled off; outside the triangles the colour
// comes from the three border chains.
class CPA2ColorTableCreatorSparseDelaunay : public CPA2ColorTableCreator
{
public:
    using Triangle = std::array<std::size_t, 3>;
    using Edge = std::array<std::size_t, 2>;
    using Weight = std::pair<std::size_t, double>;

    struct BoundaryTriangle
    {
        std::size_t triangle;
        int boundaryEdgeCount;
        std::vector<Edge> boundaryEdges;
    };

    // Sample indices; slender border triangles removed.
    std::vector<Triangle> triangulate() const;
    std::vector<BoundaryTriangle> boundaryTriangles(const std::vector<Triangle>& triangles) const;
    // Largest ratio of an edge to the height over it.
    double slenderness(const Triangle& triangle) const;
    // The triangles' border edges, then every sample outside them joined to
    // its nearest joined sample.
    std::vector<Edge> buildHullEdges(const std::vector<Triangle>& triangles) const;
    ColorTableHull computeHullChains(const std::vector<Edge>& edges) const;
    std::vector<std::size_t> traceChain(const std::vector<Edge>& edges, std::size_t start, int axis,
                                        double slope) const;
    std::array<Weight, 3> interpolate(const std::vector<Triangle>& triangles, const ColorTableHull& hull, float thetaF,
                                      float thetaI) const;
    std::array<Weight, 2> interpolateAlongChain(float value, int axis, const std::vector<std::size_t>& chain) const;
    // The barycentric weights in the first triangle holding (thetaF, thetaI).
    bool findTriangle(const std::vector<Triangle>& triangles, float x, float y, std::array<Weight, 3>& out) const;

    const double peelRatio = 4.0;
    const double lowThetaFSlope = 4.0;
    const double lowThetaISlope = 0.75;
    const double highThetaISlope = 0.75;
    const double maxTurnAngle = 80.0;

protected:
    void fill(std::size_t width, std::size_t height, KELMIRO::utils::Texture<float>& table) override;

private:
    float coordinate(std::size_t sample, int axis) const;
};

} // namespace KELMIRO::fitting::carpaint::v2
