// Locations, links and the standard groups a node belongs to.

#include "ymf/core/YmfBaseNode.h"

#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Locations.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include <optional>

namespace ymf {

namespace {


// These texts end up inside stored links, so a changed spelling would leave links written earlier
// unexpanded. The closing parenthesis belongs to each one and keeps them apart: a search for
// "$(MATERIAL)" does not hit "$(MATERIALS)" or "$(MATERIAL_RESOURCES)", so the replacements need
// no particular order among themselves.
const std::string colorSpecsPlaceholder = "$(COLORSPECS)";
const std::string deviceSpecsPlaceholder = "$(DEVICESPECS)";
const std::string materialsPlaceholder = "$(MATERIALS)";
const std::string materialPlaceholder = "$(MATERIAL)";
const std::string materialResourcesPlaceholder = "$(MATERIAL_RESOURCES)";
const std::string materialRepresentationsPlaceholder = "$(MATERIAL_REPRESENTATIONS)";
const std::string representationPlaceholder = "$(REPRESENTATION)";
const std::string topRepresentationPlaceholder = "$(TOP_REPRESENTATION)";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not expanded a second time and the loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

YmfRepresentationNode* enclosingRepresentation(const YmfBaseNode* node)
{
    // The walk begins at the parent, so a representation passed in is not its own result.
    // outermostRepresentation depends on this to make progress with each round.
    for (YmfBaseNode* ancestor = node->getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        if (auto* representation = dynamic_cast<YmfRepresentationNode*>(ancestor))
            return representation;
    }
    return nullptr;
}

// Climbs from one representation to the next one above it, passing over other node types in
// between, until none is left. The argument must not be null.
YmfRepresentationNode* outermostRepresentation(YmfRepresentationNode* representation)
{
    while (YmfRepresentationNode* outer = enclosingRepresentation(representation))
        representation = outer;
    return representation;
}

// The placeholder of the standard group `candidate` when it is one of the
// groups that `viewer` belongs to.
std::optional<std::string> placeholderFor(const YmfBaseNode* candidate, const YmfBaseNode* viewer)
{
    // Without a file the three file-wide groups cannot match, while the material and
    // representation tests further down still can. In each test the type check comes first, so the
    // lookup of the group only runs for a candidate of a fitting type.
    YmfFile* file = viewer->getFile();
    if (dynamic_cast<const YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>*>(candidate) && file &&
        candidate == file->findColorSpecs())
        return colorSpecsPlaceholder;
    if (dynamic_cast<const YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>*>(candidate) && file &&
        candidate == file->findDeviceSpecs())
        return deviceSpecsPlaceholder;
    if (dynamic_cast<const YmfCollectionNode<YmfMaterialNode, YmfBaseNode>*>(candidate) && file &&
        candidate == file->findMaterials())
        return materialsPlaceholder;
    YmfMaterialNode* material = viewer->getMaterial();
    if (dynamic_cast<const YmfMaterialNode*>(candidate) && candidate == material)
        return materialPlaceholder;
    if (dynamic_cast<const YmfResourceCollectionNode*>(candidate) && candidate == viewer->findMaterialResources())
        return materialResourcesPlaceholder;
    if (dynamic_cast<const MaterialRepresentations*>(candidate) && material &&
        candidate == material->getRepresentations())
        return materialRepresentationsPlaceholder;
    if (dynamic_cast<const YmfRepresentationNode*>(candidate)) {
        // The nearest representation is tested before the topmost one. When both are the same
        // node, the result is "$(REPRESENTATION)".
        if (candidate == viewer->getRepresentation())
            return representationPlaceholder;
        if (candidate == viewer->getTopRepresentation())
            return topRepresentationPlaceholder;
    }
    return std::nullopt;
}

} // namespace

// Walks from the target up to the root of its file and puts each name in front of the suffix. The
// first node on the way that has a placeholder ends the walk, so the group closest to the target
// wins. For a node "leaf" in a representation, seen from itself, "leaf" has no placeholder and
// gives "/leaf"; its parent then matches and the result is "$(REPRESENTATION)/leaf".
std::string YmfBaseNode::locationOf(const YmfBaseNode* target, bool relative, bool placeholders) const
{
    if (!target || !target->file)
        return {};
    const YmfBaseNode* targetRoot = target->file->getRoot();
    std::string suffix;
    for (const YmfBaseNode* node = target; node != nullptr && node != targetRoot; node = node->parent) {
        // Tested before the placeholders, so a viewer that is itself a material or representation
        // gives "./x" and not "$(MATERIAL)/x". A placeholder found nearer to the target still ends
        // the walk earlier.
        if (relative && node == this)
            return "." + suffix;
        if (placeholders) {
            if (auto placeholder = placeholderFor(node, this))
                return *placeholder + suffix;
        }
        suffix.insert(0, "/" + node->name);
    }
    // The loop does not run for the root itself, so its location is empty, just like that of a
    // null target.
    return suffix;
}

// Rewrites the location in place and returns false when a placeholder needs a material or
// representation that the node lacks. The three file-wide placeholders are replaced even for a
// null node. After a false result the text may be partly expanded: the placeholders that could not
// be resolved are still in it.
bool expandPlaceholders(const YmfBaseNode* node, std::string& location)
{
    replaceAll(location, colorSpecsPlaceholder, "/com.vemko.ColorSpecs");
    replaceAll(location, deviceSpecsPlaceholder, "/com.vemko.DeviceSpecs");
    replaceAll(location, materialsPlaceholder, "/com.vemko.Materials");
    bool expanded = true;
    if (contains(location, materialPlaceholder) || contains(location, materialResourcesPlaceholder) ||
        contains(location, materialRepresentationsPlaceholder)) {
        const YmfMaterialNode* material = node ? node->getMaterial() : nullptr;
        if (!material) {
            // No return here, because the representation placeholders below may still be
            // resolvable.
            expanded = false;
        } else {
            const std::string path = material->getPath();
            replaceAll(location, materialPlaceholder, path);
            replaceAll(location, materialResourcesPlaceholder, path + "/com.vemko.Resources");
            replaceAll(location, materialRepresentationsPlaceholder, path + "/com.vemko.Representations");
        }
    }
    if (contains(location, representationPlaceholder) || contains(location, topRepresentationPlaceholder)) {
        YmfRepresentationNode* representation = node ? node->getRepresentation() : nullptr;
        if (!representation)
            return false;
        replaceAll(location, representationPlaceholder, representation->getPath());
        replaceAll(location, topRepresentationPlaceholder, outermostRepresentation(representation)->getPath());
    }
    return expanded;
}

bool isAbsoluteLocation(std::string_view location) noexcept
{
    return !location.empty() && (location.front() == '/' || location.front() == '\\');
}

// An empty location means "no link" and removes the dataset. Otherwise the text is stored and then
// tagged as a link; readLink refuses a text without that tag.
void YmfBaseNode::writeLink(const std::string& datasetName, const std::string& location)
{
    if (location.empty()) {
        removeDataset(datasetName);
        return;
    }
    writeNarrowString(datasetName, location);
    setDatatypeTag(datasetName, DatatypeTag(DatatypeTag::link));
}

// True means that a text tagged as a link was read, not that it could be expanded: the result of
// expandPlaceholders is dropped, and unresolved placeholders stay in the location. On failure the
// location is cleared, so no earlier value of the caller's string survives.
bool YmfBaseNode::readLink(const std::string& datasetName, std::string& location, bool expand) const
{
    YmfText text;
    if (!readTextDataset(datasetName, text) || !(readDatatypeTag(datasetName) == DatatypeTag::link)) {
        location.clear();
        return false;
    }
    location = text.toNarrow();
    if (expand)
        expandPlaceholders(this, location);
    return true;
}

std::string YmfBaseNode::readLinkOr(const std::string& datasetName, bool expand,
                                    const std::string& defaultLocation) const
{
    std::string location;
    if (readLink(datasetName, location, expand))
        return location;
    if (defaultLocation.empty())
        return {};
    // The default goes through the same expansion as a stored link, so callers may pass
    // placeholders in it.
    location = defaultLocation;
    if (expand)
        expandPlaceholders(this, location);
    return location;
}

std::string YmfBaseNode::getPath() const
{
    return file ? file->pathOf(this) : std::string();
}

std::wstring YmfBaseNode::getFilePath() const
{
    return file ? file->getPath() : std::wstring();
}

// The node itself counts as its own material; only then does the search go to the ancestors.
// materialAncestor alone gives null for a material directly below the materials group.
YmfMaterialNode* YmfBaseNode::getMaterial() const
{
    if (auto* material = dynamic_cast<const YmfMaterialNode*>(this))
        return const_cast<YmfMaterialNode*>(material);
    return materialAncestor();
}

YmfRepresentationNode* YmfBaseNode::getRepresentation() const
{
    if (auto* representation = dynamic_cast<const YmfRepresentationNode*>(this))
        return const_cast<YmfRepresentationNode*>(representation);
    // Reached only when the node is no representation itself, which is why a search that starts at
    // the parent is enough.
    return enclosingRepresentation(this);
}

// Expands the bare placeholder, so the path follows the same rules as a stored link. A node
// outside any representation gives an empty string and not the unexpanded placeholder.
std::string YmfBaseNode::topRepresentationPath() const
{
    std::string location = topRepresentationPlaceholder;
    return expandPlaceholders(this, location) ? location : std::string();
}

// Goes by way of the path: the topmost representation is found, turned into text and looked up
// again in the file. Hence a node without a file has none.
YmfRepresentationNode* YmfBaseNode::getTopRepresentation() const
{
    const std::string path = topRepresentationPath();
    if (path.empty() || !file)
        return nullptr;
    return dynamic_cast<YmfRepresentationNode*>(file->getNodeAtPath(path));
}

YmfResourceCollectionNode* YmfBaseNode::findMaterialResources() const
{
    YmfMaterialNode* material = getMaterial();
    return material ? material->findResources() : nullptr;
}

YmfResourceCollectionNode* getMaterialResources(const YmfBaseNode* node, bool create)
{
    YmfMaterialNode* material = node ? node->getMaterial() : nullptr;
    return material ? material->getResources(create) : nullptr;
}

YmfResourceCollectionNode* YmfBaseNode::getFileResources(bool create) const
{
    return file ? file->getResources(create) : nullptr;
}

YmfResourceCollectionNode* YmfBaseNode::findFileResources() const
{
    return file ? file->findResources() : nullptr;
}

namespace {

// The "InputResources" of the material's edit tool, created on request.
YmfResourceCollectionNode* editInputResources(YmfMaterialNode* material, bool create)
{
    if (!material)
        return nullptr;
    // Without the create flag only the find calls run, and a missing edit node or group gives
    // null. With it, both levels are requested with creation on.
    if (!create) {
        YmfKelmiroEditNode* edit = material->findKelmiroEdit();
        return edit ? edit->findInputResources() : nullptr;
    }
    YmfKelmiroEditNode* edit = material->getKelmiroEdit(true);
    return edit ? edit->getInputResources(true) : nullptr;
}

} // namespace

YmfResourceCollectionNode* YmfBaseNode::getEditInputResources(bool create)
{
    return editInputResources(getMaterial(), create);
}

YmfResourceCollectionNode* findEditInputResources(const YmfBaseNode* node)
{
    return node ? editInputResources(node->getMaterial(), false) : nullptr;
}

namespace detail {

// Expands the placeholders first, because only the expanded text shows where to start: "/x" is
// looked up from the root of the file, "./x" or "x" from the node. A placeholder that stays
// unresolved at the front begins with "$" and is therefore looked up from the node. The caller's
// string is not changed.
YmfBaseNode* resolveLocationFrom(YmfBaseNode* node, const std::string& location)
{
    if (!node)
        return nullptr;
    std::string expanded = location;
    expandPlaceholders(node, expanded);
    if (!isAbsoluteLocation(expanded))
        return node->nodeAtPath(expanded);
    YmfFile* file = node->getFile();
    YmfBaseNode* root = file ? file->getRoot() : nullptr;
    return root ? root->nodeAtPath(expanded) : nullptr;
}

YmfBaseNode* linkedNodeOf(YmfBaseNode* node, const std::string& linkName, const std::string& defaultLocation)
{
    if (!node)
        return nullptr;
    std::string location;
    // Read without expansion because resolveLocationFrom expands both the link and the default.
    // The default also stands in for a dataset that exists but is not tagged as a link.
    if (!node->readLink(linkName, location, false))
        location = defaultLocation;
    if (location.empty())
        return nullptr;
    return resolveLocationFrom(node, location);
}

} // namespace detail

} // namespace ymf
