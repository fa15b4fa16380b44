/*
 * Turns per-pixel shadow coefficients into a value that is added to the caller's output channels,
 * either from a polynomial in the light direction or from a grid looked up bilinearly. Both ways
 * scale the value by a weight built from the diffuse colour and keep that weight at or above one
 * common floor. The grid models share a base that finds the four cells and weights for a light and
 * also lays the grids out as a texture; the other models only clear the texture they are given. A
 * factory picks the model from a type number.
 */
#include "brdf/SVBRDFShadowModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

// The darkening never vanishes, even for a black diffuse colour.
constexpr float minimumWeight = 0.002f;

} // namespace

void PTMShadowModel::applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                                 const float* pixelRecord) const
{
    const float* c = coefficients;
    // The cap at 0 lets the polynomial darken but not brighten. With 0 as the first argument,
    // std::min also returns 0 for a NaN polynomial, because the comparison fails.
    const float s = std::min(0.0f, c[1] * y * y + c[0] * x * x + c[2] * x * y + c[3] * x + c[4] * y + c[5]);
    const float* diffuse = pixelRecord + 3;
    // A diffuse value of 0.4 at z = 1 with s = -0.5 adds -0.2. At z <= 0 the product cannot exceed
    // the floor for a non-negative diffuse colour, so 0.002 * s is added.
    for (int i = 0; i < channels; ++i)
        out[i] += std::max(minimumWeight, z * diffuse[i]) * s;
}

void PTMShadowModel::makeShadowTexture(vk::Image<vk::half>& out, int, int, const float*, int) const
{
    out.clear();
}

CosLobesShadowModel::CosLobesShadowModel(int lobes)
    : lobes(lobes)
{
}

void CosLobesShadowModel::applyShadow(float*, int, float, float, float, const float*, const float*) const { }

void CosLobesShadowModel::makeShadowTexture(vk::Image<vk::half>& out, int, int, const float*, int) const
{
    out.clear();
}

ExplicitShadowModelBase::ExplicitShadowModelBase(int gridSize, int channels)
    : n(gridSize)
    , maxGridCoordinate(static_cast<float>(gridSize - 1))
    , channels(channels)
{
    // With at least one cell, n - 1 is a valid index, so the clamps in gridSample end on a real
    // cell.
    if (gridSize < 1 || channels < 1)
        throw std::invalid_argument("explicit shadow model needs a grid size and a channel count of at least 1");
}

bool ExplicitShadowModelBase::gridSample(float x, float y, float z, GridSample& sample) const
{
    // Written as a negated comparison so that NaN is rejected too; past this point the divisor z +
    // 1 is positive.
    if (!(z > -1.0f))
        return false;
    // Projects a unit direction onto the unit disc: straight up lands at the centre, a light at z
    // = 0 on the rim.
    const float q = 1.0f / (z + 1.0f);
    // NaN coordinates (from NaN x or y) go to the first cell instead of an
    // undefined index.
    const auto clamped = [this](float value) {
        if (!(value > 0.0f))
            return 0.0f;
        return std::min(value, maxGridCoordinate);
    };
    // Maps -1..1 to cell units with cell centres at whole numbers. For n = 5, x = 0.5, z = 0 this
    // is 0.75 * 5 - 0.5 = 3.25, a blend of 0.75 of column 3 and 0.25 of column 4.
    const float u = clamped((q * x * 0.5f + 0.5f) * static_cast<float>(n) - 0.5f);
    const float v = clamped((q * y * 0.5f + 0.5f) * static_cast<float>(n) - 0.5f);
    const auto i = static_cast<std::int32_t>(std::floor(u));
    const auto j = static_cast<std::int32_t>(std::floor(v));
    const float fu = u - static_cast<float>(i);
    const float fv = v - static_cast<float>(j);
    // In the last column the right neighbour would lie outside the grid; there fu is 0, so
    // repeating the cell changes nothing.
    const std::int32_t i1 = std::min(i + 1, n - 1);
    const std::int32_t j1 = std::min(j + 1, n - 1);
    sample.cells[0] = i + n * j;
    sample.cells[1] = i1 + n * j;
    sample.cells[2] = i + n * j1;
    sample.cells[3] = i1 + n * j1;
    sample.weights[0] = (1.0f - fu) * (1.0f - fv);
    sample.weights[1] = fu * (1.0f - fv);
    sample.weights[2] = (1.0f - fu) * fv;
    sample.weights[3] = fu * fv;
    return true;
}

void ExplicitShadowModelBase::writeShadowTexture(vk::Image<vk::half>& out, int width, int height,
                                                 const float* coefficients, int stride) const
{
    // Negative sizes become 0 here, since a direct conversion to unsigned would wrap to a huge
    // image.
    const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : 0;
    const auto size = static_cast<std::uint64_t>(n);
    const auto c = static_cast<std::uint64_t>(channels);
    out.resize(w * size, h * size, 1, c);
    if (out.isEmpty())
        return;
    const auto pixelStride = static_cast<std::uint64_t>(std::max(stride, 0));
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // The stride may exceed the size of one grid; values after the grid are skipped.
            const float* grid = coefficients + (x + y * w) * pixelStride;
            for (std::uint64_t j = 0; j < size; ++j)
                for (std::uint64_t k = 0; k < size; ++k) {
                    const float* cell = grid + (j * size + k) * c;
                    // The loop below writes through this pointer, which relies on the channels of
                    // a texel lying next to each other.
                    vk::half* texel = &out(x * size + k, y * size + j, 0, 0);
                    for (std::uint64_t ch = 0; ch < c; ++ch)
                        texel[ch] = vk::half(cell[ch]);
                }
        }
}

ExplicitShadowModelDiffuse::ExplicitShadowModelDiffuse(int gridSize)
    : ExplicitShadowModelBase(gridSize, 1)
{
}

void ExplicitShadowModelDiffuse::applyShadow(float* out, int channels, float x, float y, float z,
                                             const float* coefficients, const float* pixelRecord) const
{
    GridSample sample;
    // On false the sample was never filled, so it must not be read.
    if (!gridSample(x, y, z, sample))
        return;
    float s = 0.0f;
    for (int k = 0; k < 4; ++k)
        s += sample.weights[k] * coefficients[sample.cells[k]];
    const float* diffuse = pixelRecord + 3;
    for (int i = 0; i < channels; ++i)
        out[i] += std::max(minimumWeight, (1.0f - z) * diffuse[i]) * s;
}

void ExplicitShadowModelDiffuse::makeShadowTexture(vk::Image<vk::half>& out, int width, int height,
                                                   const float* coefficients, int stride) const
{
    writeShadowTexture(out, width, height, coefficients, stride);
}

ExplicitShadowModelColor::ExplicitShadowModelColor(int gridSize, int channels)
    : ExplicitShadowModelBase(gridSize, channels)
{
}

void ExplicitShadowModelColor::applyShadow(float* out, int channels, float x, float y, float z,
                                           const float* coefficients, const float* pixelRecord) const
{
    GridSample sample;
    if (!gridSample(x, y, z, sample))
        return;
    const float* diffuse = pixelRecord + 3;
    // A grid of one channel (a grey file) shadows every channel alike.
    const bool grey = this->channels == 1;
    // The parameter hides the member, hence this->channels for the grid's own count. The minimum
    // keeps source inside a cell's values.
    const int shadowed = grey ? channels : std::min(channels, this->channels);
    for (int i = 0; i < shadowed; ++i) {
        const int source = grey ? 0 : i;
        float s = 0.0f;
        // Cells are numbered per cell, not per value: cell 12, channel 2 of a three-channel grid
        // is value 38.
        for (int k = 0; k < 4; ++k)
            s += sample.weights[k] * coefficients[sample.cells[k] * this->channels + source];
        out[i] += std::max(minimumWeight, (1.0f - z) * diffuse[i]) * s;
    }
}

void ExplicitShadowModelColor::makeShadowTexture(vk::Image<vk::half>& out, int width, int height,
                                                 const float* coefficients, int stride) const
{
    writeShadowTexture(out, width, height, coefficients, stride);
}

std::shared_ptr<SVBRDFShadowModel> createShadowModel(int type)
{
    switch (type) {
    case 1:
        return std::make_shared<PTMShadowModel>();
    case 2:
        return std::make_shared<CosLobesShadowModel>(2);
    case 3:
        return std::make_shared<ExplicitShadowModelDiffuse>(5);
    case 4:
        return std::make_shared<ExplicitShadowModelColor>(5, 3);
    default:
        return nullptr;
    }
}

} // namespace KELMIRO::brdf
