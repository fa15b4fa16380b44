#pragma once

#include "utils/Texture.h"
#include "vk/image/MatrixT.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::carpaint {

using Direction = vk::MatrixT<float, 3, 1>;
using Point2 = vk::MatrixT<float, 2, 1>;
using SamplingTable = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Model tags of the "BRDF" text, in the order they are tried.
enum CarPaintModel : std::int32_t {
    carPaintModelCarpaint = 0, // "CARPAINT("
    carPaintModelTeskV2 = 1, // "M.TESK.V2(": the coat value divided by n²
    carPaintModelOrmundV1 = 2, // "M.ORMUND.V1(": no lobe value at all
};

struct CarPaintLobe
{
    float weight = 0.0f;
    float roughness = 0.0f;
    float f0 = 0.0f;
};

// A Lambert term and up to five Cook-Torrance lobes under a clear coat of
// refractive index binderIOR.
struct CarPaintBRDF
{
    static constexpr std::int32_t maxLobes = 5;

    std::int32_t model = carPaintModelCarpaint;
    float binderIOR = 1.45f;
    std::int32_t lobeCount = 0;
    float diffuse = 0.0f;
    std::array<CarPaintLobe, maxLobes> lobes{};

    // The lobe value seen through the coat, cosine-weighted by light.z; the
    // Fresnel reflectances of the coat for view and light come back through
    // the out-parameters. Directions point away from the surface.
    float evaluate(const Direction& view, const Direction& light, float& viewReflectance,
                   float& lightReflectance) const;

    // The lobe sum for two directions inside the coat (both pointing up).
    float evaluateLobes(const Direction& a, const Direction& b) const;

    // The importance-sampling table of the lobes: nThetaL·nPhiL rows (light
    // directions through half vectors) by nThetaV·nPhiV columns (views).
    void fillSamplingTable(SamplingTable& table, int nThetaV, int nPhiV, int nThetaL, int nPhiL) const;
};

// The colour table that tints the lobe value per channel: either a grid over
// half-difference angles or a table over sampled view and light directions.
class CarPaintColorTable
{
public:
    CarPaintColorTable();

    bool isGrid = true;
    std::int32_t channels = 0;
    std::int32_t nThetaH = 0;
    std::int32_t nThetaD = 0;
    std::int32_t nPhiD = 0;
    std::int32_t nThetaDxPhiD = 0;
    std::vector<Direction> viewDirs;
    std::vector<Direction> lightDirs;
    // Grid: ((iThetaH × nThetaD + iThetaD) × nPhiD + iPhiD) × channels + c;
    // sampled: (iView × nLights + iLight) × channels + c.
    std::vector<float> values;
    utils::HemisphereLerpLUT viewLUT;
    utils::HemisphereLerpLUT lightLUT;

    // Chunk 1 describes the form and sizes, chunk 2 is the table itself.
    void setFromParameterChunks(const std::vector<float>& chunk1, const std::vector<float>& chunk2);

    // Leaves isGrid and the lookup tables alone.
    void clear();

    // Builds viewLUT and lightLUT for the sampled form; the grid form needs
    // none.
    void buildLookupTables();

    // Trilinear lookup in the half-difference grid; writes channels values.
    void lookupHalfDiff(float* out, const Direction& view, const Direction& light) const;
    // Blend of the sampled table through the view and light tables; a table
    // without entries stands for direction 0 with weight 1.
    void lookupSampled(float* out, const Direction& view, const Direction& light) const;
};

// Builds the table over the representation-1 points of the directions.
void buildFromDirections(utils::HemisphereLerpLUT& table, const std::vector<Direction>& directions,
                         utils::ProgressListener* progress = nullptr);

// The BRDF value times scale, tinted by the colour table: colorTable.channels
// floats into out. Both directions have positive z.
void evaluateCarPaintBrdf(float* out, float scale, const CarPaintBRDF& brdf, const CarPaintColorTable& colorTable,
                          const Direction& view, const Direction& light);

// Representation 1: the stereographic square; 2: polar angles (θ, φ) in
// radians. Others throw std::invalid_argument "Invalid point representation".
void directionsToPoints(const std::vector<Direction>& directions, std::vector<Point2>& points, int representation);
void pointsToDirections(const std::vector<Point2>& points, std::vector<Direction>& directions, int representation);

// The grid form as a width nThetaH, height nThetaD, depth nPhiD half texture.
void convertColorTableToHalfTexture(const CarPaintColorTable& colorTable, utils::Texture<vk::half>& texture);

} // namespace KELMIRO::carpaint
