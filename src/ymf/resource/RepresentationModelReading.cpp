/*
 * Builds a tree of representation items from a tree of representation nodes. The load goes through
 * a TreeLoad, which sets version, class and kind and then offers the node to a list of readers
 * until one accepts it. Readers of operators and filters call addChild, which loads the next level
 * through the same TreeLoad, so the guard against cycles, the node count and the versions found
 * are shared by the whole tree. Resources go through the caller's cache. A few queries on finished
 * items follow at the end.
 */
#include "ymf/resource/RepresentationModelReading.h"

#include "vk/base/StringConversions.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/EnclosingGroups.h"
#include "ymf/resource/LegacyRepresentationData.h"
#include "ymf/resource/RepresentationNodeQueries.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ymf {

// A null collection gives null, so callers can pass on the result of a failed creation unchecked.
YmfRepresentationNode* appendOperandNode(YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>* operands,
                                         const std::string& typeName)
{
    return operands ? operands->appendOfType(typeName) : nullptr;
}

} // namespace ymf

namespace ymf::resource {

namespace {

using S = ResourceSemantic;

int semantic(S value)
{
    return semanticIndex(value);
}

// Null stands for "not stored" in three cases: the node has no resources, the slot has no child,
// or that child is no operator. The readers use this to choose between a resource and its older
// form.
YmfResourceOperatorNode* operatorFor(const YmfRepresentationNode& node, S slot)
{
    ResourceOperatorCollection* resources = node.findResources();
    if (resources == nullptr)
        return nullptr;
    return dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(semanticResourceName(semantic(slot))));
}

void setBool(YmfRepresentationItem& item, const std::string& name, bool value)
{
    item.getParameters()[name] = value;
}

// A stored text read by name into the enumeration (registering a name
// outside its list); "" when absent.
template <class Enum> std::wstring storedName(const YmfBaseNode& node, const std::string& datasetName)
{
    std::wstring text;
    if (!node.readWideString(datasetName, text))
        return {};
    return Enum(text).wstring();
}

std::int32_t storedInt(const YmfBaseNode& node, const std::string& datasetName, std::int32_t defaultValue)
{
    std::int32_t value = defaultValue;
    // Returns the default itself on a failed read, not the variable, which the read might have
    // changed.
    return node.readIntData(datasetName, &value, 1) ? value : defaultValue;
}

// One load of a representation tree: the groups being loaded (link cycles)
// and the number of representation nodes loaded so far (link fan-out).
class TreeLoad
{
public:
    // The cache is held by reference and must outlive the load. The other members start empty, so
    // the node limit applies to one load and not to the cache's lifetime.
    explicit TreeLoad(ResourceCache& cache)
        : cache(cache)
    {
    }

    bool load(YmfRepresentationItem& item, const YmfRepresentationNode* node);

    // Returns null and adds nothing for a null node or one that is already being loaded further
    // up. A child of an unsupported type is still added, because the result of load is not looked
    // at.
    YmfRepresentationItem* addChild(YmfRepresentationItem& item, const YmfRepresentationNode* node)
    {
        if (node == nullptr || enclosing.contains(node))
            return nullptr;
        auto child = std::make_unique<YmfRepresentationItem>(YmfRepresentationItem::noKind, YmfVersion{-1, -1, -1});
        // The parent is set before the contents are read, but the item takes ownership only
        // afterwards. If the node limit throws, the unfinished child is dropped.
        child->setParent(&item);
        load(*child, node);
        return item.addChild(std::move(child));
    }

private:
    void loadSlot(YmfRepresentationItem& item, const YmfRepresentationNode& node, S slot)
    {
        item.loadResource(semantic(slot), operatorFor(node, slot), cache);
    }
    // For a resource kept in one slot of the file but under another semantic in the item, as with
    // the lobes of the Gaussian model.
    void loadSlot(YmfRepresentationItem& item, const YmfRepresentationNode& node, S slot, S storedAs)
    {
        item.loadResource(semantic(storedAs), operatorFor(node, slot), cache);
    }

    void loadModulatedColor(YmfRepresentationItem& item, const YmfRepresentationNode& node, S slot);

    // The recorded version; a node reached along many paths is examined once.
    YmfVersion versionOf(const YmfRepresentationNode& node)
    {
        if (const auto known = versions.find(&node); known != versions.end())
            return known->second;
        return versions.emplace(&node, representationVersion(&node, 2)).first->second;
    }

    bool readOperator(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readFilter(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    void readClearCoat(YmfRepresentationItem& item, const YmfClearCoatFilterNode& node);
    bool readDiffuse(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readSpecular(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readSheen(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readLayered(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readTabulated(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readFlakes(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readVolumetric(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readCompensation(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readSheenCompensation(YmfRepresentationItem& item, const YmfRepresentationNode& node);
    bool readTransmission(YmfRepresentationItem& item, const YmfRepresentationNode& node);

    ResourceCache& cache;
    EnclosingGroups enclosing;
    // Counts visits, not distinct nodes, and does not go down when a branch is finished: a node
    // reached through two links counts twice.
    std::size_t loaded = 0;
    std::unordered_map<const YmfRepresentationNode*, YmfVersion> versions;
};

// Only nodes in certain places carry a class of their own: those without a grandparent, those two
// levels below a material or a layering operator, and those three levels below an edit node. For
// the rest load leaves the item's class alone.
bool takesOwnClass(const YmfRepresentationNode& node)
{
    const YmfBaseNode* parent = node.getParent();
    const YmfBaseNode* grandparent = parent ? parent->getParent() : nullptr;
    if (grandparent == nullptr)
        return true;
    if (dynamic_cast<const YmfMaterialNode*>(grandparent) || dynamic_cast<const YmfLayeringOperatorNode*>(grandparent))
        return true;
    return dynamic_cast<const YmfKelmiroEditNode*>(grandparent->getParent()) != nullptr;
}

// Fills the item from the node and, through the readers, everything below it. False means that no
// reader accepted the node; what was read by then stays in the item. Throws once the tree exceeds
// the node limit.
bool TreeLoad::load(YmfRepresentationItem& item, const YmfRepresentationNode* node)
{
    if (node == nullptr)
        return false;
    // The node counts as enclosing until this call returns. A link back to it from below is
    // refused, while a second branch that leads to the same node may load it again.
    const EnclosingGroupGuard inside(enclosing, node);
    if (!inside.isEntered())
        return false;
    // Exactly the maximum is still allowed; the next node throws. This bounds trees in which links
    // fan out without forming a cycle.
    if (++loaded > maxLoadedRepresentationNodes)
        throw std::runtime_error("Representation " + node->getPath() + " holds more than "
                                 + std::to_string(maxLoadedRepresentationNodes) + " representations");

    item.setVersion(versionOf(*node));
    if (takesOwnClass(*node)) {
        const RepresentationClass representationClass = node->getRepresentationClass(true);
        if (!representationClass.empty())
            item.setRepresentationClass(representationClass);
    }
    // Set before the readers run, as a first value: readTransmission sets a kind of its own, and a
    // refused node loses it below.
    item.setKind(static_cast<std::int32_t>(node->representationKind()));
    readProcessingInfo(item, node);

    using Reader = bool (TreeLoad::*)(YmfRepresentationItem&, const YmfRepresentationNode&);
    // A reader returns false at once for a node that is not of its type, so the first true ends
    // the search. A new node type needs its reader entered here.
    static constexpr Reader readers[] = {
        &TreeLoad::readOperator,
        &TreeLoad::readFilter,
        &TreeLoad::readDiffuse,
        &TreeLoad::readSpecular,
        &TreeLoad::readSheen,
        &TreeLoad::readLayered,
        &TreeLoad::readTabulated,
        &TreeLoad::readFlakes,
        &TreeLoad::readVolumetric,
        &TreeLoad::readCompensation,
        &TreeLoad::readSheenCompensation,
        &TreeLoad::readTransmission,
    };
    for (Reader reader : readers) {
        if ((this->*reader)(item, *node))
            return true;
    }
    // Reached for an unknown type, but also for an operator with an unreadable operand or a sheen
    // compensation without its sheen model. The type name is kept in place of the kind, so it
    // remains visible what the node was.
    item.setKind(YmfRepresentationItem::noKind);
    item.setNodeTypeName(node->getTypeName());
    return false;
}

// Loads a color slot and folds in the node's "Modulate" factors. Without color or factors the slot
// is loaded plainly; otherwise the item receives a product whose operands are the stored color and
// a uniform color made from the factors.
void TreeLoad::loadModulatedColor(YmfRepresentationItem& item, const YmfRepresentationNode& node, S slot)
{
    YmfResourceOperatorNode* color = operatorFor(node, slot);
    std::vector<float> factors;
    if (color == nullptr || !readFloatArray(&node, "Modulate", factors)) {
        item.loadResource(semantic(slot), color, cache);
        return;
    }
    auto product = std::make_unique<YmfResourceItem>(ResourceOperatorType::mul);
    product->setParent(&item);
    YmfResourceItem* loaded = product->loadOperand(color, cache);
    auto modulation = makeUniformResourceOfType(factors, ResourceType::Color);
    // The factors take the color spec of the color they scale, so both operands are in the same
    // one. The sRGB spec steps in when the color gave no data.
    if (loaded != nullptr && loaded->getData())
        modulation->setColorSpec(loaded->getData()->getColorSpec());
    else
        modulation->setColorSpec(colorSpecSRGB_E());
    product->addOperand(std::make_unique<YmfResourceItem>(modulation, false));
    item.setResource(semantic(slot), std::move(product));
}

// Reads the operands in their stored order, which becomes the order of the children. An unreadable
// operand makes the result false, but the remaining ones are still loaded.
bool TreeLoad::readOperator(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfRepresentationOperatorNode*>(&node) == nullptr)
        return false;
    // An Svbrdf node is an operator too, with height and alpha resources of its own beside its
    // operands.
    if (dynamic_cast<const YmfSvbrdfNode*>(&node)) {
        loadSlot(item, node, S::SvbrdfHeight);
        loadSlot(item, node, S::SvbrdfAlpha);
    }
    bool complete = true;
    if (RepresentationOperands* operands = getOperandsNode(&node)) {
        const std::uint64_t count = operands->count();
        for (std::uint64_t i = 0; i < count; ++i) {
            const YmfRepresentationNode* operand = getRepresentationAt(operands, i);
            if (operand == nullptr)
                complete = false;
            else
                addChild(item, operand);
        }
    }
    return complete;
}

bool TreeLoad::readFilter(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfRepresentationFilterNode*>(&node) == nullptr)
        return false;
    // The node is only read; the cast is there because getInputNode takes a pointer to a non-const
    // node.
    auto* self = const_cast<YmfRepresentationNode*>(&node);
    if (const auto* clearCoat = dynamic_cast<const YmfClearCoatFilterNode*>(&node)) {
        readClearCoat(item, *clearCoat);
        return true;
    }
    if (dynamic_cast<const YmfDisplacementFilterNode*>(&node))
        loadSlot(item, node, S::Height);
    else if (dynamic_cast<const YmfTransparencyFilterNode*>(&node))
        loadSlot(item, node, S::Alpha);
    // Without an input node no child is added, and the filter still counts as read.
    addChild(item, getInputNode(self));
    return true;
}

void TreeLoad::readClearCoat(YmfRepresentationItem& item, const YmfClearCoatFilterNode& node)
{
    addChild(item, getInputNode(const_cast<YmfClearCoatFilterNode*>(&node)));

    // The refraction index comes from the resource if there is one, else from the plain
    // "BinderIOR" number. If neither exists, the item gets no such resource.
    if (YmfResourceOperatorNode* ior = operatorFor(node, S::ClearCoatIor)) {
        item.loadResource(semantic(S::ClearCoatIor), ior, cache);
    } else if (node.hasDataset("BinderIOR")) {
        float binderIor = 1.0f;
        // Set again because a failed read may have changed the variable.
        if (!node.readFloatData("BinderIOR", &binderIor, 1))
            binderIor = 1.0f;
        item.setResource(semantic(S::ClearCoatIor),
                         std::make_unique<YmfResourceItem>(std::vector<float>{binderIor}, ResourceType::IOR));
    }
    loadSlot(item, node, S::ClearCoatNormal);

    // Two stored facts become one pair of parameters: the flag picks the transmission model, and
    // the variant is left empty for the volumetric class.
    const bool noRefraction = readBooleanFlag(node, "NoRefraction", false);
    item.setStringParameter("TransmissionModel", noRefraction ? L"NonRefractiveDirac" : L"RefractiveDirac");
    if (node.getRepresentationClass(true) == RepresentationClass::Volumetric)
        item.setStringParameter("TransmissionVariant", L"");
    else
        item.setStringParameter("TransmissionVariant", node.transmissionVariant().wstring());
}

bool TreeLoad::readDiffuse(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    const auto* diffuse = dynamic_cast<const YmfDiffuseModelNode*>(&node);
    if (diffuse == nullptr)
        return false;
    // The diffuse and specular colors are the two that may carry modulation factors; other slots
    // are loaded directly.
    loadModulatedColor(item, node, S::DiffuseColor);
    loadSlot(item, node, S::Normal);
    item.setStringParameter("Model", diffuse->model().wstring());
    return true;
}

bool TreeLoad::readSpecular(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    const auto* specular = dynamic_cast<const YmfSpecularModelNode*>(&node);
    if (specular == nullptr)
        return false;
    loadModulatedColor(item, node, S::SpecularColor);
    loadSlot(item, node, S::SpecularNormal);
    loadSlot(item, node, S::DiffuseRoughnessThreshold);

    // Lobes of a Gaussian model are filed under GaussianLobes together with the angles and counts
    // that describe them. For the other models the lobes keep their semantic and need none of
    // this.
    if (operatorFor(node, S::Lobes) != nullptr) {
        if (dynamic_cast<const YmfGaussianSpecularModelNode*>(&node)) {
            loadSlot(item, node, S::Lobes, S::GaussianLobes);
            item.setStringParameter("OriginalModel", storedName<SpecularModel>(node, "OriginalSpecularModel"));
            std::vector<float> angles;
            // The result is not checked, so the theta angles are set even if empty. The phi angles
            // appear only if stored, which lets a reader of the item tell the two cases apart.
            readFloatArray(&node, "Angles", angles);
            item.getParameters()["GaussThetaAngles"] = angles;
            std::vector<float> phiAngles;
            if (readFloatArray(&node, "PhiAngles", phiAngles))
                item.getParameters()["GaussPhiAngles"] = phiAngles;
            item.setIntParameter("NumGaussLobes", specular->getNumLobes());
            item.setIntParameter("NumGaussParams", storedInt(node, "NumParams", 4));
        } else {
            loadSlot(item, node, S::Lobes);
        }
    }

    // Counts as true when the flag is absent, unlike Anisotropic and Fresnel below, which default
    // to false.
    setBool(item, "Normalized", readBooleanFlag(node, "Normalized", true));
    item.setStringParameter("Variant", specular->variant().wstring());
    item.setStringParameter("Model", specular->model().wstring());

    // The amount is looked for only in this class; in others a stored one does not reach the item.
    if (specular->getRepresentationClass(true) == RepresentationClass::EnergyPreservingSVBRDF)
        loadSlot(item, node, S::SpecularAmount);

    const bool anisotropic = readBooleanFlag(node, "Anisotropic", false);
    setBool(item, "Anisotropic", anisotropic);
    // A rotation left in the file is ignored while the flag is off.
    if (anisotropic) {
        item.setStringParameter("AnisotropyVariant", storedName<AnisotropyVariant>(node, "AnisotropyVariant"));
        loadSlot(item, node, S::AnisotropicRotation);
    }

    const bool fresnel = readBooleanFlag(node, "Fresnel", false);
    setBool(item, "Fresnel", fresnel);
    if (fresnel) {
        const FresnelVariant variant = specular->fresnelVariant();
        item.setStringParameter("FresnelVariant", variant.wstring());
        // The variant decides which slot holds the Fresnel data: none or SimpleFresnel reads the
        // refraction index, Schlick1994ColoredNoSeparateF0 reads neither slot, and other variants
        // read the Fresnel slot.
        if (variant.empty() || variant == FresnelVariant::SimpleFresnel)
            loadSlot(item, node, S::SpecularIor);
        else if (!(variant == FresnelVariant::Schlick1994ColoredNoSeparateF0))
            loadSlot(item, node, S::Fresnel);
    }

    item.setIntParameter("NumLobes", specular->getNumLobes());
    return true;
}

bool TreeLoad::readSheen(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    const auto* sheen = dynamic_cast<const YmfSheenModelNode*>(&node);
    if (sheen == nullptr)
        return false;
    loadSlot(item, node, S::SheenColor);
    loadSlot(item, node, S::SheenLobes);
    loadSlot(item, node, S::SheenNormal);
    item.setStringParameter("Variant", sheen->variant().wstring());
    item.setStringParameter("Model", sheen->model().wstring());
    return true;
}

// Layers are links to representations elsewhere. They are not loaded but become shallow children
// that carry the target's kind, version and material name, so they need neither the cycle guard
// nor the node count.
bool TreeLoad::readLayered(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfLayeredNode*>(&node) == nullptr)
        return false;
    RepresentationOperands* operands = getOperandsNode(&node);
    const std::uint64_t count = operands ? operands->count() : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A layer that is no lookup or whose target is gone is skipped; the
        // other layers stay.
        auto* lookup = dynamic_cast<YmfRepresentationLookupNode*>(getRepresentationAt(operands, i));
        auto* target = lookup ? dynamic_cast<YmfRepresentationNode*>(lookup->resolvedNode()) : nullptr;
        // A lookup that resolves to itself leads nowhere and is treated like a missing target.
        if (target == nullptr || target == lookup)
            continue;
        auto layer = std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(target->representationKind()),
                                                             target->getVersion());
        const YmfMaterialNode* material = target->getMaterial();
        // The name is empty when the target belongs to no material; the layer is kept all the
        // same.
        layer->setLatin1StringParameter("target", material ? material->getName() : std::string());
        item.addChild(std::move(layer));
    }
    return true;
}

bool TreeLoad::readTabulated(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfTabulatedBrdfNode*>(&node) == nullptr)
        return false;
    item.setStringParameter("Type", YmfTabulatedBrdfNode::tabulatedBrdfType(node).wstring());
    // The resource slot wins over the older storage. If both are missing, the item is still
    // accepted, with its type but no table.
    if (YmfResourceOperatorNode* table = operatorFor(node, S::TabulatedBrdf))
        item.loadResource(semantic(S::TabulatedBrdf), table, cache);
    else if (auto legacy = readLegacyTabulatedBrdf(node))
        item.setResource(semantic(S::TabulatedBrdf), std::make_unique<YmfResourceItem>(legacy, false));
    return true;
}

bool TreeLoad::readFlakes(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfFlakesBtfNode*>(&node) == nullptr)
        return false;
    item.setStringParameter("Type", YmfTabulatedBrdfNode::tabulatedBrdfType(node).wstring());
    item.setIntParameter("NumThetaF", storedInt(node, "NumThetaF", 0));
    item.setIntParameter("NumThetaI", storedInt(node, "NumThetaI", 0));
    // The lookup table and the flakes belong together, so both come from the same form of storage.
    // In the newer form rows give MaxThetaI and columns give MaxThetaF; the older form brings
    // these values ready made. With neither, the three parameters stay unset.
    if (YmfResourceOperatorNode* flakes = operatorFor(node, S::Flakes)) {
        const FlakesLookupTable table = readFlakesLookupTable(node);
        item.setIntParameter("MaxThetaI", table.rows);
        item.setIntParameter("MaxThetaF", table.columns);
        item.setIntArrayParameter("PatchesLookupTable", table.values);
        item.loadResource(semantic(S::Flakes), flakes, cache);
    } else if (auto patches = readLegacyFlakes(node)) {
        item.setIntParameter("MaxThetaI", patches->maxThetaI);
        item.setIntParameter("MaxThetaF", patches->maxThetaF);
        item.setIntArrayParameter("PatchesLookupTable", patches->lookupTable);
        item.setResource(semantic(S::Flakes), std::make_unique<YmfResourceItem>(patches->resource, false));
    }
    return true;
}

bool TreeLoad::readVolumetric(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    const auto* volume = dynamic_cast<const YmfVolumetricRepresentationNode*>(&node);
    if (volume == nullptr)
        return false;
    // The phase function is a name, while its parameter and the coefficients are resources.
    item.setStringParameter("PhaseFunction", volume->phaseFunction().wstring());
    loadSlot(item, node, S::PhaseFunctionG);
    loadSlot(item, node, S::SigmaS);
    loadSlot(item, node, S::SigmaA);
    loadSlot(item, node, S::VolumeIor);
    return true;
}

// Works out whether the compensation uses the specular model beside it or one of its own, and
// whether its specular amount is its own or a copy. It is the counterpart of the borrowing in
// writeResources and must agree with it, or a load and save would turn a borrowed amount into an
// own one.
bool TreeLoad::readCompensation(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfCompensationModelNode*>(&node) == nullptr)
        return false;
    const YmfSpecularModelNode* defaultModel = nullptr;
    if (YmfSummationOperatorNode* summation = findEnclosingSummationOperator(&node)) {
        if (RepresentationOperands* operands = getOperandsNode(summation)) {
            const std::uint64_t count = operands->count();
            // The first specular model among the operands of the enclosing summation is the
            // default one; the search ends there.
            for (std::uint64_t i = 0; i < count && defaultModel == nullptr; ++i)
                defaultModel = dynamic_cast<const YmfSpecularModelNode*>(getRepresentationAt(operands, i));
        }
    }
    const std::string path = node.readLinkOr("SpecularModel", false, "");
    const YmfBaseNode* linked
        = path.empty() ? nullptr : const_cast<YmfRepresentationNode&>(node).getLinkedNode("SpecularModel");
    const auto* linkedModel = dynamic_cast<const YmfSpecularModelNode*>(linked);

    // A link to the default model is not recorded, as it says nothing new. A link to another model
    // is kept as its path, and so is one that leads to no specular model. With the parameter set,
    // writeResources no longer borrows an amount.
    if (!path.empty() && (linkedModel == nullptr || linkedModel != defaultModel)) {
        item.setLatin1StringParameter("NonDefaultSpecularModel", path);
        loadSlot(item, node, S::SpecularAmount);
    } else if (YmfResourceOperatorNode* amount = operatorFor(node, S::SpecularAmount)) {
        // An amount that saving copied from the sibling specular model, or
        // that holds only the default, is that model's and not read again.
        bool own = true;
        if (const YmfResourceOperatorNode* sibling
            = defaultModel ? findSpecularAmountOperator(defaultModel) : nullptr) {
            // Equal hashes mark the amount as a copy of the sibling's, which the next save makes
            // again. If the sibling had 0.5 and this node 0.5 from the same data, nothing is
            // loaded.
            own = resourceOperatorHash(sibling) != resourceOperatorHash(amount);
        } else {
            const std::shared_ptr<Resource> data = ymf::resource::loadResource(amount, false, false);
            const float defaultAmount = defaultValueForSemantic(semantic(S::SpecularAmount), 0);
            // Without a sibling amount to compare with, only a uniform default counts as not own.
            // A resource that cannot be loaded or has no layers is taken as own and kept.
            own = !data || data->getLayers().empty() || data->containsValueOtherThan(defaultAmount, 0);
        }
        if (own)
            item.loadResource(semantic(S::SpecularAmount), amount, cache);
    }
    item.setStringParameter("Variant", readEnergyCompensationVariant(&node, {}).wstring());
    return true;
}

bool TreeLoad::readSheenCompensation(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    if (dynamic_cast<const YmfSheenCompensationModelNode*>(&node) == nullptr)
        return false;
    const auto* sheen
        = dynamic_cast<const YmfSheenModelNode*>(const_cast<YmfRepresentationNode&>(node).getLinkedNode("SheenModel"));
    // Model and variant are known only through the linked sheen model. Without it the node is
    // refused and the item ends with noKind, although the node type is known.
    if (sheen == nullptr)
        return false;
    item.setStringParameter("Model", sheen->model().wstring());
    item.setStringParameter("Variant", sheen->variant().wstring());
    return true;
}

bool TreeLoad::readTransmission(YmfRepresentationItem& item, const YmfRepresentationNode& node)
{
    const auto* transmission = dynamic_cast<const YmfTransmissionModelNode*>(&node);
    if (transmission == nullptr)
        return false;
    // Gives the transmission nodes one common kind. Which model it is goes into the parameter
    // below, from which saving picks the node type again.
    item.setKind(static_cast<std::int32_t>(RepresentationKind::TransmissionModel));
    item.setStringParameter("TransmissionModel", transmission->model().wstring());
    item.setStringParameter("TransmissionVariant", transmission->variant().wstring());
    item.setStringParameter("FresnelVariant", transmission->fresnelVariant().wstring());
    loadSlot(item, node, S::TransmissionColor);
    loadSlot(item, node, S::TransmissionNormal);
    loadSlot(item, node, S::TransmissionIor);
    loadSlot(item, node, S::InternalReflectionAmount);
    // These slots exist for the non-refractive model only, just as the lobes and the geometry term
    // are read only for GGX.
    if (dynamic_cast<const YmfNonRefractiveDiracTransmissionModelNode*>(&node)) {
        loadSlot(item, node, S::TransmissionSpecularColor);
        loadSlot(item, node, S::TransmissionSpecularAmount);
        loadSlot(item, node, S::TransmissionFresnel);
    }
    if (const auto* ggx = dynamic_cast<const YmfGGXTransmissionModelNode*>(&node)) {
        loadSlot(item, node, S::TransmissionLobes);
        item.setStringParameter("GeometryTerm", ggx->geometryTerm().wstring());
    }
    return true;
}

} // namespace

// Starts a load of its own, with a fresh count and no enclosing nodes. On false the item may be
// partly filled; a tree over the limit throws std::runtime_error.
bool loadFromNode(YmfRepresentationItem& item, const YmfRepresentationNode* node, ResourceCache& cache)
{
    return TreeLoad(cache).load(item, node);
}

// Returns the new child, which the item owns, or null for a null node. A child whose type is
// unsupported is returned as well, with noKind.
YmfRepresentationItem* addChildFromNode(YmfRepresentationItem& item, const YmfRepresentationNode* node,
                                        ResourceCache& cache)
{
    return TreeLoad(cache).addChild(item, node);
}

void readProcessingInfo(YmfRepresentationItem& item, const YmfRepresentationNode* node)
{
    if (node == nullptr)
        return;
    const std::string link = node->readLinkOr("ProcessingInfo", false, "");
    // A stored link is kept as its text and goes before the name of the processing info node,
    // which serves only when there is no link.
    if (!link.empty()) {
        item.setLatin1StringParameter("ProcessingInfo", link);
        return;
    }
    if (const YmfProcessingInfoNode* info = node->getProcessingInfo())
        item.setLatin1StringParameter("ProcessingInfo", info->getName());
}

// Searches depth first and includes the item itself, so a summation contains its own kind.
bool containsType(const YmfRepresentationItem& item, std::int32_t kind)
{
    if (item.getKind() == kind)
        return true;
    for (std::size_t i = 0; i < item.numChildren(); ++i) {
        if (const YmfRepresentationItem* child = item.childAt(i); child && containsType(*child, kind))
            return true;
    }
    return false;
}

// An item whose parent is of some other type counts as top level, not just one without a parent.
bool isTopLevel(const YmfRepresentationItem& item)
{
    return dynamic_cast<const YmfRepresentationItem*>(item.getParent()) == nullptr;
}

// A null node leaves the item in its default state. The result of the load is not reported; an
// unsupported node shows by its noKind.
YmfRepresentationItem::YmfRepresentationItem(const YmfRepresentationNode* node, ResourceCache* cache)
{
    if (node == nullptr)
        return;
    readNodeIdentity(*node);
    // Serves only when the caller gives no cache, and ends with the constructor. Passing one lets
    // several items share what was loaded.
    ResourceCache ownCache;
    loadFromNode(*this, node, cache ? *cache : ownCache);
}

} // namespace ymf::resource
