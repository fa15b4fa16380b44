/*
 * Decodes legacy SVBRDF files and evaluates, samples and exports them. load reads the container
 * and the model word, lets configure derive the texel sizes and models from it, and then fills map
 * level 0 with interleaved floats. In a texel the normal comes first, then diffuse and specular
 * colour, the model's parameters and the shadow values. Evaluation and sampling go through lookup
 * and colours to split a texel, while the export methods repack the levels into half float
 * textures and assemble the shader text. The offsets in colours, configure and the export code
 * describe one layout and have to change together.
 */
#include "legacy/btfdecode/Svbrdf.h"

#include "brdf/Vector3.h"
#include "decode/common/WardLobeDensity.h"
#include "legacy/btfdecode/GpuExport.h"
#include "legacy/btfdecode/SvbrdfShaders.h"
#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/TextureStruct.h"
#include "vk/base/RegularFileReading.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

using brdf::detail::cross3;
using brdf::detail::dot3;
using brdf::detail::normalize3;

namespace {

constexpr float kSvbrdfInvPi = 0.31830987f;
constexpr float kSvbrdfHalfPi = 1.5707964f;
constexpr float kSvbrdfTwoPi = 6.2831855f;
constexpr float kSvbrdfPi = 3.1415927f;

// Texel index of a texture coordinate: the nearest texel of frac(x), modulo
// the size; coordinates that are not finite read the first texel.
std::uint64_t svbrdfTexelIndex(float x, std::uint64_t size)
{
    // Subtracting the floor also wraps negative coordinates: -0.25 becomes 0.75.
    const float f = x - std::floor(x);
    const float position = std::floor(f * static_cast<float>(size) + 0.5f);
    // Written as a negation so that NaN, for which each comparison is false, takes this branch
    // too. An infinite coordinate turns into NaN in the subtraction above.
    if (!(position >= 0.0f))
        return 0;
    // Rounding can reach the size itself and then wraps to texel 0: with size 4, x = 0.9 gives
    // floor(3.6 + 0.5) = 4. The size must not be zero, which lookup ensures by rejecting an empty
    // level.
    return std::min(static_cast<std::uint64_t>(position), size) % size;
}

// Square coordinates are undone by the inverse stereographic projection: (0.5, 0.5) gives the
// normal, and (1, 0.5) gives f = 1, g = 2 and the horizon direction (1, 0, 0). Any other
// representation is read as polar angle and azimuth in radians.
void svbrdfDirection(const float* coordinates, int pointRepresentation, float* direction)
{
    if (pointRepresentation == stereographicSquare) {
        const float f = 2.0f * (coordinates[0] - 0.5f);
        const float e = 2.0f * (coordinates[1] - 0.5f);
        const float g = f * f + e * e + 1.0f;
        direction[0] = 2.0f * f / g;
        direction[1] = 2.0f * e / g;
        direction[2] = (1.0f - f * f - e * e) / g;
    } else {
        const float theta = coordinates[0];
        const float phi = coordinates[1];
        direction[0] = std::sin(theta) * std::cos(phi);
        direction[1] = std::sin(theta) * std::sin(phi);
        direction[2] = std::cos(theta);
    }
}

void svbrdfTangentFrame(const float* n, float* t, float* b)
{
    // The usual tangent is the x axis projected onto the plane of n. It vanishes as n approaches
    // that axis, so there a vector perpendicular to n is built from its x and z components
    // instead.
    if (std::abs(n[0]) > 0.99999f) {
        if (std::abs(n[0]) > std::abs(n[1])) {
            const float length = std::sqrt(n[2] * n[2] + n[0] * n[0]);
            t[0] = -n[2] / length;
            t[1] = 0.0f;
            t[2] = n[0] / length;
        } else {
            const float length = std::sqrt(n[2] * n[2] + n[1] * n[1]);
            t[0] = 0.0f;
            t[1] = n[2] / length;
            t[2] = -n[1] / length;
        }
    } else {
        t[0] = 1.0f - n[0] * n[0];
        t[1] = -n[0] * n[1];
        t[2] = -n[0] * n[2];
        normalize3(t);
    }
    // n x t completes a right-handed frame: n = z and t = x give b = y.
    cross3(n, t, b);
    normalize3(b);
}

float svbrdfMean3(const float* v)
{
    return (v[0] + v[1] + v[2]) / 3.0f;
}

} // namespace

// Unpacks the model id from the low 12 bits, the shadow type from the next 4 and the channel count
// from the upper 16.
svbrdf::ModelWord svbrdf::splitModelWord(std::uint32_t word)
{
    // The offset is added before the fields are split, because its carry can cross them. The word
    // 0x00031FFB becomes 0x00032001: model 1, shadow type 2, 3 channels.
    const std::uint32_t w = word + 6u;
    ModelWord result;
    result.modelId = static_cast<int>(w & 0xfffu);
    result.shadowType = static_cast<int>((w >> 12) & 0xfu);
    // Type 8 is an alias of type 1, so the rest of the decoder never sees it.
    if (result.shadowType == 8)
        result.shadowType = 1;
    result.channelCount = static_cast<int>(w >> 16);
    // A count of zero stands for three channels.
    if (result.channelCount == 0)
        result.channelCount = 3;
    return result;
}

void svbrdf::load(std::istream& stream, const std::wstring& /*path*/, std::uint32_t /*flags*/,
                  utils::ProgressListener* /*progress*/, float /*quality*/)
{
    // The stream is read in file order: container, model word, texels. The container must come
    // first, as its width and height size the level below.
    container.read(stream, signature);
    description.parse(container.xmlText, {});

    detail::BinaryReader reader(stream);
    const ModelWord word = splitModelWord(reader.read<std::uint32_t>("SVBRDF model word"));
    // Ids from kNoModel upwards are refused before configure changes any member.
    if (word.modelId >= kNoModel)
        throw std::runtime_error("unsupported BRDF model!");
    configure(word.modelId, word.shadowType, word.channelCount, 1);

    // texelSize comes from configure, so this product can be formed only after it. The product is
    // checked because width and height come from the file and could overflow it.
    const std::uint64_t texels = detail::checkedProduct(
        {container.width, container.height, static_cast<std::uint64_t>(texelSize)}, "SVBRDF texels");
    reader.requireElements(texels, sizeof(float), "SVBRDF texels");
    const std::shared_ptr<utils::Texture<float>> level = createMapLevel(0);
    // The floats are read straight into the level, so its channel order is that of the file. An
    // empty map has no data to point at and skips the read.
    if (texels != 0)
        reader.readBytes(level->data(), texels * sizeof(float), "SVBRDF texels");
    // Any shadow type other than 0 also switches on the steeper normals used by lookup and the
    // shaders.
    normalExaggeration = shadowType != 0 ? 0.2f : 0.0f;
}

// Derives the sizes and models that depend on the model word. An unchanged triple returns early
// and keeps the existing levels; otherwise these are replaced by empty slots for createMapLevel to
// fill.
void svbrdf::configure(int newModelId, int newShadowType, int newChannelCount, int levelCount)
{
    // The channel count is compared too: a reload with other channels must
    // re-derive the texel sizes.
    if (newModelId == modelId && newShadowType == shadowType && newChannelCount == channelCount)
        return;
    channelCount = newChannelCount;
    modelId = newModelId;
    shadowType = newShadowType;
    levels.assign(static_cast<std::size_t>(std::max(levelCount, 0)), nullptr);
    model = common::createBrdfModel(static_cast<unsigned>(modelId));
    // Three floats of normal, two colours and the model's parameters. With 3 channels and a model
    // of 4 parameters that is 4 + 6 + 3 = 13.
    texelSizeWithoutShadow = model ? model->numParameters() + 2 * channelCount + 3 : 0;
    texelSize = texelSizeWithoutShadow;
    shadowModel = createLegacyShadowModel(shadowType, channelCount);
    if (shadowModel)
        texelSize += shadowModel->numberOfCoefficients();
    explicitShadow = isExplicitShadowType(shadowType);
    // An explicit grid travels in its own texture, so the GPU texel leaves it out: the 13 floats
    // above stay 13 there, while texelSize grows to 38 with type 3. Other shadow models stay in
    // the main texel, giving 19 floats for both sizes with type 1.
    gpuTexelSize = explicitShadow ? texelSizeWithoutShadow : texelSize;
}

std::shared_ptr<utils::Texture<float>> svbrdf::createMapLevel(std::size_t level)
{
    if (level >= levels.size())
        throw std::runtime_error("invalid map level");
    // Only level 0 has room for the shadow values, so code that walks the levels must take the
    // stride from the level itself.
    const auto channels = static_cast<std::uint64_t>(level == 0 ? texelSize : texelSizeWithoutShadow);
    auto texture = std::make_shared<utils::Texture<float>>();
    texture->resize(container.width >> level, container.height >> level, 1, channels);
    levels[level] = texture;
    return texture;
}

// Finds the nearest texel of level 0. On success values points into the level and stays valid only
// as long as that level does, while normal is an exaggerated copy; values still starts with the
// stored normal.
bool svbrdf::lookup(float u, float v, Texel& texel) const
{
    if (levels.empty() || !levels.front() || levels.front()->isEmpty())
        return false;
    const utils::Texture<float>& level = *levels.front();
    const std::uint64_t column = svbrdfTexelIndex(u, level.width());
    // The negated v flips the image vertically: with 4 rows, v = 0.25 becomes 0.75 and reads row
    // 3.
    const std::uint64_t row = svbrdfTexelIndex(-v, level.height());
    texel.values = &level(column, row, 0, 0);
    std::copy_n(texel.values, 3, texel.normal);
    exaggerateNormal(texel.normal, normalExaggeration);
    return true;
}

// Splits a texel by channel count. One channel holds two scalars at 3 and 4 that scale the global
// colours, so the parameters start at 5; three channels hold two RGB triples and the parameters
// start at 9. Both offsets equal 3 + 2 * channelCount, as in configure. Other counts throw.
void svbrdf::colours(const float* texel, float* diffuse, float* specular, const float*& parameters) const
{
    if (channelCount == 1) {
        for (int c = 0; c < 3; ++c) {
            diffuse[c] = diffuseColor[static_cast<std::size_t>(c)] * texel[3];
            specular[c] = specularColor[static_cast<std::size_t>(c)] * texel[4];
        }
        parameters = texel + 5;
    } else if (channelCount == 3) {
        std::copy_n(texel + 3, 3, diffuse);
        std::copy_n(texel + 6, 3, specular);
        parameters = texel + 9;
    } else {
        throw std::runtime_error("given number of color channels not supported yet");
    }
}

void svbrdf::evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                            float v, bool halfComponents, int pointRepresentation) const
{
    float view[3], light[3];
    svbrdfDirection(viewParam, pointRepresentation, view);
    svbrdfDirection(lightParam, pointRepresentation, light);
    evaluate(out, weight, view, light, u, v, halfComponents);
}

// The output is black when there is no model or no texel, and the weight is 1 even then.
void svbrdf::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                      bool /*halfComponents*/) const
{
    if (weight)
        *weight = 1.0f;
    out[0] = out[1] = out[2] = 0.0f;
    Texel texel;
    if (!model || !lookup(u, v, texel))
        return;
    float diffuse[3], specular[3];
    const float* parameters = nullptr;
    colours(texel.values, diffuse, specular, parameters);
    // The light goes before the view here, the reverse of this method's own parameter order.
    model->evaluateRgb(texel.normal, diffuse, specular, parameters, light, view, out);
    if (!shadowModel)
        return;
    // The shadow darkens all three output channels by the diffuse colour, as
    // the shader does; a one-channel file has that colour only after the
    // global factors are applied.
    float record[6];
    // The shadow model receives the normal as stored, not the exaggerated one used for the
    // reflectance.
    std::copy_n(texel.values, 3, record);
    std::copy_n(diffuse, 3, record + 3);
    shadowModel->applyShadow(out, 3, light[0], light[1], light[2], texel.values + texelSizeWithoutShadow, record);
}

// Draws a light direction from a mix of a cosine lobe and a Ward lobe and returns its density. r0
// chooses the lobe, r1 and r2 place the direction in it. Without a model or texel the light is the
// z axis with density 0.
float svbrdf::sampleDirection(float r0, float r1, float r2, const float view[3], float u, float v, float light[3]) const
{
    Texel texel;
    if (!model || !lookup(u, v, texel)) {
        light[0] = light[1] = 0.0f;
        light[2] = 1.0f;
        return 0.0f;
    }
    float diffuse[3], specular[3];
    const float* parameters = nullptr;
    colours(texel.values, diffuse, specular, parameters);
    const float alpha = model->samplingRoughness(parameters);
    const float d = svbrdfMean3(diffuse);
    const float s = svbrdfMean3(specular);
    // A black texel samples the cosine lobe instead of dividing by zero.
    const float pd = d + s > 0.0f ? d / (d + s) : 1.0f;
    const float ps = d + s > 0.0f ? s / (d + s) : 0.0f;
    const float* n = texel.normal;
    float t[3], b[3];
    svbrdfTangentFrame(n, t, b);
    float c, q;
    // The comparison is strict, so a texel without diffuse colour never takes this branch, even
    // for r0 = 0.
    if (pd > r0) {
        // The square root spreads points evenly over the unit disc. Lifting them onto the
        // hemisphere gives directions with density cos / pi, which is the first term of the
        // result.
        const float r = std::sqrt(r1);
        const float phi = kSvbrdfTwoPi * r2;
        const float x = r * std::cos(phi);
        const float y = r * std::sin(phi);
        const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
        for (int i = 0; i < 3; ++i)
            light[i] = x * t[i] + y * b[i] + z * n[i];
        c = z;
        // The result needs the density of both lobes at the chosen direction, whichever of them
        // produced it, so the Ward term is evaluated here as well.
        q = wardLobePdf(alpha, light, view, n);
    } else {
        q = sampleWardLobe(alpha, r1, r2, view, t, b, n, light);
        c = dot3(n, light);
    }
    // A Ward sample that ends below the surface has q = 0, and only the cosine term remains.
    return std::abs(c) * kSvbrdfInvPi * pd + q * ps;
}

// Returns the mixed density for a given direction. The lobe weights, the roughness and the cosine
// term repeat those of sampleDirection; a change to one has to be made in the other, or sampled
// directions are weighted wrongly.
float svbrdf::directionPdf(const float view[3], const float light[3], float u, float v) const
{
    Texel texel;
    if (!model || !lookup(u, v, texel))
        return 0.0f;
    float diffuse[3], specular[3];
    const float* parameters = nullptr;
    colours(texel.values, diffuse, specular, parameters);
    const float alpha = model->samplingRoughness(parameters);
    const float d = svbrdfMean3(diffuse);
    const float s = svbrdfMean3(specular);
    const float pd = d + s > 0.0f ? d / (d + s) : 1.0f;
    const float ps = d + s > 0.0f ? s / (d + s) : 0.0f;
    return std::abs(dot3(texel.normal, light)) * kSvbrdfInvPi * pd + wardLobePdf(alpha, light, view, texel.normal) * ps;
}

void svbrdf::setHeaderText(const std::string& text)
{
    // The caller may pass the container's own text after editing it in place; the copy is then
    // skipped, but the description is still parsed again.
    if (&text != &container.xmlText)
        container.xmlText = text;
    description.parse(container.xmlText, {});
}

bool svbrdf::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    // The classic locale keeps the order independent of the global locale, and only the letters A
    // to Z are folded.
    const std::ctype<char>& facet = std::use_facet<std::ctype<char>>(std::locale::classic());
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&facet](char x, char y) { return facet.tolower(x) < facet.tolower(y); });
}

// GLSL gets one array texture; OpenGL ES gets one texture per four floats, rounded up, so 13
// floats need 4. An explicit shadow grid adds one more. Other render types, or a decoder without
// levels, have none.
int svbrdf::textureCount(int renderType) const
{
    if (levels.empty())
        return 0;
    const int shadow = explicitShadow ? 1 : 0;
    if (renderType == renderGlsl)
        return 1 + shadow;
    if (renderType == renderGlEs)
        return (gpuTexelSize + 3) / 4 + shadow;
    return 0;
}

void svbrdf::texture(int index, int renderType, utils::TextureStruct& out,
                     DecodeWrapper::ParameterMap& parameters) const
{
    // An index out of range returns before anything is written, so the record keeps its contents.
    const int count = textureCount(renderType);
    if (index < 0 || index >= count || !levels.front())
        return;
    // The shadow grid is always the last index, after the textures with the texel floats.
    if (explicitShadow && index + 1 == count) {
        shadowTexture(renderType, out, parameters);
        return;
    }
    const utils::Texture<float>& level0 = *levels.front();
    const std::uint64_t w = level0.width();
    const std::uint64_t h = level0.height();
    // Level 0 is walked with the full texel size, while only the first gpuTexelSize floats are
    // copied; the difference is the explicit grid that shadowTexture exports.
    const auto stride = static_cast<std::uint64_t>(texelSize);
    const auto gpuFloats = static_cast<std::uint64_t>(gpuTexelSize);
    out.minFilter = utils::TextureStruct::glLinearMipmapLinear;
    out.magFilter = utils::TextureStruct::glLinear;
    out.wrapS = utils::TextureStruct::glRepeat;
    out.wrapT = utils::TextureStruct::glRepeat;
    out.byteLevels.clear();
    out.floatLevels.clear();
    out.halfLevels.clear();
    if (renderType == renderGlsl) {
        out.name = "svbrdfTex";
        out.isArray = true;
        const std::uint64_t layers = (gpuFloats + 3) / 4;
        utils::Texture<vk::half> image;
        image.resize(w, h, layers, 4);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const float* texel = level0.data() + (y * w + x) * stride;
                // Four floats share a layer: float 6 goes to layer 1, channel 2.
                for (std::uint64_t f = 0; f < gpuFloats; ++f)
                    image(x, y, f / 4, f % 4) = vk::half(texel[f]);
            }
        out.halfLevels.push_back(std::move(image));
        return;
    }
    // OpenGL ES: texture i holds texel floats 4i to 4i + c - 1 of every level.
    out.name = "svbrdfTex" + std::to_string(index);
    out.isArray = false;
    const std::uint64_t first = 4 * static_cast<std::uint64_t>(index);
    // The last texture may have fewer channels: 13 floats leave one for index 3. The subtraction
    // cannot wrap, as the range check and the shadow branch above keep first below gpuFloats.
    const std::uint64_t channels = std::min<std::uint64_t>(gpuFloats - first, 4);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        if (!levels[l])
            continue;
        const utils::Texture<float>& level = *levels[l];
        const std::uint64_t lw = level.width();
        const std::uint64_t lh = level.height();
        const std::uint64_t levelStride = level.channels();
        utils::Texture<vk::half> image;
        image.resize(lw, lh, 1, channels);
        for (std::uint64_t y = 0; y < lh; ++y)
            for (std::uint64_t x = 0; x < lw; ++x) {
                const float* texel = level.data() + (y * lw + x) * levelStride;
                float values[4] = {};
                // Floats beyond the end of the level's texel stay zero.
                for (std::uint64_t c = 0; c < channels && first + c < levelStride; ++c)
                    values[c] = texel[first + c];
                // ES shaders take the exaggerated normal from texture 0.
                if (index == 0 && normalExaggeration > 0.0f && channels >= 3)
                    exaggerateNormal(values, normalExaggeration);
                for (std::uint64_t c = 0; c < channels; ++c)
                    image(x, y, 0, c) = vk::half(values[c]);
            }
        out.halfLevels.push_back(std::move(image));
    }
}

// Exports the explicit grids as a single level, clamped at the edges and without mipmaps. An empty
// map leaves that one level empty.
void svbrdf::shadowTexture(int /*renderType*/, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const
{
    out.name = "shadowTex";
    out.isArray = false;
    out.minFilter = utils::TextureStruct::glLinear;
    out.magFilter = utils::TextureStruct::glLinear;
    out.wrapS = utils::TextureStruct::glClampToEdge;
    out.wrapT = utils::TextureStruct::glClampToEdge;
    out.byteLevels.clear();
    out.floatLevels.clear();
    out.halfLevels.assign(1, {});
    const utils::Texture<float>& level0 = *levels.front();
    // This is the size of the map in texels, not of the image, in which each texel is a tile of 5
    // x 5.
    parameters["textureSize"]
        = std::vector<float>{static_cast<float>(level0.width()), static_cast<float>(level0.height())};
    if (!shadowModel || level0.isEmpty())
        return;
    // The pointer starts at the shadow values of the first texel, and the stride of a whole texel
    // leads to those of the next.
    shadowModel->makeShadowTexture(out.halfLevels.front(), static_cast<int>(level0.width()),
                                   static_cast<int>(level0.height()), level0.data() + texelSizeWithoutShadow,
                                   texelSize);
}

void svbrdf::shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const
{
    // OpenGL ES carries the exaggeration in texture 0.
    if (renderType == renderGlEs)
        return;
    parameters["normalExaggeration"] = normalExaggeration;
    // Files with three channels carry their colours in the texels and need no global factors.
    if (channelCount == 1) {
        parameters["diffuseColor"] = std::vector<float>(diffuseColor.begin(), diffuseColor.end());
        parameters["specularColor"] = std::vector<float>(specularColor.begin(), specularColor.end());
    }
}

// A name without an entry is used as the path itself.
std::string svbrdf::resolveShaderFile(const std::string& name) const
{
    const auto found = shaderFiles.find(name);
    return found != shaderFiles.end() ? found->second : name;
}

// Macros reach only the text behind them, so the model, shadow and chroma defines must precede the
// shader sources that test them. GLSL is assembled from built-in text, OpenGL ES from three files
// read at each call; other render types give an empty string.
std::string svbrdf::shaderText(int renderType) const
{
    const std::string head = "#define MODEL " + std::to_string(modelId) + "\n#define SHADOWMODEL "
        + std::to_string(shadowType) + "\n#define GLOBAL_CHROMA " + (channelCount == 1 ? "1" : "0") + "\n";
    if (renderType == renderGlsl)
        return std::string(shaders::commonText) + head + "#define NUM_GAUSSIANS " + std::to_string(numGaussians)
            + "\n#define NUM_GAUSSIAN_ANGLES " + std::to_string(numGaussianAngles) + "\n" + shaders::svbrdfText
            + lightUniformsShaderText()
            + shaders::btfMainText;
    if (renderType != renderGlEs)
        return {};
    std::string text = "#define NUM_POINT_LIGHTS 1\n#define NUM_DIR_LIGHTS   0\nprecision highp float;\n" + head;
    for (const char* name : {"common_gles.fsh", "svbrdf_gles.fsh", "btf_main_gles.fsh"}) {
        const std::string message = std::string("Error reading ") + name + "!";
        // The name may lead anywhere: a FIFO or a device there is refused,
        // never waited for, and said so.
        vk::InputFileStream file(resolveShaderFile(name));
        // Only a path that is not a regular file adds its own explanation; other failures to open
        // report just the name.
        if (!file.is_open())
            throw std::runtime_error(file.openError().category() == vk::notARegularFileCategory()
                                         ? message + " " + file.failureText()
                                         : message);
        text += readStreamText(file, message);
    }
    return text;
}

// Tilts a normal away from the z axis by theta' = 90 deg * (theta / 90 deg)^(1 - k) and keeps its
// azimuth. With k = 0.2, 45 degrees become about 51.7, while 0 and 90 stay fixed. With k = 0 the
// vector is left untouched, even if it is not of unit length.
void exaggerateNormal(float* n, float k)
{
    if (k == 0.0f)
        return;
    // Rounding can push z slightly past 1, where acos would return NaN.
    const float theta = std::acos(std::clamp(n[2], -1.0f, 1.0f));
    float phi = std::atan2(n[1], n[0]);
    if (phi < 0.0f)
        phi += kSvbrdfTwoPi;
    const float tilted = std::pow(theta / kSvbrdfHalfPi, 1.0f - k) * kSvbrdfHalfPi;
    n[0] = std::cos(phi) * std::sin(tilted);
    n[1] = std::sin(phi) * std::sin(tilted);
    n[2] = std::cos(tilted);
}

// Takes the length by seeking to the end, so the stream must be seekable. A failed seek or a short
// read throws with the given message, and an empty stream gives an empty string.
std::string readStreamText(std::istream& stream, const std::string& message)
{
    const std::string error = message.empty() ? "Error reading from stream!" : message;
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.tellg();
    if (!stream || length < 0)
        throw std::runtime_error(error);
    stream.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!stream.read(text.data(), length))
        throw std::runtime_error(error);
    return text;
}

// Density of the Ward lobe for a light and view, found through their half vector: c is its cosine
// to the normal and t its tangent. The roughness is squared as in sampleWardLobe, so both describe
// the same lobe.
float wardLobePdf(float alpha, const float* light, const float* view, const float* n)
{
    float h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
    normalize3(h);
    const float c = std::clamp(dot3(h, n), -1.0f, 1.0f);
    const float t = std::sqrt(std::max(0.0f, 1.0f - c * c)) / c;
    return decode::wardLobeDensity(alpha * alpha, dot3(h, light), c, t);
}

float sampleWardLobe(float alpha, float r1, float r2, const float* view, const float* t, const float* b, const float* n,
                     float* light)
{
    // Inverts the Ward distribution: tau is the tangent of the half vector's angle, so alpha = 0.3
    // and r1 = 0.5 give 0.25, about 14 degrees. The lower bound on r1 keeps the logarithm finite
    // and tau below 4.3 * alpha.
    const float tau = std::sqrt(-std::log(std::max(r1, 1e-8f)) * alpha * alpha);
    const float theta = std::atan(tau);
    const float phi = 2.0f * r2 * kSvbrdfPi;
    const float sinTheta = std::sin(theta);
    const float cosTheta = std::max(std::cos(theta), 0.0f);
    float h[3];
    for (int i = 0; i < 3; ++i)
        h[i] = std::cos(phi) * sinTheta * t[i] + std::sin(phi) * sinTheta * b[i] + cosTheta * n[i];
    float c = dot3(h, view);
    // Flipping h does not change the reflected light, as h enters twice, but it makes the cosine
    // passed to the density non-negative.
    if (c < 0.0f) {
        for (float& value : h)
            value = -value;
        c = -c;
    }
    // The light is the view mirrored about h, which assumes a view of unit length.
    for (int i = 0; i < 3; ++i)
        light[i] = 2.0f * c * h[i] - view[i];
    normalize3(light);
    // A light at or below the surface plane gets density 0, though the direction is still
    // returned. The negated test also catches NaN.
    if (!(light[2] > 0.0f))
        return 0.0f;
    return decode::wardLobeDensity(alpha * alpha, c, cosTheta, tau);
}

} // namespace KELMIRO::legacy::btfdecode
