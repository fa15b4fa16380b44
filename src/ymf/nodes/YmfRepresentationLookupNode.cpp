/*
 * Makes a lookup node answer for the representation it stands for. One step finds the direct
 * destination, from a link or from older path texts, and a loop repeats that step until it reaches
 * a representation that is not itself a lookup. Kind and version calls go through that loop each
 * time, so nothing is cached and a changed link takes effect on the next call.
 */
#include "ymf/nodes/YmfRepresentationLookupNode.h"

#include "ymf/core/YmfFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ymf {

namespace {

YmfRepresentationNode* representationAtPath(const YmfBaseNode& node, const std::string& path)
{
    // A node without a file gives null, as does a path to a node of another class.
    const YmfFile* file = node.getFile();
    return file != nullptr ? dynamic_cast<YmfRepresentationNode*>(file->getNodeAtPath(path)) : nullptr;
}

} // namespace

YmfBaseNode* YmfRepresentationLookupNode::resolvedNode()
{
    // A link to something other than a representation does not end the search; the path texts are
    // tried next.
    if (auto* linked = dynamic_cast<YmfRepresentationNode*>(getLinkedNode("LookupDestination")))
        return linked;
    // Older files name the destination by its absolute path.
    std::string path;
    // An empty text counts as absent, but a filled one decides the result: if it leads nowhere,
    // "LookupDestinations" is not tried.
    if (readStringIfPresent("Source", path) && !path.empty())
        return representationAtPath(*this, path);
    if (readStringIfPresent("LookupDestinations", path) && !path.empty())
        return representationAtPath(*this, path);
    return nullptr;
}

YmfRepresentationNode* YmfRepresentationLookupNode::finalDestination() const
{
    // A file may hold a chain of lookups that leads back to itself; it then
    // has no destination rather than recursing without end.
    std::vector<const YmfRepresentationLookupNode*> passed{this};
    const YmfRepresentationLookupNode* current = this;
    for (;;) {
        // The cast is needed because resolvedNode is not const, while the version and kind queries
        // are.
        auto* destination =
            dynamic_cast<YmfRepresentationNode*>(const_cast<YmfRepresentationLookupNode*>(current)->resolvedNode());
        const auto* next = dynamic_cast<const YmfRepresentationLookupNode*>(destination);
        // Not a lookup: either the end of the chain or null from a step that led nowhere.
        if (next == nullptr)
            return destination;
        if (std::find(passed.begin(), passed.end(), next) != passed.end())
            return nullptr;
        passed.push_back(next);
        current = next;
    }
}

RepresentationKind YmfRepresentationLookupNode::representationKind() const
{
    const YmfRepresentationNode* destination = finalDestination();
    // The destination is never a lookup, so this virtual call cannot come back here.
    return destination != nullptr ? destination->representationKind() : RepresentationKind::Other;
}

void YmfRepresentationLookupNode::setVersion(const YmfVersion& version, bool propagate, bool updateFile)
{
    // Both flags are handed on unchanged, and the lookup node stores no version of its own.
    if (YmfRepresentationNode* destination = finalDestination())
        destination->setVersion(version, propagate, updateFile);
}

YmfVersion YmfRepresentationLookupNode::getVersion() const
{
    const YmfRepresentationNode* destination = finalDestination();
    return destination != nullptr ? destination->getVersion() : noVersion();
}

std::int32_t YmfRepresentationLookupNode::versionMajor() const
{
    const YmfRepresentationNode* destination = finalDestination();
    // Follows the chain anew, so reading all three parts walks it three times; getVersion gets
    // them in one walk.
    return destination != nullptr ? destination->getVersion().major : -1;
}

std::int32_t YmfRepresentationLookupNode::versionMinor() const
{
    const YmfRepresentationNode* destination = finalDestination();
    return destination != nullptr ? destination->getVersion().minor : -1;
}

std::int32_t YmfRepresentationLookupNode::versionRevision() const
{
    const YmfRepresentationNode* destination = finalDestination();
    return destination != nullptr ? destination->getVersion().revision : -1;
}

} // namespace ymf
