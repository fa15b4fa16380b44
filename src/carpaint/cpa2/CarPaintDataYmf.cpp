/*
 * Writes a two-layer car paint into a Ymf material as one tree of nodes. The root is a clear coat
 * filter whose input is a sum: the flakes, if there are some, plus a product of the measured
 * colour table and an inner sum of the Lambert and specular models. Nodes are created from the
 * root downwards, and since operands are named by their position, the order of the append calls
 * fixes the paths that readers and tests use. Values such as colours and lobes are not stored on
 * the model nodes but in uniform resources, which a lookup operator finds by location string. A
 * null material gives null, and a failure to create one of the tree's nodes throws.
 */
#include "carpaint/cpa2/CarPaintData.h"

#include "utils/Progress.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/RepresentationNodeQueries.h"

#include <boost/log/sources/record_ostream.hpp>

#include <H5Tpublic.h>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::cpa2 {

namespace {

using Severity = base::logging::ESeverity;
using ymf::ResourceSemantic;
using ymf::semanticIndex;

// Starts the location strings built here, for example "VudUrira2/SpecularModel/Lobes/1".
const std::string prefix = "VudUrira2/";
constexpr ymf::YmfFormatFeature operatorFeature = 0;    // 1.1.0
constexpr ymf::YmfFormatFeature tableFeature = 3;       // 1.2.0
constexpr ymf::YmfFormatFeature colorSpecNodeFeature = 10;  // 1.6.1
constexpr ymf::YmfFormatFeature spectralTableFeature = 22; // 1.8.0
constexpr ymf::YmfFormatFeature ggxOneLobeFeature = 25;
constexpr ymf::YmfFormatFeature ggxLobesFeature = 28;

// Kind of collection in which the located uniform resources are created.
const ymf::resource::ResourceCollectionKind defaultKind = ymf::resource::ResourceCollectionKind::Default;

// Versions are the node's own; lifting the enclosing representations and
// the file would stamp the root with versions no reader of it opens.
void setVersion(ymf::YmfRepresentationNode* node, const ymf::YmfVersion& version)
{
    // The two false flags keep the change on this node, so each node of the tree can carry its own
    // version.
    node->setVersion(version, false, false);
}

// Creates the next operand of an operator node and throws instead of returning null, so callers
// use the result unchecked. The name is the current number of operands: the first call on a node
// gives "0", the next "1". Swapping two calls therefore changes the stored paths.
template <class T>
T* appendOperand(ymf::YmfRepresentationNode* op)
{
    ymf::RepresentationOperands* operands = ymf::getOrCreateOperandsNode(op, true);
    T* child = operands != nullptr ? operands->createChild<T>(ymf::indexToString(operands->numChildren()), false)
                                   : nullptr;
    if (child == nullptr)
        throw std::runtime_error("Failure writing " + T::typeName() + " node to Ymf");
    return child;
}

// A rank of 0 with null dims stores a single scalar; otherwise dims must hold rank extents whose
// product is the number of floats behind values.
void writeFloats(ymf::YmfBaseNode* node, const float* values, int rank, const hsize_t* dims)
{
    node->writeDataset("Data", values, H5T_NATIVE_FLOAT, sizeof(float), rank, dims);
    node->clearDatatypeTags("Data");
}

// Appends `location` to the semantic's lookup of `model` and returns the new
// uniform resource of that entry; null when it cannot be created.
ymf::YmfUniformNode* appendLocatedUniform(ymf::YmfRepresentationNode* model, int semantic, const std::string& location)
{
    // The lookup is shared by the entries of one semantic, so calling this once per lobe in
    // ascending order makes the entry index equal to the lobe index.
    ymf::YmfResourceLookupOperatorNode* lookup = ymf::findOrCreateLookupOperator(model, semantic, true);
    if (lookup == nullptr)
        return nullptr;
    std::vector<std::string> locations;
    ymf::readResourceLocations(lookup, locations);
    locations.push_back(location);
    // The extended list has to be stored first, because the call below is given just the index of
    // the new entry and not its location.
    lookup->writeStringList("ResourceLocations", locations);
    return ymf::createLocatedResourceNode(lookup, locations.size() - 1, false, defaultKind);
}

// Stores values as a one-dimensional uniform resource and tags it with the resource type of its
// semantic. If the resource cannot be created the value is skipped without an exception, unlike a
// failed operand.
void writeLobeValue(ymf::YmfRepresentationNode* model, int semantic, const std::string& location,
                    const std::vector<float>& values)
{
    ymf::YmfUniformNode* resource = appendLocatedUniform(model, semantic, location);
    if (resource == nullptr)
        return;
    const hsize_t dims[1] = {values.size()};
    writeFloats(resource, values.data(), 1, dims);
    resource->setType(ymf::resourceTypeForSemantic(semantic), false);
}

} // namespace

ymf::YmfClearCoatFilterNode* CarPaintData::writeToYmf(ymf::YmfMaterialNode* material,
                                                      const std::string& processingInfoPath,
                                                      utils::ProgressListener* listener)
{
    // This is the one case that returns null; it comes before all other checks, so even an
    // unsupported model is not reported for a null material.
    if (material == nullptr)
        return nullptr;
    // Checked before anything is replaced: the filter holds only a smooth
    // coat, and writing another kind would lose it without a word. A paint
    // without a coat keeps its bare filter.
    const ymf::RepresentationType vudUrira2(ymf::RepresentationType::VudUrira2);
    const bool hasCoat = static_cast<bool>(coating.representationItem());
    if (hasCoat && !coating.canStoreAsClearCoatFilter(vudUrira2))
        throw std::runtime_error("The clear coat cannot be stored in a VudUrira2 representation: it must be a smooth "
                                 "refractive coat without specular model and with a uniform IOR");
    ymf::MaterialRepresentations* representations = material->getOrCreateRepresentations(true);
    if (representations == nullptr)
        throw std::runtime_error("Failure writing representations to Ymf");

    // A sole CPA1 node is kept, and the new filter is placed beside it as "1". In other cases
    // existing children are removed and the filter becomes "0"; this also covers a CPA1 node that
    // already has a CPA2 filter next to it, so both go.
    const std::vector<std::string> existing = representations->childNames();
    if (existing.size() == 1 &&
        dynamic_cast<ymf::YmfCarpaintNode*>(representations->getChild(existing.front())) != nullptr) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::info)
            << "Found existing CPA1 representation - will create a co-existing CPA2 representation";
    } else if (!existing.empty() || representations->numDatasets() > 0) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "Replace existing representations";
        representations->removeAllChildren();
    }

    utils::Progress progress(listener);
    progress.setProgress(0.1);
    // The count is taken after the removal above, so the name is "0" or "1" and cannot clash with
    // a child that was kept.
    auto* filter = representations->createChild<ymf::YmfClearCoatFilterNode>(
        ymf::indexToString(representations->numChildren()), false);
    if (filter == nullptr)
        throw std::runtime_error("Failure writing " + ymf::YmfClearCoatFilterNode::typeName() + " node to Ymf");
    // A false result counts as an error only if there is a coat to lose; without one the filter
    // simply stays bare.
    if (!coating.writeClearCoatFilterNode(filter, vudUrira2) && hasCoat)
        throw std::runtime_error("Failure writing the clear coat to Ymf");
    const std::uint8_t noCompression = 0;
    filter->writeBooleanDataset("UseSolidAngleCompression", &noCompression, 0, nullptr);
    filter->writeLink("ProcessingInfo", processingInfoPath);
    filter->writeString("RepresentationClass", vudUrira2.wstring());

    // Written ahead of the table because the table data links to this node by its location.
    const ymf::YmfColorSpecNode* tableSpecNode =
        colorTable.colorSpec
            ? colorTable.colorSpec->writeToFile(material->getFile(), ymf::minimumVersionFor(colorSpecNodeFeature))
            : nullptr;
    // Also catches a table without a color spec, which is why colorTable.colorSpec can be
    // dereferenced further down without another check.
    if (tableSpecNode == nullptr)
        throw std::runtime_error("Failure writing color spec node to Ymf");

    auto* input = dynamic_cast<ymf::YmfSummationOperatorNode*>(
        ymf::getOrCreateInputNode(filter, true, ymf::YmfSummationOperatorNode::typeName()));
    if (input == nullptr)
        throw std::runtime_error("Failure writing " + ymf::YmfSummationOperatorNode::typeName() + " node to Ymf");
    setVersion(input, ymf::minimumVersionFor(operatorFeature));

    // Flakes go in first and become operand "0", which moves the multiplication to "1"; without
    // flakes the multiplication is "0". The flag also selects the roughness threshold near the
    // end.
    const bool withFlakes = flakes.hasFlakes();
    if (withFlakes) {
        auto* flakesNode = appendOperand<ymf::YmfFlakesBtfNode>(input);
        // The bounds match the 0.1 reported before and the 0.9 reported after the flakes.
        const auto sub = utils::ProxyProgress<utils::SubProgressListenerProxy, utils::Progress>(listener, 0.1, 0.9);
        flakes.writeToYmf(flakesNode, sub, true);
        setVersion(flakesNode, ymf::minimumVersionFor(tableFeature));
    }
    progress.setProgress(0.9);

    ymf::YmfVersion tableVersion =
        ymf::minimumVersionFor(colorTable.colorSpec->isSpectral() ? spectralTableFeature : tableFeature);
    // Takes the higher of the two needs: a spectral table starts at 1.8.0 and others at 1.2.0, and
    // a color spec that requires more raises this further.
    tableVersion = std::max(tableVersion, colorTable.colorSpec->requiredFileVersion());

    // The table scales diffuse and specular together, since both sit in the inner sum that is the
    // second factor. Flakes stay outside the product and are simply added.
    auto* multiplication = appendOperand<ymf::YmfMultiplicationOperatorNode>(input);
    setVersion(multiplication, ymf::minimumVersionFor(operatorFeature));

    auto* table = appendOperand<ymf::YmfTabulatedBrdfNode>(multiplication);
    setVersion(table, tableVersion);
    table->writeString("Type", ymf::TabulatedBrdfType(ymf::TabulatedBrdfType::ThetaFI).wstring());
    if (ymf::YmfDataNode* tableData = ymf::getOrCreateTabulatedBrdfDataNode(table, false)) {
        // The layout is only stored when it fits the data, so it follows it.
        const hsize_t dims[3] = {colorTable.height(), colorTable.width(), colorTable.channels()};
        writeFloats(tableData, colorTable.data(), 3, dims);
        tableData->writeLink("ColorSpec", tableData->locationOf(tableSpecNode, false, true));
        tableData->setLayout(ymf::defaultLayoutForSemantic(semanticIndex(ResourceSemantic::TabulatedBrdf)));
    }

    auto* inner = appendOperand<ymf::YmfSummationOperatorNode>(multiplication);
    setVersion(inner, ymf::minimumVersionFor(operatorFeature));

    auto* lambert = appendOperand<ymf::YmfLambertDiffuseModelNode>(inner);
    setVersion(lambert, ymf::YmfVersion{1, 0, 0});
    if (ymf::YmfUniformNode* color = appendLocatedUniform(
            lambert, semanticIndex(ResourceSemantic::DiffuseColor),
            prefix + "DiffuseModel/Color")) {
        // The diffuse part is a single float, so the color is stored as an array of one value.
        const hsize_t dims[1] = {1};
        writeFloats(color, &diffuse, 1, dims);
    }

    ymf::YmfSpecularModelNode* specular = nullptr;
    if (model == 0)
        specular = appendOperand<ymf::YmfCookTorranceSpecularModelNode>(inner);
    else if (model == 1)
        specular = appendOperand<ymf::YmfGGXSpecularModelNode>(inner);
    else
        throw std::runtime_error("Model not supported for Ymf writing");

    const std::uint8_t fresnel = 1;
    specular->writeBooleanDataset("Fresnel", &fresnel, 0, nullptr);
    // Item 0 is stored whatever fresnelVariant the paint has; the coefficients are rescaled below
    // to agree with it.
    specular->writeString("FresnelVariant", brdf::fresnelVariantItem(0).wstring());
    // A negative count becomes 0 and one above maxLobes becomes maxLobes, so the stored count and
    // the loop over lobes agree.
    const std::int32_t lobeCount = std::clamp(numLobes, 0, maxLobes);
    specular->writeDataset("NumLobes", &lobeCount, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);
    // Cook-Torrance keeps 1.0.0 for every lobe count, while GGX has a separate minimum for exactly
    // one lobe.
    if (model == 0)
        setVersion(specular, ymf::YmfVersion{1, 0, 0});
    else
        setVersion(specular, ymf::minimumVersionFor(lobeCount == 1 ? ggxOneLobeFeature : ggxLobesFeature));

    // Stored for the plain Schlick Fresnel, which the readers assume.
    const bool normalized = fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized;
    for (std::int32_t l = 0; l < lobeCount; ++l) {
        const Lobe& lobe = lobes[static_cast<std::size_t>(l)];
        // A single lobe has no index in its location; with several, the locations end in "/0",
        // "/1" and so on, which keeps them distinct.
        const std::string suffix = lobeCount > 1 ? "/" + ymf::indexToString(static_cast<std::uint64_t>(l)) : "";
        // Cook-Torrance packs coefficient, roughness and f0 into one three-value resource per
        // lobe. GGX spreads them over three semantics, each with its own lookup and one value per
        // lobe.
        if (model == 0) {
            // For the normalized variant the factor 1/f0 moves into the coefficient: 0.5 with f0
            // 0.04 is stored as 12.5. The lower bound of 1e-8 avoids a division by zero.
            const float k = normalized ? lobe.coefficient / std::max(lobe.f0, 1e-8f) : lobe.coefficient;
            writeLobeValue(specular, semanticIndex(ResourceSemantic::Lobes), prefix + "SpecularModel/Lobes" + suffix,
                           {k, lobe.roughness, lobe.f0});
        } else {
            const float k = normalized ? lobe.coefficient / lobe.f0 : lobe.coefficient;
            const auto write = [&](ResourceSemantic semantic, float value) {
                const int s = semanticIndex(semantic);
                writeLobeValue(specular, s, prefix + ymf::semanticDisplayPath(s, "") + suffix, {value});
            };
            write(ResourceSemantic::SpecularColor, k);
            write(ResourceSemantic::Lobes, lobe.roughness);
            write(ResourceSemantic::Fresnel, lobe.f0);
        }
    }
    if (model == 0) {
        if (ymf::YmfUniformNode* threshold =
                appendLocatedUniform(specular, semanticIndex(ResourceSemantic::DiffuseRoughnessThreshold),
                                     prefix + "SpecularModel/Compositing/DiffuseRoughnessThreshold")) {
            // Only Cook-Torrance gets this scalar; its value depends on whether a flakes node was
            // written.
            const float value = withFlakes ? 0.25f : 0.3f;
            writeFloats(threshold, &value, 0, nullptr);
        }
    }

    // Tilt 0 and attenuation 1 are not written, so a missing dataset stands for exactly these
    // values.
    if (normalTilt != 0.0f)
        specular->writeDataset("NormalTilt", &normalTilt, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    if (attenuation != 1.0f)
        specular->writeDataset("Attenuation", &attenuation, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);

    progress.setProgress(1.0);
    return filter;
}

} // namespace KELMIRO::cpa2
