#include "ymf/nodes/YmfRepresentationNode.h"

#include "vk/base/StringConversions.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"

#include <algorithm>
#include <string>

namespace ymf {

namespace {

const std::string infoChildName = "com.vemko.MetaData";

YmfRepresentationNode* enclosingRepresentation(const YmfBaseNode* node)
{
    for (YmfBaseNode* ancestor = node->getParent(); ancestor != nullptr; ancestor = ancestor->getParent())
        if (auto* representation = dynamic_cast<YmfRepresentationNode*>(ancestor))
            return representation;
    return nullptr;
}

// Node operations may open children lazily, which fills the node's children
// container but changes nothing that the node reports.
YmfBaseNode* mutableNode(const YmfBaseNode* node)
{
    return const_cast<YmfBaseNode*>(node);
}

YmfRepresentationInfoNode* ownInfo(const YmfBaseNode* node)
{
    return dynamic_cast<YmfRepresentationInfoNode*>(mutableNode(node)->getChild(infoChildName));
}

float readFloatOr(const YmfBaseNode& node, const std::string& datasetName, float fallback)
{
    float value = fallback;
    return node.readFloatData(datasetName, &value, 1) ? value : fallback;
}

std::int32_t readIntOr(const YmfBaseNode& node, const std::string& datasetName, std::int32_t fallback)
{
    std::int32_t value = fallback;
    return node.readIntData(datasetName, &value, 1) ? value : fallback;
}

} // namespace

YmfVersion YmfRepresentationNode::noVersion()
{
    return YmfVersion{-1, -1, -1};
}

void YmfRepresentationNode::setVersion(const YmfVersion& version, bool propagate, bool updateFile)
{
    if (version != noVersion())
        writeInt3(versionDatasetName(), version.major, version.minor, version.revision);
    else
        removeDataset(versionDatasetName());

    if (propagate) {
        if (YmfRepresentationNode* enclosing = enclosingRepresentation(this))
            enclosing->setVersion(std::max(version, enclosing->getVersion()), true, false);
    }
    if (updateFile && getFile() != nullptr)
        getFile()->updateFileVersion();
}

const std::string& YmfRepresentationNode::versionDatasetName() const
{
    static const std::string name = "Version";
    return name;
}

bool YmfRepresentationNode::hasVersion() const
{
    return hasDataset(versionDatasetName());
}

YmfVersion YmfRepresentationNode::getVersion() const
{
    return readOptionalVersion(versionDatasetName()).value_or(noVersion());
}

// The sizes stored in the representation info. The resources that a
// representation reads have no size accessors yet, so they add nothing.
float YmfRepresentationNode::widthMM() const
{
    const YmfRepresentationInfoNode* info = getRepresentationInfo();
    return info != nullptr ? std::max(0.0f, readFloatOr(*info, "WidthMM", 0.0f)) : 0.0f;
}

float YmfRepresentationNode::heightMM() const
{
    const YmfRepresentationInfoNode* info = getRepresentationInfo();
    return info != nullptr ? std::max(0.0f, readFloatOr(*info, "HeightMM", 0.0f)) : 0.0f;
}

std::int32_t YmfRepresentationNode::widthPixels() const
{
    const YmfRepresentationInfoNode* info = getRepresentationInfo();
    return info != nullptr ? std::max(0, readIntOr(*info, "WidthPixel", 0)) : 0;
}

std::int32_t YmfRepresentationNode::heightPixels() const
{
    const YmfRepresentationInfoNode* info = getRepresentationInfo();
    return info != nullptr ? std::max(0, readIntOr(*info, "HeightPixel", 0)) : 0;
}

bool YmfRepresentationNode::defaultRepresentationClass(RepresentationClass&) const
{
    return false;
}

std::wstring YmfRepresentationNode::displayName() const
{
    return getRepresentationClass(false).wstring();
}

RepresentationClass YmfRepresentationNode::getRepresentationClass(bool inherit) const
{
    std::wstring stored;
    if (readWideString("RepresentationClass", stored)) {
        // Older files name the second car-paint model by its short name.
        if (stored == L"CPA2")
            return RepresentationClass(RepresentationClass::VudUrira2);
        return RepresentationClass(stored);
    }
    if (inherit) {
        if (const YmfRepresentationNode* enclosing = enclosingRepresentation(this)) {
            RepresentationClass inherited = enclosing->getRepresentationClass(true);
            if (!inherited.empty())
                return inherited;
        }
    }
    RepresentationClass fixed;
    if (defaultRepresentationClass(fixed))
        return fixed;
    return representationClassFromTypeName();
}

RepresentationClass YmfRepresentationNode::representationClassFromTypeName() const
{
    const std::string& type = getTypeName();
    const std::size_t dot = type.rfind('.');
    const std::string word = dot == std::string::npos ? type : type.substr(dot + 1);
    return RepresentationClass(vk::latin1_to_wstring(word));
}

YmfRepresentationInfoNode* YmfRepresentationNode::getRepresentationInfo() const
{
    if (YmfRepresentationInfoNode* info = ownInfo(this))
        return info;
    for (const YmfBaseNode* ancestor = getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        if (dynamic_cast<const YmfRepresentationNode*>(ancestor) == nullptr)
            continue;
        if (YmfRepresentationInfoNode* info = ownInfo(ancestor))
            return info;
    }
    return nullptr;
}

} // namespace ymf
