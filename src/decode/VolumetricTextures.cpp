/*
 * Turns a volumetric representation into the textures, uniform values and shader text a renderer
 * needs. Loading from a node unwraps its first item and continues with the item load, which reads
 * the layers, derives the translucent material and its optional coat, and then fills uniforms and
 * textures. For the GLSL target the multi-flux tables, the extinction basis and the colour
 * transform are computed before that, because the uniforms, the shader defines and the table
 * textures are taken from the members they fill. Exceptions thrown during loading end in the two
 * load methods; the helper methods pass them on to their caller.
 */
#include "decode/VolumetricTextures.h"

#include "brdf/CoatingLayer.h"
#include "brdf/LayeredRepresentation.h"
#include "brdf/Svbrdf.h"
#include "brdf/YmfTranslucentMaterial.h"
#include "decode/TextureDecoderHelpers.h"
#include "decode/VolumetricExtinctionBasis.h"
#include "decode/shaders/ShaderSources.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::decode {

namespace {

using Severity = base::logging::ESeverity;

void reportLoad(utils::ProgressListener* progress, double fraction)
{
    if (progress)
        progress->setProgress(fraction);
}

// A stage of the caller's progress; none when the caller gave no listener.
std::optional<utils::SubProgressListenerProxy> loadStage(utils::ProgressListener* progress, double start, double end)
{
    if (!progress)
        return std::nullopt;
    return std::make_optional<utils::SubProgressListenerProxy>(progress, start, end);
}

// The pointer refers into the caller's optional, so that object must outlive the use of the
// listener; the load methods keep it in a local around the call.
utils::ProgressListener* stageListener(std::optional<utils::SubProgressListenerProxy>& proxy)
{
    return proxy ? &*proxy : nullptr;
}

} // namespace

VolumetricTextures::VolumetricTextures() = default;
VolumetricTextures::~VolumetricTextures() = default;

ymf::RepresentationType VolumetricTextures::representationType() const
{
    return ymf::RepresentationType::Volumetric;
}

// An empty model stands for no coat. That is also the answer before a load, since clearCoat starts
// as false.
ymf::TransmissionModel VolumetricTextures::coatTransmissionModel() const
{
    return clearCoat ? ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac) : ymf::TransmissionModel();
}

// Progress up to 0.25 covers opening the node, the rest belongs to the item load. 1.0 is reported
// whether the item load succeeded or not, but not when an exception ends the work here.
bool VolumetricTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                      const ymf::TextureOrigin& origin, std::int32_t targetSystem_,
                                      utils::ProgressListener* progress)
{
    if (node == nullptr)
        return false;
    try {
        BOOST_LOG_SEV(logger, Severity::info)
            << "Loading data for Ymf representation " << node->getName() << ": "
            << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
        // The item below is a plain pointer to a child of this object, so the object stays in
        // scope until initFromItem has returned.
        ymf::resource::YmfMaterialItem material(node);
        reportLoad(progress, 0.25);
        ymf::resource::YmfRepresentationItem* item = nullptr;
        // Without a child, or with a first child of another type, item stays null and initFromItem
        // returns false without a log message.
        if (material.childCount() > 0)
            item = dynamic_cast<ymf::resource::YmfRepresentationItem*>(material.child(0));
        auto sub = loadStage(progress, 0.25, 1.0);
        const bool loaded = initFromItem(item, target, origin, targetSystem_, stageListener(sub));
        reportLoad(progress, 1.0);
        return loaded;
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

// All argument checks come before the first member is set, so a refused call leaves the state of
// an earlier load alone. After a later failure the members may be partly replaced, so the contents
// count only when the result is true.
bool VolumetricTextures::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                                      const ymf::TextureOrigin& origin, std::int32_t targetSystem_,
                                      utils::ProgressListener* progress)
{
    if (item == nullptr)
        return false;
    try {
        const ymf::RepresentationClass itemClass = item->getRepresentationClass(false);
        if (!item->hasValidVersion() || !(itemClass == ymf::RepresentationClass::Volumetric)) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass.wstring()) << ", version "
                << vk::toUtf8Replacing(item->getVersion().toWString(true)) << ")!";
            return false;
        }
        if (!isValidTextureOrigin(origin)) {
            BOOST_LOG_SEV(logger, Severity::error) << "Invalid value for texture origin argument";
            return false;
        }
        // Thrown instead of returned, so that the handler below logs it like the errors of the
        // later steps.
        if (!target)
            throw std::runtime_error("No target color specification");
        targetSystem = targetSystem_;
        targetColorSpec = target;
        textureOrigin_ = origin;
        // The coefficient textures are made in the target's channels.
        channelCount = targetColorSpec->channelCount();
        const bool glsl = targetSystem == v1_9::ID_KELMIRO_GLSL;
        // The steps are layers, material, uniforms and textures, plus the multi-flux tables for
        // GLSL. Four steps report 0.25, 0.5, 0.75 and 1.0; five report 0.2, 0.4, 0.6, 0.8 and 1.0.
        const double steps = glsl ? 5.0 : 4.0;
        BOOST_LOG_SEV(logger, Severity::info)
            << "Creating texture decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring());

        auto layered = std::make_unique<brdf::LayeredRepresentation>();
        {
            auto sub = loadStage(progress, 0.0, 1.0 / steps);
            layered->loadFromRepresentationItem(item, stageListener(sub));
        }
        reportLoad(progress, 1.0 / steps);

        auto material = std::make_unique<translucency::YmfTranslucentMaterial>();
        material->loadFromLayeredRepresentation(*layered);
        reportLoad(progress, 2.0 / steps);
        // Null for a volume without a coat. The clearCoat flag, the coat uniform and the coat
        // texture all follow from this one pointer, so they agree.
        const std::shared_ptr<brdf::CoatingLayer> coat = layered->coatingLayer();
        clearCoat = coat != nullptr;

        BOOST_LOG_SEV(logger, Severity::info) << "retrieve parameters...";
        // Number of steps finished once the uniforms are set: 3 here, 4 when the tables are
        // computed as well.
        double done = 3.0;
        // Must run before setUniforms, which reads the thickness range, basis and transform, and
        // before computeTextures, which tests multifluxData.present for the shader and the table
        // textures.
        if (glsl) {
            BOOST_LOG_SEV(logger, Severity::info) << "Computing multiflux data on-the-fly...";
            multifluxData.setParameters(*material);
            {
                auto sub = loadStage(progress, 2.0 / steps, 3.0 / steps);
                multifluxData.computeTables(stageListener(sub));
            }
            reportLoad(progress, 3.0 / steps);
            prepareExtinctionBasis(*material, targetColorSpec);
            prepareMultifluxColorTransform(targetColorSpec);
            done = 4.0;
        }
        setUniforms(*material, coat.get(), uniforms);
        reportLoad(progress, done / steps);

        BOOST_LOG_SEV(logger, Severity::info) << "compute textures...";
        computeTextures(*material, coat);
        // done + 1 equals steps for both targets, 3 + 1 = 4 and 4 + 1 = 5, so the last report is
        // exactly 1.0.
        reportLoad(progress, std::min(steps, done + 1.0) / steps);
        return true;
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

// For the GLSL target the values come from members that the load fills beforehand. The coat may be
// null, and then cc_no_refraction is not written.
void VolumetricTextures::setUniforms(const translucency::TranslucentMaterialBase& material,
                                     const brdf::CoatingLayer* coat, v1_9::UniformMap& out) const
{
    out["IOR"] = static_cast<float>(material.ior);
    if (targetSystem != v1_9::ID_KELMIRO_GLSL)
        return;
    if (coat)
        out["cc_no_refraction"] = coat->transmissionModel() == ymf::TransmissionModel::NonRefractiveDirac ? 1 : 0;
    out["SceneDepthUnitScale"] = 1.0f;
    out["ExtinctionCoeffInAdaptiveBasis"] = floatArrayValue(extinctionCoefficients);
    out["AdaptiveBasisToTargetColorSpace"] = floatArrayValue(adaptiveBasisToTarget);
    out["MultifluxThicknessRange"] = floatArrayValue(multifluxData.thicknessRange);
    out["MultifluxColorTransform"] = floatArrayValue(multifluxColorTransform);
}

// Rebuilds the whole texture list. The order of the appends fixes the indices: SigmaS 0, SigmaA 1,
// PhaseFuncG 2, then the coat texture if there is one, then the three tables.
void VolumetricTextures::computeTextures(const translucency::TranslucentMaterialBase& material,
                                         const std::shared_ptr<brdf::CoatingLayer>& coat)
{
    // A volume without a coat keeps these sizes, one pixel and 0 mm.
    textures.clear();
    widthPixels_ = 1;
    heightPixels_ = 1;
    widthMM_ = 0.0f;
    heightMM_ = 0.0f;

    uniformColorTexture(*this, appendTexture(), material.sigmaS, "SigmaS");
    uniformColorTexture(*this, appendTexture(), material.sigmaA, "SigmaA");
    scalarTexture(appendTexture(), static_cast<float>(material.g), "PhaseFuncG");
    if (targetSystem != v1_9::ID_KELMIRO_GLSL)
        return;

    std::uint32_t flags = 0;
    if (coat) {
        flags |= coatFlag;
        // Zero sizes let the coat take them from its representation item.
        std::pair<double, double> physicalSize{0.0, 0.0};
        coat->updateCachedValues(brdf::CoatingLayer::useOrigin | brdf::CoatingLayer::useResolution |
                                     brdf::CoatingLayer::usePhysicalSize | brdf::CoatingLayer::spreadUniform,
                                 textureOrigin_, {0, 0}, physicalSize, targetColorSpec);
        const auto resolution = coat->resolution();
        widthPixels_ = resolution.first;
        heightPixels_ = resolution.second;
        const auto size = coat->physicalSize();
        widthMM_ = static_cast<float>(size.first);
        heightMM_ = static_cast<float>(size.second);

        // A coat with neither a normal map nor a GGX lobe needs no texture; coatFlag alone then
        // selects the uniform coat in the shader.
        if (coat->hasNormalMap() || coat->specularModel() == ymf::SpecularModel::GGX) {
            flags |= texturedCoatFlag;
            const brdf::ClearCoatTextureSources sources(*coat);
            // These bits follow the sources that exist. A coat with both gives 1 + 2 + 8 + 4 = 15.
            if (sources.transmissionColor)
                flags |= colouredCoatFlag;
            if (sources.roughness)
                flags |= roughCoatFlag;
            TextureStruct& entry = appendTexture();
            if (!brdf::packClearCoatTexture(sources, entry, textureOrigin_, targetColorSpec))
                throw std::runtime_error("Cannot pack the clear-coat texture");
            if (sources.roughness)
                BOOST_LOG_SEV(logger, Severity::warning) << "Rough coating is missing its Gaussian texture";
        }
    }

    BOOST_LOG_SEV(logger, Severity::info) << "assemble shader...";
    // The flags must be complete here, as they pick the defines. The result can be ignored because
    // targets other than GLSL have already returned.
    assembleShader(flags);

    if (multifluxData.present)
        for (int id = 0; id < 3; ++id)
            getTextureFromMultifluxData(id, appendTexture());
}

bool VolumetricTextures::assembleShader(std::uint32_t flags)
{
    BOOST_LOG_SEV(logger, Severity::info) << "Assemble shader...";
    fragmentShaderSource.clear();
    if (targetSystem == v1_9::ID_KELMIRO_GLSL) {
        fragmentShaderSource = shaderSource(flags);
        return true;
    }
    BOOST_LOG_SEV(logger, Severity::error) << "VolumetricTextures::assembleShader(): Unsupported target system ID!";
    return false;
}

// The defines come before the sources because the GLSL preprocessor sees a definition only from
// its own place onwards. The bits are nested: roughness and colour count only with
// texturedCoatFlag, and that only with coatFlag. Flags 1 give UNIFORM_CLEARCOAT, flags 7 give
// CLEARCOAT_TEXTURE and CLEARCOAT_ROUGHNESS.
std::string VolumetricTextures::shaderSource(std::uint32_t flags) const
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    if (flags & coatFlag) {
        if (flags & texturedCoatFlag) {
            text << "#define CLEARCOAT_TEXTURE\n";
            if (flags & roughCoatFlag)
                text << "#define CLEARCOAT_ROUGHNESS\n";
            if (flags & colouredCoatFlag)
                text << "#define CLEARCOAT_COLOR\n";
        } else {
            text << "#define UNIFORM_CLEARCOAT\n";
        }
    }
    // Matches computeTextures, which appends no table textures in this case.
    if (!multifluxData.present)
        text << "#define DISABLE_MULTIFLUX\n";
    text << shaders::volumetric_glsl_ymf_fsh << shaders::btf_main_ymf_fsh;
    return text.str();
}

// Old levels of other formats are cleared, so the entry ends with one float level. Linear
// filtering blends neighbouring table entries, and clamping makes a lookup past the border return
// the edge.
void VolumetricTextures::getTextureFromMultifluxData(int id, TextureStruct& entry) const
{
    entry.minFilter = TextureStruct::glLinear;
    entry.magFilter = TextureStruct::glLinear;
    entry.wrapS = TextureStruct::glClampToEdge;
    entry.wrapT = TextureStruct::glClampToEdge;
    entry.physicalWidth = 0.0f;
    entry.physicalHeight = 0.0f;
    entry.byteLevels.clear();
    entry.halfLevels.clear();
    entry.floatLevels.resize(1);

    const utils::Texture<float>* table = nullptr;
    switch (id) {
    case 0:
        entry.name = "MultifluxR";
        table = &multifluxData.tableR;
        break;
    case 1:
        entry.name = "MultifluxT";
        table = &multifluxData.tableT;
        break;
    case 2:
        entry.name = "MultifluxAngleInterp";
        table = &multifluxData.angleTable;
        break;
    default:
        BOOST_LOG_SEV(logger, Severity::error)
            << "VolumetricTextures::getTextureFromMultifluxData(): Encountered unknown texture ID!";
        // Leaving here keeps the null table pointer from being dereferenced below.
        throw std::runtime_error("Multiflux Texture could not be created!");
    }
    entry.floatLevels.front() = *table;
}

void VolumetricTextures::prepareExtinctionBasis(const translucency::TranslucentMaterialBase& material,
                                                const ColorSpecPtr& target)
{
    if (!target)
        throw std::runtime_error("Target color space does not provide a from-spectral transform");
    const ExtinctionBasis basis = computeExtinctionBasis(material, *target);
    // The basis is still stored and used when the clustering stops early; the load goes on.
    if (!basis.converged)
        BOOST_LOG_SEV(logger, Severity::warning)
            << "VolumetricTextures::prepareExtinctionBasis(): k-means clustering did not converge";
    extinctionCoefficients.assign(basis.extinctionCoefficients.begin(), basis.extinctionCoefficients.end());
    adaptiveBasisToTarget.assign(basis.adaptiveBasisToTarget.begin(), basis.adaptiveBasisToTarget.end());
}

void VolumetricTextures::prepareMultifluxColorTransform(const ColorSpecPtr& target)
{
    if (!target)
        throw std::runtime_error("Target color space does not provide a transform matrix");
    // The qualified name is needed because the member vector of the same name hides the free
    // function here.
    const std::array<float, 9> matrix = KELMIRO::decode::multifluxColorTransform(*target);
    multifluxColorTransform.assign(matrix.begin(), matrix.end());
}

} // namespace KELMIRO::decode
