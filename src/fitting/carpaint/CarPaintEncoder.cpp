#include "fitting/carpaint/CarPaintEncoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "utils/Refraction.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using Vector3 = vk::MatrixT<float, 3, 1>;

// z of the unit half vector below which a sample counts as far from the
// specular direction (30°).
constexpr float farFromSpecularZ = 0.866f;

Vector3 toVector(const float* v)
{
    return Vector3(v[0], v[1], v[2]);
}

Vector3 normalizedOrZero(const Vector3& v)
{
    const float length = std::sqrt(v(0) * v(0) + v(1) * v(1) + v(2) * v(2));
    return length > 0.0f ? Vector3(v(0) / length, v(1) / length, v(2) / length) : v;
}

float halfVectorZ(const float* view, const float* light)
{
    return normalizedOrZero(toVector(view) + toVector(light))(2);
}

using DirectionKey = std::pair<float, float>;

DirectionKey polarKey(const float* d)
{
    const float theta = std::acos(std::clamp(d[2], -1.0f, 1.0f));
    float phi = std::atan2(d[1], d[0]);
    if (phi < 0.0f)
        phi += 2.0f * std::numbers::pi_v<float>;
    return {theta, phi};
}

std::int32_t numberOf(std::map<DirectionKey, std::int32_t>& numbers, const float* d)
{
    return numbers.try_emplace(polarKey(d), static_cast<std::int32_t>(numbers.size())).first->second;
}

} // namespace

EncoderSettings& copyEncoderSettings(EncoderSettings& target, const EncoderSettings& source)
{
    target = source;
    target.maxLobes = 1;
    target.fitNorm = 0;
    target.patchBorder = target.patchSize / 2;
    SamplePreparationOptions& p = target.samplePreparation;
    p.keepR15ForColorTable = false;
    p.removeHighlightSamples = false;
    p.reduceNearHighlightSamples = false;
    p.fitNormalTilt = false;
    p.boostR45as45 = false;
    p.removeR15as80ForColorTable = false;
    p.addVirtualFlakeSample = false;
    return target;
}

CarPaintEncoder::CarPaintEncoder(SourceColorSpecs specs, const std::wstring& debugDirectory)
    : sourceColorSpecs(std::move(specs))
{
    setDebugOutput(!debugDirectory.empty(), debugDirectory);
    if (sourceColorSpecs.empty())
        sourceColorSpecs.emplace(3, ymf::resource::colorSpecSRGB_E());
}

void CarPaintEncoder::resetSamples()
{
    sampleStore.clear();
    valuePool.clear();
}

float CarPaintEncoder::clearCoatIndex()
{
    return data.coating.representationItem() ? data.coating.ior() : 1.0f;
}

bool CarPaintEncoder::addSamples(const brdffitting::BrdfInputSamples& samples, const ColorSpecPtr& colorSpec)
{
    const std::uint64_t c = samples.numChannels();
    const std::uint64_t n = samples.numSamples();
    sourceColorSpecs[c] = colorSpec;

    // A small set is balanced so that the few samples far from the highlight
    // weigh as much as those near it.
    float farFactor = 1.0f;
    float nearFactor = 1.0f;
    if (n > 0 && n < 100) {
        std::uint64_t counted = 0, far = 0, near = 0;
        const brdffitting::SampleRecord* r = samples.firstColorRecord();
        for (std::uint64_t i = 0; i < n; ++i, r = r->next) {
            if (!(r->channels()[0].weight > 0.0f))
                continue;
            ++counted;
            if (r->numLights == 1 && halfVectorZ(r->view, r->lights()[0].direction) < farFromSpecularZ)
                ++far;
            else
                ++near;
        }
        if (far > 0 && near > 0) {
            farFactor = static_cast<float>(counted) / static_cast<float>(far);
            nearFactor = static_cast<float>(counted) / static_cast<float>(near);
        }
    }

    KELMIRO::utils::Texture<float> valueImage(1, 1, 1, std::max<std::uint64_t>(c, 1));
    std::vector<float> colorValues(c);
    std::map<DirectionKey, std::int32_t> viewNumbers, lightNumbers;
    const brdffitting::SampleRecord* r = samples.firstColorRecord();
    for (std::uint64_t i = 0; i < n; ++i, r = r->next) {
        if (r->numLights != 1)
            continue;
        const float* view = r->view;
        const float* light = r->lights()[0].direction;
        const float mean = r->integral;
        for (std::uint64_t k = 0; k < c; ++k) {
            valueImage.data()[k] = r->channels()[k].value;
            colorValues[k] = r->channels()[k].value / mean;
        }
        const float factor = halfVectorZ(view, light) < farFromSpecularZ ? farFactor : nearFactor;
        const float weight = factor * r->channels()[0].weight;
        const std::int32_t viewIndex = numberOf(viewNumbers, view);
        const std::int32_t lightIndex = numberOf(lightNumbers, light);
        if (weight > 0.0f)
            addSample(viewIndex, lightIndex, {view[0], view[1], view[2]}, {light[0], light[1], light[2]}, mean,
                      valueImage, colorValues.data(), weight);
    }
    return true;
}

void CarPaintEncoder::addSample(std::int32_t viewIndex, std::int32_t lightIndex, const std::array<float, 3>& view,
                                const std::array<float, 3>& light, float meanValue,
                                const KELMIRO::utils::Texture<float>& valueImage, const float* colorValues, float weight)
{
    const std::uint64_t c = valueImage.channels();
    if (valuePool.empty() || valuePool.back().used + c > valueBlockSize)
        valuePool.push_back({std::make_unique<float[]>(valueBlockSize), 0});
    ValueBlock& block = valuePool.back();
    float* stored = block.values.get() + block.used;
    std::copy_n(colorValues, c, stored);
    block.used += c;

    Vector3 v = toVector(view.data());
    Vector3 l = toVector(light.data());
    if (!data.coating.isNonRefractive()) {
        const float ior = clearCoatIndex();
        Vector3 refracted;
        float reflectance = 0.0f;
        // Total internal reflection cannot happen entering the denser coat.
        if (!KELMIRO::utils::refract(v, 1.0f, ior, refracted, reflectance))
            v = Vector3(refracted(0), refracted(1), -refracted(2));
        if (!KELMIRO::utils::refract(l, 1.0f, ior, refracted, reflectance))
            l = Vector3(refracted(0), refracted(1), -refracted(2));
    }
    const Vector3 h = normalizedOrZero(v + l);
    const Vector3 ln = normalizedOrZero(l);

    PatchData record;
    record.viewDirection = view;
    record.lightDirection = light;
    record.thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    record.thetaI = std::acos(std::clamp(ln(0) * h(0) + ln(1) * h(1) + ln(2) * h(2), -1.0f, 1.0f));
    record.meanValue = meanValue;
    record.image = KELMIRO::utils::Texture<half>(vk::Image<half>(valueImage));
    record.colorValues = stored;
    record.weight = weight;
    record.viewIndex = viewIndex;
    record.lightIndex = lightIndex;
    sampleStore.push_back(std::move(record));
}

ColorSpecPtr CarPaintEncoder::sourceColorSpec() const
{
    std::uint64_t channels = sampleStore.empty() ? 0 : 1;
    for (const PatchData& record : sampleStore)
        if (record.colorValues != nullptr && record.numChannels() > 1) {
            channels = record.numChannels();
            break;
        }
    const auto found = sourceColorSpecs.find(channels);
    if (found == sourceColorSpecs.end())
        throw std::runtime_error("Cannot find correct source color spec in CPA2 encoder");
    return found->second;
}

} // namespace KELMIRO::fitting::carpaint::v2
