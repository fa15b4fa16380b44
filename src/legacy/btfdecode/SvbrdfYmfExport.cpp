/*
 * Exports a decoded three-channel SVBRDF into a YMF representation node as a diffuse model, a
 * specular model and four resources. exportToYmf first makes sure both models exist, then gives
 * each resource a lookup, creates the resource node at the lookup's location, and last copies the
 * matching floats out of the interleaved legacy texels. The table of ExportedResource carries
 * lookup, node and channel count from the creating loop to the writing loop, so the first must
 * finish before the second starts. Errors are reported by exceptions, and what was written before
 * the throw stays in the representation.
 */
#include "legacy/btfdecode/Svbrdf.h"

#include "brdf/BrdfModelInfo.h"
#include "legacy/common/LegacyBrdfModels.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <hdf5.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::legacy::btfdecode {
namespace {

// These numbers index the semantics of ymf/nodes/ResourceSemantics.h and go unchanged to
// semanticResourceName, semanticDisplayPath and the type and layout queries, so they must follow
// that numbering. Semantic 0, for example, ends up at DiffuseModel/Color and semantic 5 at
// SpecularModel/Lobes.
constexpr int kDiffuseSemantic = 0;
constexpr int kNormalSemantic = 1;
constexpr int kSpecularSemantic = 2;
constexpr int kLobesSemantic = 5;

const ymf::YmfVersion kVersion{1, 0, 0};

void setSingleResourceLocation(ymf::YmfBaseNode* node, const std::string& location)
{
    // The list is replaced by a single entry, which exportToYmf later addresses as index 0.
    node->writeStringList("ResourceLocations", {location});
}

// Only the data pointer is passed on, so the product of the rank entries in dims must equal
// values.size(); nothing here checks it.
void writeFloatDataset(ymf::YmfBaseNode* node, const std::string& name, const std::vector<float>& values, int rank,
                       const hsize_t* dims)
{
    node->writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), rank, dims);
    node->clearDatatypeTags(name);
}

// Appends a Lambert model to the operands, named by the current child count: with two operands
// present the new one is named 2. Returns null when the operands node or the model cannot be made.
ymf::YmfLambertDiffuseModelNode* addLambertDiffuseModel(ymf::YmfRepresentationNode* representation)
{
    ymf::RepresentationOperands* operands = ymf::getOrCreateOperandsNode(representation, true);
    if (!operands)
        return nullptr;
    return operands->createChild<ymf::YmfLambertDiffuseModelNode>(ymf::indexToString(operands->numChildren()),
                                                                  false);
}

// The lookup of the semantic's resource name in the representation's
// resources, replacing one of that name.
ymf::YmfResourceLookupOperatorNode* createSemanticLookup(ymf::YmfRepresentationNode* representation, int semantic)
{
    // A null result travels through the resource table and is turned into an exception by the
    // first loop of exportToYmf.
    ymf::ResourceOperatorCollection* resources = representation->getResources(true);
    if (!resources)
        return nullptr;
    return resources->createChild<ymf::YmfResourceLookupOperatorNode>(ymf::semanticResourceName(semantic), true);
}

// One resource of the export: what it is, where its lookup points, and
// which floats of a texel it takes.
enum class Content { Normal, Diffuse, SpecularGrey, Lobes };

struct ExportedResource
{
    Content content;
    ymf::YmfResourceLookupOperatorNode* lookup;
    // Null until the first loop of exportToYmf creates the node. That loop throws when creation
    // fails, so the second loop can use it without a test.
    ymf::YmfResourceNode* node;
    // Floats kept per texel, which is also the last dimension of the dataset written.
    std::size_t channels;
};

// Picks one resource's floats from a legacy texel, laid out as normal at 0 to 2, diffuse at 3 to
// 5, specular at 6 to 8 and lobe parameters from 9 on. The out buffer needs room for three floats,
// or for lobeCount floats with Lobes; lobeCount is ignored otherwise.
void texelValues(Content content, const float* texel, std::size_t lobeCount, float* out)
{
    switch (content) {
    case Content::Normal:
        for (int c = 0; c < 3; ++c)
            out[c] = texel[c];
        break;
    case Content::Diffuse:
        for (int c = 0; c < 3; ++c)
            out[c] = texel[3 + c];
        break;
    case Content::SpecularGrey: {
        // Weighted grey of the specular colour with weights 11, 16 and 5 over 32 for floats 6, 7
        // and 8. The weights sum to 32, so white stays 1; pure (1, 0, 0) gives 11 / 32 = 0.34375.
        const float grey = (16.0f * texel[7] + 11.0f * texel[6] + 5.0f * texel[8]) * 0.03125f;
        for (int c = 0; c < 3; ++c)
            out[c] = grey;
        break;
    }
    case Content::Lobes:
        // Stops after lobeCount floats, so shadow parameters that follow in the texel are left
        // out.
        for (std::size_t c = 0; c < lobeCount; ++c)
            out[c] = texel[9 + c];
        break;
    }
}

} // namespace

void svbrdf::exportToYmf(ymf::YmfSvbrdfNode* representation, ymf::YmfBaseNode* colorSpec, bool writeResources) const
{
    // Tested before the representation is touched, so this refusal leaves it unchanged.
    if (channelCount != 3)
        throw std::runtime_error("Not implemented yet.");

    representation->setVersion(kVersion, true, true);
    // An existing diffuse model is reused, which keeps a repeated export from adding a second one.
    ymf::YmfDiffuseModelNode* diffuseModel = representation->getDiffuseModel();
    if (!diffuseModel)
        diffuseModel = addLambertDiffuseModel(representation);
    if (!diffuseModel)
        throw std::runtime_error("Cannot create the diffuse model.");
    diffuseModel->setVersion(kVersion, true, true);

    ymf::YmfSpecularModelNode* specularModel = common::brdfModelInfoForLegacyModel(modelId).writeToYmf(representation);
    // Comes after both models were requested, so a call without resources still leaves them in the
    // representation when it throws.
    if (!writeResources)
        throw std::runtime_error("Not implemented.");
    if (!specularModel)
        throw std::runtime_error("Cannot create the specular model.");

    ymf::ResourceOperatorCollection* diffuseResources = diffuseModel->getResources(true);
    if (!diffuseResources)
        throw std::runtime_error("Cannot create the resources of the diffuse model.");
    const std::string normalName = ymf::semanticResourceName(kNormalSemantic);
    // The cast yields null both for a missing child and for one of another type; either way a new
    // lookup is requested. On a repeated export the existing lookup is reused and its location
    // reset below.
    auto* normalLookup = dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(diffuseResources->getChild(normalName));
    if (!normalLookup)
        normalLookup = diffuseResources->createChild<ymf::YmfResourceLookupOperatorNode>(normalName, false);
    if (!normalLookup)
        throw std::runtime_error("Cannot create the normal lookup.");
    setSingleResourceLocation(normalLookup, "SVBRDF/Normal");

    // More than one texel, or more than one level, makes mip map resources; otherwise the four
    // resources hold uniform values. An empty level list or a null single level also counts as
    // uniform.
    const bool textureShape =
        levels.size() >= 2 ||
        (!levels.empty() && levels[0] && levels[0]->width() * levels[0]->height() * levels[0]->depth() > 1);
    // The nine floats are normal, diffuse and specular with three each. texelSizeWithoutShadow
    // must not be below 9, or the unsigned count wraps.
    const std::size_t lobeCount = static_cast<std::size_t>(texelSizeWithoutShadow - 9);
    const ymf::TextureOrigin origin(description.metaRightHanded ? ymf::TextureOriginBase::BOTTOM_LEFT
                                                                : ymf::TextureOriginBase::TOP_LEFT);
    const auto kind = ymf::resource::ResourceCollectionKind::Default;

    // The lookups come first, then each resource is created at its lookup's
    // location.
    std::vector<ExportedResource> resources{
        {Content::Normal, normalLookup, nullptr, 3},
        {Content::Diffuse, createSemanticLookup(diffuseModel, kDiffuseSemantic), nullptr, 3},
        {Content::SpecularGrey, createSemanticLookup(specularModel, kSpecularSemantic), nullptr, 3},
        {Content::Lobes, createSemanticLookup(specularModel, kLobesSemantic), nullptr, lobeCount},
    };
    // Runs parallel to the resources table: entry r must name the semantic of resources[r], so
    // reorder both together. The normal comes first in both.
    const int semantics[] = {kNormalSemantic, kDiffuseSemantic, kSpecularSemantic, kLobesSemantic};
    for (std::size_t r = 0; r < resources.size(); ++r) {
        ExportedResource& resource = resources[r];
        if (!resource.lookup)
            throw std::runtime_error("Cannot create the resource lookup.");
        const int semantic = semantics[r];
        // The normal lookup got its location above, before the table was built.
        if (resource.content != Content::Normal)
            setSingleResourceLocation(resource.lookup, ymf::semanticDisplayPath(semantic, {}));
        const bool colour = resource.content == Content::Diffuse || resource.content == Content::SpecularGrey;
        if (textureShape)
            resource.node = ymf::createLocatedResourceNode<ymf::YmfMipMapNode>(resource.lookup, 0, true, kind);
        else if (colour)
            resource.node =
                ymf::createLocatedResourceNode<ymf::YmfTrichromaticColorNode>(resource.lookup, 0, true, kind);
        else
            resource.node = ymf::createLocatedResourceNode(resource.lookup, 0, true, kind);
        // A read-only file (logged by the located-resource operation) or a
        // container that cannot be made: the export did not happen.
        if (!resource.node)
            throw std::runtime_error("Cannot create the resource " + ymf::readResourceLocation(resource.lookup, 0));
        // Copied once the location is final, so that both models read the
        // new normals when the old location was taken.
        if (resource.content == Content::Normal) {
            // The specular model receives a copy of the lookup, not of the texels, so both models
            // refer to the same normal resource.
            if (ymf::ResourceOperatorCollection* specularResources = specularModel->getResources(true))
                diffuseResources->copyChild(normalName, specularResources, {}, true);
        }
        if (resource.content != Content::Normal) {
            resource.node->setType(ymf::resourceTypeForSemantic(semantic), false);
            resource.node->setLayout(ymf::defaultLayoutForSemantic(semantic));
        }
        if (textureShape)
            resource.node->setTextureOrigin(origin);
        using Type = ymf::resource::ResourceTypeBase;
        resource.node->setType(resource.content == Content::Normal ? Type::Normal
                               : colour                            ? Type::Color
                                                                   : Type::Lobe,
                               false);
    }

    std::vector<float> image;
    for (const ExportedResource& resource : resources) {
        const std::size_t channels = resource.channels;
        for (const auto& level : levels) {
            if (!level)
                continue;
            // The loop reads width times height texels, stepping by the level's own channel count
            // because a texel holds more floats than the resource takes.
            const std::uint64_t width = level->width();
            const std::uint64_t height = level->height();
            const std::size_t stride = level->channels();
            image.assign(static_cast<std::size_t>(width * height) * channels, 0.0f);
            const float* texels = level->data();
            for (std::uint64_t i = 0; i < width * height; ++i)
                texelValues(resource.content, texels + i * stride, channels, image.data() + i * channels);
            if (textureShape) {
                // The cast matches the node type chosen in the first loop under the same
                // textureShape condition.
                auto* mipMap = dynamic_cast<ymf::YmfMipMapNode*>(resource.node);
                // Levels are named by the child count, so skipped null levels leave no gap in the
                // names.
                auto* data =
                    mipMap->createChild<ymf::YmfDataNode>(ymf::indexToString(mipMap->numChildren()), false);
                if (!data)
                    throw std::runtime_error("Cannot create a map level.");
                // Rows come first: a level 2 wide and 1 high with 3 channels has the dimensions 1,
                // 2, 3.
                const hsize_t dims[3] = {height, width, channels};
                writeFloatDataset(data, "Data", image, 3, dims);
                // The physical size uses the width and height of the whole SVBRDF, not the local
                // ones of this level, so each level sets the same values. The this-> is needed
                // because the locals hide the methods.
                mipMap->setWidthMM(static_cast<float>(this->width()) * description.pixelSize(0));
                mipMap->setHeightMM(static_cast<float>(this->height()) * description.pixelSize(1));
            } else {
                const hsize_t dims[1] = {channels};
                // A level without texels leaves the image empty; resizing pads it with zeros to
                // the count that dims promises.
                image.resize(channels);
                const bool colour = resource.content == Content::Diffuse || resource.content == Content::SpecularGrey;
                // Trichromatic colour nodes keep their floats under Values, uniform nodes under
                // Data.
                writeFloatDataset(resource.node, colour ? "Values" : "Data", image, 1, dims);
                break;
            }
        }
        // Only the two colour resources refer to the colour spec, and only when the caller gave
        // one.
        if (colorSpec &&
            (resource.content == Content::Diffuse || resource.content == Content::SpecularGrey))
            resource.node->writeLink("ColorSpec", resource.node->locationOf(colorSpec, false, true));
    }

    // Tested last, so an SVBRDF with a shadow model has its models and four resources written
    // before the exception.
    if (shadowType != 0)
        throw std::runtime_error("Shadow models not implemented yet for Ymf.");
}

} // namespace KELMIRO::legacy::btfdecode
