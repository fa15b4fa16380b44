/*
 * Turns a stored car paint into what a renderer uploads: uniforms, up to four textures and, for
 * the GLSL target, a fragment shader. initFromNode drives the work: it reads the node into a local
 * decoding state, derives the model descriptions and pixel size, then lets setShaderUniforms and
 * getTexture fill the members that the getters return. Uniforms have to come before textures,
 * because setShaderUniforms clears the map to which getTexture adds entries. Byte targets get
 * quantised copies made by colorTableByte and flakeByte.
 */
#include "decode/CarPaintTextures.h"

#include "carpaint/carpaint/CarPaintBTF.h"
#include "decode/TextureDecoderHelpers.h"
#include "decode/common/HemispherePoints.h"
#include "decode/shaders/ShaderSources.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

namespace {

constexpr std::uint32_t glNearestMipmapLinear = 0x2702;
// Range of flake values the byte form can hold. The factor 0.6535948 in flakeByte is 1 / (1.5 +
// 0.03), so a change to either bound needs a new factor there. Both bounds are also exported as
// btf_min and btf_max.
constexpr float flakeMin = -0.03f;
constexpr float flakeMax = 1.5f;

// Decides both the texture format in getTexture and the shorter uniform set in setShaderUniforms,
// so a system added here changes both.
bool isByteTarget(std::int32_t system)
{
    return system == v1_9::ID_WEBGL || system == v1_9::ID_IOS;
}

// A shader for a target system without GLSL: a fixed text of 512 characters.
std::string carPaintPlaceholderShader()
{
    std::string text = "CarPaint texture export: no shader source for this target system.";
    text.resize(512, ' ');
    return text;
}

// Collects one field across the lobes. The clamp keeps the index inside the fixed lobe array, and
// since it is the same for every field, entry l of CT_coeffs, CT_F0s and CT_spreads belongs to the
// same lobe.
std::vector<float> lobeValues(const carpaint::CarPaintBRDF& brdf, float carpaint::CarPaintLobe::*field)
{
    std::vector<float> values;
    const int count = std::clamp(brdf.lobeCount, 0, carpaint::CarPaintBRDF::maxLobes);
    for (int l = 0; l < count; ++l)
        values.push_back(brdf.lobes[static_cast<std::size_t>(l)].*field);
    return values;
}

} // namespace

// Truncates instead of rounding: 2.5 scales to 212.4998 and gives 212. The factor lies just under
// 85, so 3.0 scales to 254.9997 and gives 254; slightly larger values reach 255 and stay there.
unsigned char colorTableByte(float value)
{
    // NaN ends as 0 like a negative value.
    const float scaled = value * 84.99991f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

// Maps flakeMin … flakeMax to 0 … 1, takes the square root and rounds to the nearest byte. The
// root spends more byte steps on small values: 0.735 lies halfway, its root is 0.7071 and the byte
// 180. Zero is not byte 0 but 36. The inverse is (b / 255)² * 1.53 - 0.03.
unsigned char flakeByte(float value)
{
    const float unit = std::clamp((value - flakeMin) * 0.6535948f, 0.0f, 1.0f);
    const float scaled = std::floor(std::sqrt(unit) * 255.0f + 0.5f);
    // NaN passes through the clamp and the root and fails this comparison, so it returns 0 before
    // the cast, which is undefined for NaN.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

CarPaintTextures::CarPaintTextures() = default;

CarPaintTextures::~CarPaintTextures() = default;

ymf::RepresentationType CarPaintTextures::representationType() const
{
    return ymf::RepresentationType(ymf::RepresentationType::CarPaint);
}

ymf::DiffuseModel CarPaintTextures::diffuseModel() const
{
    return ymf::DiffuseModel(ymf::DiffuseModel::Lambert);
}

ymf::FresnelVariant CarPaintTextures::fresnelVariant() const
{
    return ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994);
}

// Returns false for a refused target, a failed base call or a standard exception during loading.
// By then members may already hold part of the new paint, so textures, uniforms and shader count
// only after true.
bool CarPaintTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                    const ymf::TextureOrigin& origin, std::int32_t system,
                                    utils::ProgressListener* progress)
{
    if (!checkTrichromaticTarget(target))
        return false;
    // targetSystem and targetColorSpec steer the steps below but are not assigned in this class,
    // so the base call has to come first.
    if (!TextureDecoder::initFromNode(node, target, origin, system, progress))
        return false;
    try {
        BOOST_LOG_SEV(logger, Severity::info) << "Loading data for representation class "
                                              << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
        carpaint::CarPaintDecodingState state;
        carpaint::readCarPaintRepresentation(*this, node, true, state, targetColorSpec);
        const carpaint::CarPaintBTF& btf = state.btf;
        // The lower bound of 1 turns an absent synthesis map into a 1 x 1 one, which the flakes
        // test below takes as a paint without flakes.
        widthPixels_ = std::max<std::int64_t>(static_cast<std::int64_t>(btf.synthWidth), 1);
        heightPixels_ = std::max<std::int64_t>(static_cast<std::int64_t>(btf.synthHeight), 1);

        // These values describe carPaintModelCarpaint; the other two models change only the part
        // in which they differ.
        coatModel = ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac);
        coatVariant = ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression);
        model = ymf::SpecularModel(ymf::SpecularModel::CookTorrance);
        modelVariant = ymf::SpecularModelVariant();
        switch (state.brdf.model) {
        case carpaint::carPaintModelCarpaint:
            break;
        case carpaint::carPaintModelTeskV2:
            coatVariant = ymf::TransmissionVariant();
            break;
        case carpaint::carPaintModelOrmundV1:
            modelVariant = ymf::SpecularModelVariant(ymf::SpecularModelVariant::CpaOrmund);
            break;
        default:
            throw std::runtime_error("invalid BRDF model");
        }
        // An index of exactly 1 does not refract, so the paint has no coat. This runs after the
        // switch because it overrides the variant chosen there; hasClearCoat then sees an empty
        // model.
        if (state.brdf.binderIOR == 1.0f) {
            coatModel = ymf::TransmissionModel();
            coatVariant = ymf::TransmissionVariant();
        }
        // Has to be set before setShaderUniforms, which reads it together with the pixel size to
        // compute btf_synth_size.
        flakes = widthPixels_ * heightPixels_ > 1;

        BOOST_LOG_SEV(logger, Severity::info) << "retrieve parameters...";
        setShaderUniforms(state);

        BOOST_LOG_SEV(logger, Severity::info) << "compute textures...";
        // Only iOS drops the three flake textures of a paint without flakes. The other systems
        // keep four entries, so a texture's index means the same for them with or without flakes.
        const std::int32_t count = targetSystem == v1_9::ID_IOS && btf.hasNoFlakes() ? 1 : 4;
        textures.clear();
        textures.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            getTexture(state, i, textures[static_cast<std::size_t>(i)]);
            // Progress covers the textures alone: four of them report 0.25, 0.5, 0.75 and 1.0. The
            // shader is assembled after 1.0 and can still fail the load.
            if (progress != nullptr)
                progress->setProgress(static_cast<double>(std::min(i + 1, count)) / count);
        }

        BOOST_LOG_SEV(logger, Severity::info) << "Assemble shader...";
        shader.clear();
        if (targetSystem == v1_9::ID_KELMIRO_GLSL) {
            // The lobe arrays of the shader are sized by the count; GLSL has
            // no empty arrays.
            const int lobes = std::clamp(state.brdf.lobeCount, 0, carpaint::CarPaintBRDF::maxLobes);
            if (lobes == 0)
                throw std::runtime_error("CarPaint shader needs at least one specular lobe");
            char line[64];
            std::snprintf(line, sizeof line, "#define NUM_LOBES %d\n", lobes);
            shader += line;
            if (!flakes)
                shader += "#define NO_FLAKES\n";
            if (btf.solidAngleCompression)
                shader += "#define AREA_FORESHORTENING\n";
            // The defines have to stand ahead of the source, since the preprocessor sees only
            // macros defined above the point of use.
            shader += shaders::carpaint_ymf_fsh;
        } else {
            shader = carPaintPlaceholderShader();
        }
        return true;
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

void CarPaintTextures::setShaderUniforms(const carpaint::CarPaintDecodingState& state)
{
    const carpaint::CarPaintBRDF& brdf = state.brdf;
    const carpaint::CarPaintBTF& btf = state.btf;
    // Target 0 and the GLSL renderer get all uniforms, the byte targets leave at the early return
    // below, and other systems throw, which initFromNode turns into false.
    const bool full = targetSystem == 0 || targetSystem == v1_9::ID_KELMIRO_GLSL;
    if (!full && !isByteTarget(targetSystem))
        throw std::runtime_error("Not implemented yet");
    // This is only a message: the load goes on, and the lobe arrays keep their real length.
    if (!full && brdf.lobeCount != 3)
        std::cerr << "error: CPA BRDF has " << brdf.lobeCount << " lobes, but only 3 are supported." << std::endl;

    std::vector<int> synthSize{0, 0};
    // The size of the synthesis map counted in whole patches: 4 x 6 pixels with 2 x 2 patches give
    // 2 and 3. It stays 0, 0 without flakes, and the patch checks prevent a division by zero.
    if (flakes && btf.patchWidth > 0 && btf.patchHeight > 0)
        synthSize = {static_cast<int>(widthPixels_ / static_cast<std::int64_t>(btf.patchWidth)),
                     static_cast<int>(heightPixels_ / static_cast<std::int64_t>(btf.patchHeight))};
    float viewParabDist = 1.0f;
    float viewPolarDist = 1.0f;
    // Takes the first two view points as the spacing of the view grid: their distance in the unit
    // square, and the signed difference of their polar angles. With fewer than two points there is
    // no spacing and both stay 1.
    if (btf.viewPoints.size() >= 2) {
        const auto& a = btf.viewPoints[0];
        const auto& b = btf.viewPoints[1];
        viewParabDist = std::sqrt((b(0) - a(0)) * (b(0) - a(0)) + (b(1) - a(1)) * (b(1) - a(1)));
        viewPolarDist = polarAnglesFromUnitSquare(b(0), b(1)).first - polarAnglesFromUnitSquare(a(0), a(1)).first;
    }

    uniforms.clear();
    uniforms["IOR"] = brdf.binderIOR;
    uniforms["CT_diffuse"] = brdf.diffuse;
    uniforms["CT_coeffs"] = lobeValues(brdf, &carpaint::CarPaintLobe::weight);
    uniforms["CT_F0s"] = lobeValues(brdf, &carpaint::CarPaintLobe::f0);
    uniforms["CT_spreads"] = lobeValues(brdf, &carpaint::CarPaintLobe::roughness);
    uniforms["btf_num_light_dirs"] = static_cast<int>(btf.lightDirs.size());
    uniforms["btf_num_view_dirs"] = static_cast<int>(btf.viewDirs.size());
    uniforms["btf_synth_size"] = synthSize;
    uniforms["brdf_scale"] = brdfScale;
    uniforms["flake_scale"] = flakeScale;
    uniforms["btf_view_parab_dist"] = viewParabDist;
    if (!full)
        return;
    uniforms["btf_patch_size"] = std::vector<int>{static_cast<int>(btf.patchWidth), static_cast<int>(btf.patchHeight)};
    uniforms["btf_rough_scale"] = btf.roughScale;
    uniforms["btf_spatial_scale"] = btf.spatialScale;
    uniforms["hue_rot"] = hueRotation;
    uniforms["clearcoat_scale"] = fourthFactor;
    uniforms["btf_flake_boost"] = flag ? 1 : 0;
    if (btf.solidAngleCompression)
        uniforms["btf_view_polar_dist"] = viewPolarDist;
    uniforms["btf_lightsigma_sqr"] = lightSpacing * lightSpacing;
}

// Works in place, reading and writing the same buffer with the same stride. Data without three
// colour channels, a missing target colour spec or an empty level leaves the texels as they are.
void CarPaintTextures::applyColorMatrix(utils::Texture<vk::half>& level) const
{
    if (channelCount != 3 || !targetColorSpec || level.isEmpty())
        return;
    const std::size_t stride = level.channels();
    const HalfRGBRange in{level.data(), stride, level.data() + level.elementCount()};
    transformHalfRGB(colorMatrix.data(), in, HalfRGBOutput{level.data(), stride});
}

// Fills one entry; the index fixes which texture it is. For byte targets the half-float levels
// serve only as an intermediate and are cleared after quantising, so an entry ends with one kind
// of level.
void CarPaintTextures::getTexture(const carpaint::CarPaintDecodingState& state, std::int32_t index,
                                  TextureStruct& entry)
{
    resetTextureEntry(entry);
    entry.halfLevels.resize(1);
    const bool bytes = isByteTarget(targetSystem);
    switch (index) {
    case 0: {
        entry.name = "BRDFcolors";
        entry.minFilter = TextureStruct::glLinear;
        entry.magFilter = TextureStruct::glLinear;
        entry.wrapR = TextureStruct::glRepeat;
        utils::Texture<vk::half>& table = entry.halfLevels[0];
        carpaint::convertColorTableToHalfTexture(state.colorTable, table);
        // The matrix needs the unclamped half values, so it has to run before they are cut to
        // bytes.
        applyColorMatrix(table);
        if (bytes) {
            // Stacked slices touch each other, so linear filtering would blend the last row of one
            // slice with the first row of the next.
            entry.minFilter = TextureStruct::glNearest;
            entry.magFilter = TextureStruct::glNearest;
            // The φd slices stacked into one 2D image.
            const std::uint64_t h = table.height();
            // Row y of slice z lands in row z * h + y: with two slices of two rows, row 0 of slice
            // 1 becomes row 2 of four.
            utils::Texture<unsigned char>& level =
                entry.byteLevels.emplace_back(table.width(), h * table.depth(), 1, table.channels());
            for (std::uint64_t z = 0; z < table.depth(); ++z)
                for (std::uint64_t y = 0; y < h; ++y)
                    for (std::uint64_t x = 0; x < table.width(); ++x)
                        for (std::uint64_t c = 0; c < table.channels(); ++c)
                            level(x, z * h + y, 0, c) = colorTableByte(static_cast<float>(table(x, y, z, c)));
            // The shader needs the slice count to find a slice in the stacked image. It is read
            // before the clear below, which destroys the texture that table refers to.
            uniforms["BRDFcolors_phid_slices"] = static_cast<float>(table.depth());
            entry.halfLevels.clear();
        }
        break;
    }
    case 1: {
        entry.name = "BTFpatches";
        entry.minFilter = targetSystem == v1_9::ID_IOS ? TextureStruct::glNearest : glNearestMipmapLinear;
        entry.magFilter = TextureStruct::glNearest;
        // The byte targets take one texture, the mip levels packed beside
        // the patches.
        state.btf.preparePatchTextures(entry.halfLevels, 0.0f, bytes, uniforms);
        for (auto& level : entry.halfLevels)
            applyColorMatrix(level);
        if (bytes) {
            uniforms["btf_min"] = flakeMin;
            uniforms["btf_max"] = flakeMax;
            const utils::Texture<vk::half>& first = entry.halfLevels.front();
            // The byte image has three channels whatever the source has. Absent ones are filled
            // with the code for 0.0, which is 36, because byte 0 would decode to -0.03.
            utils::Texture<unsigned char>& level = entry.byteLevels.emplace_back(first.width(), first.height(), 1, 3);
            for (std::uint64_t y = 0; y < first.height(); ++y)
                for (std::uint64_t x = 0; x < first.width(); ++x)
                    for (std::uint64_t c = 0; c < 3; ++c)
                        level(x, y, 0, c) =
                            c < first.channels() ? flakeByte(static_cast<float>(first(x, y, 0, c))) : flakeByte(0.0f);
            entry.halfLevels.clear();
        }
        break;
    }
    case 2:
        entry.name = "BTFsynth";
        // The synthesis map exists only as bytes, so the empty half level made above is removed.
        entry.halfLevels.clear();
        state.btf.prepareSynthTexture(entry.byteLevels.emplace_back(), 0.0f, uniforms);
        break;
    case 3:
        entry.name = "BTFLightIndicesAndWeights";
        lookupTexture(*this, state.btf.lightLUT, false, entry, false, false);
        entry.name = "BTFLightIndicesAndWeights";
        break;
    default:
        throw std::runtime_error("Invalid parameter");
    }
}

} // namespace KELMIRO::decode
