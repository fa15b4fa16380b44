#pragma once

#include "vk/image/Image.h"

#include <cstdint>
#include <memory>

namespace KELMIRO::brdf {

// Per-pixel self-shadowing of the diffuse term of a spatially varying BRDF.
// Each pixel carries numberOfCoefficients() shadow coefficients; a model
// turns them into a shadow value for a light direction. Models hold no state
// that changes after construction, so many threads may use one.
class SVBRDFShadowModel
{
public:
    virtual ~SVBRDFShadowModel() = default;

    // Adds the shadow contribution for the light direction (x, y, z) to
    // out[0 .. channels). pixelRecord holds the pixel's normal in its first
    // three values and its diffuse colour from the fourth value on.
    virtual void applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                             const float* pixelRecord) const = 0;
    virtual int numberOfCoefficients() const = 0;
    // The shadow texture of width × height pixels whose coefficients start
    // at (x + y × width) × stride; models without one leave out empty.
    virtual void makeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                                   int stride) const = 0;
};

// Six polynomial coefficients in the light direction.
class PTMShadowModel final : public SVBRDFShadowModel
{
public:
    void applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                     const float* pixelRecord) const override;
    int numberOfCoefficients() const override { return 6; }
    void makeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                           int stride) const override;
};

// Four values per cosine lobe; the renderer evaluates them, the CPU path
// adds nothing.
class CosLobesShadowModel final : public SVBRDFShadowModel
{
public:
    explicit CosLobesShadowModel(int lobes);

    void applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                     const float* pixelRecord) const override;
    int numberOfCoefficients() const override { return 4 * lobes; }
    void makeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                           int stride) const override;

private:
    std::int32_t lobes;
};

// An n × n grid over the projected light hemisphere, in row order, each cell
// holding `channels` shadow values; looked up bilinearly.
class ExplicitShadowModelBase
{
public:
    // Throws std::invalid_argument for a grid size or channel count below 1.
    ExplicitShadowModelBase(int gridSize, int channels);
    virtual ~ExplicitShadowModelBase() = default;

protected:
    struct GridSample
    {
        std::int32_t cells[4];
        float weights[4];
    };

    // False for a light at or below z = −1 (and NaN), where the projection
    // has no point.
    bool gridSample(float x, float y, float z, GridSample& sample) const;
    int coefficientCount() const { return n * n * channels; }
    void writeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                            int stride) const;

    std::int32_t n;
    float maxGridCoordinate;
    std::int32_t channels;
};

// One shadow value per cell, shared by all colour channels.
class ExplicitShadowModelDiffuse final : public ExplicitShadowModelBase, public SVBRDFShadowModel
{
public:
    explicit ExplicitShadowModelDiffuse(int gridSize);

    void applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                     const float* pixelRecord) const override;
    int numberOfCoefficients() const override { return coefficientCount(); }
    void makeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                           int stride) const override;
};

// One shadow value per cell and colour channel.
class ExplicitShadowModelColor final : public ExplicitShadowModelBase, public SVBRDFShadowModel
{
public:
    ExplicitShadowModelColor(int gridSize, int channels);

    // Channels past the grid's own have no shadow values and stay unchanged.
    void applyShadow(float* out, int channels, float x, float y, float z, const float* coefficients,
                     const float* pixelRecord) const override;
    int numberOfCoefficients() const override { return coefficientCount(); }
    void makeShadowTexture(vk::Image<vk::half>& out, int width, int height, const float* coefficients,
                           int stride) const override;
};

// The model of an SVBRDF's shadow model type: 1 PTM, 2 two cosine lobes,
// 3 a diffuse 5 × 5 grid, 4 a three-channel 5 × 5 grid; empty for 0 (none)
// and any other type.
std::shared_ptr<SVBRDFShadowModel> createShadowModel(int type);

} // namespace KELMIRO::brdf
