/*
 * Evaluates the base layer of a car paint for one pair of directions, optionally seen through a
 * clear coat. A value runs through the coat step first, which returns a factor and may bend both
 * directions; the lobes from LobeEvaluation are then taken at whatever directions came out, and
 * the colour evaluation also tints the result from a table. No state is kept between calls: each
 * function works on its arguments and local copies. computeRefractedDirections goes the other way,
 * from angles inside the coat to directions outside it.
 */
#include "carpaint/cpa2/CarPaintBRDF.h"

#include "carpaint/cpa2/LobeEvaluation.h"

#include "brdf/ClearCoatModels.h"
#include "utils/BilinearSampling.h"
#include "utils/HalfDiff.h"
#include "utils/Refraction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::cpa2 {

namespace {

constexpr float halfPi = 1.5707964f;

using detail::cookTorranceLobes;
using detail::ggxLobes;
using detail::halfVector;
using detail::lobesWithHalf;

void checkModel(const CarPaintBRDFParameters& data)
{
    // Models 0 and 1 pass; the test is by value, so a number read from elsewhere, such as 2, ends
    // in the exception instead of in one of the two formulas.
    if (data.model != 0 && data.model != 1)
        throw std::runtime_error("Invalid model");
}

} // namespace

namespace CarPaintBRDF {

float evaluateCookTorranceLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light)
{
    return cookTorranceLobes(data, view, light, halfVector(view, light));
}

float evaluateGGXLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light)
{
    return ggxLobes(data, view, light, halfVector(view, light));
}

float evaluateLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light)
{
    return lobesWithHalf(data, view, light, halfVector(view, light));
}

float evaluate(const CarPaintBRDFParameters& data, TransmissionModelPtr model, float ior, const float* coatNormal,
               const Vector3& view, const Vector3& light)
{
    // The base layer sees the directions refracted into the coat, as the
    // fit and the renderer take them.
    Vector3 v = view;
    // Both directions are copied because the non-const overload called next overwrites its
    // arguments with the refracted ones.
    Vector3 l = light;
    const float factor = evaluateClearcoatTransmission(model, ior, coatNormal, v, l);
    checkModel(data);
    return evaluateLobes(data, v, l) * factor;
}

void evaluateColor(float* out, float scale, const CarPaintBRDFParameters& data, TransmissionModelPtr model, float ior,
                   const float* coatNormal, const ColorTable& table, const Vector3& view, const Vector3& light)
{
    // Lobes and colour table both in the coat's frame of directions: the
    // encoder fits the one and fills the other from refracted directions.
    Vector3 v = view;
    Vector3 refractedLight = light;
    const float factor = evaluateClearcoatTransmission(model, ior, coatNormal, v, refractedLight);
    const Vector3 h = halfVector(v, refractedLight);
    // Computed before `out` is touched, so an invalid model throws with the caller's buffer
    // unchanged.
    const float value = lobesWithHalf(data, v, refractedLight, h) * factor * scale;

    // The normalised light serves the table angle alone; the lobes above took it as the coat
    // returned it. A zero light skips the division, its dot product with h is 0, and θi becomes
    // π/2, the far edge of the table.
    const float lightLength = refractedLight.norm();
    const Vector3 l = lightLength > 0.0f ? Vector3(refractedLight / lightLength) : refractedLight;
    // Rounding can push a cosine slightly past 1, where acos would return NaN; the clamp prevents
    // that.
    const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    const float thetaI = std::acos(std::clamp(l.dot(h), -1.0f, 1.0f));
    // Texel centres lie at whole numbers, hence the half-texel shift. With 64 columns, θf = π/4
    // gives 0.5 · 64 − 0.5 = 31.5, midway between texels 31 and 32, and θf = 0 gives −0.5.
    const float x = thetaF / halfPi * static_cast<float>(table.width()) - 0.5f;
    const float y = thetaI / halfPi * static_cast<float>(table.height()) - 0.5f;
    const std::uint64_t channels = table.channels();
    utils::sampleBilinear(table, x, y, out, false, false, channels, 0);
    for (std::uint64_t c = 0; c < channels; ++c)
        out[c] *= value;
}

} // namespace CarPaintBRDF

void evaluateClearcoatTransmission(const TransmissionModelPtr& model, float ior, const float* coatNormal,
                                   const Vector3& view, const Vector3& light, float& factor)
{
    factor = 1.0f;
    // Written as a negated comparison so that a NaN index also counts as no coat.
    if (!model || !(ior > 1.0f))
        return;
    // The model can overwrite the arrays it is given; here they are dropped after the call, so the
    // caller's directions stay as they were.
    float l[3] = {light(0), light(1), light(2)};
    float v[3] = {view(0), view(1), view(2)};
    factor = model->evaluate(coatNormal, ior, l, v);
}

float evaluateClearcoatTransmission(const TransmissionModelPtr& model, float ior, const float* coatNormal,
                                    Vector3& view, Vector3& light)
{
    if (!model || !(ior > 1.0f))
        return 1.0f;
    float l[3] = {light(0), light(1), light(2)};
    float v[3] = {view(0), view(1), view(2)};
    const float factor = model->evaluate(coatNormal, ior, l, v);
    light = Vector3(l[0], l[1], l[2]);
    view = Vector3(v[0], v[1], v[2]);
    return factor;
}

bool computeRefractedDirections(float thetaH, float thetaD, float ior, Vector3& first, Vector3& second)
{
    const Vector3 h(std::sin(thetaH), 0.0f, std::cos(thetaH));
    const Vector3 d(std::sin(thetaD), 0.0f, std::cos(thetaD));
    const utils::DirectionPair pair = utils::fromHalfDiff(h, d);
    first = pair.a;
    second = pair.b;
    // With equal indices there is nothing to refract, so the pair is returned as built from the
    // two angles.
    if (ior == 1.0f)
        return false;

    // Out of the coat: the reversed direction crosses from index ior into 1,
    // and the result is flipped back to point away from the surface.
    float reflectance = 0.0f;
    Vector3 refracted;
    // A failure here also clears the second direction, which has not been refracted yet and would
    // otherwise still be the one inside the coat.
    if (utils::refract(Vector3(-first), ior, 1.0f, refracted, reflectance)) {
        first.setZero();
        second.setZero();
        return true;
    }
    first = -refracted;
    if (utils::refract(Vector3(-second), ior, 1.0f, refracted, reflectance)) {
        second.setZero();
        return true;
    }
    second = -refracted;
    return false;
}

} // namespace KELMIRO::cpa2
