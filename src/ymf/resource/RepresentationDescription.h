#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Light summaries of the representations of a material, read straight from
// the file without building items or loading images (only the clear-coat
// IOR test of hasMultipleLayers reads resource data).

namespace ymf {
class YmfBaseNode;
class YmfLayeringOperatorNode;
class YmfRepresentationNode;
class YmfResourceOperatorNode;
} // namespace ymf

namespace ymf::resource {

// One resource operator of a representation.
struct ResourceDescriptor
{
    // The type in which the operator's semantic is stored; empty for none.
    ResourceType resourceType;
    std::pair<std::uint32_t, std::uint32_t> pixelSize{0, 0};
    // Millimetres.
    std::pair<float, float> physicalSize{0.0f, 0.0f};
    bool allSourcesSpectral = false;
    bool canProvideSpectra = false;
};

class RepresentationDescription
{
public:
    // From a representation node.
    RepresentationDescription(const YmfRepresentationNode* node, bool summaryOnly);
    // From an entry of a material's representation list that is no
    // representation node.
    RepresentationDescription(const YmfBaseNode* node, bool summaryOnly);
    virtual ~RepresentationDescription() = default;
    RepresentationDescription(const RepresentationDescription&) = default;
    RepresentationDescription(RepresentationDescription&&) = default;
    RepresentationDescription& operator=(const RepresentationDescription&) = default;
    RepresentationDescription& operator=(RepresentationDescription&&) = default;

    virtual bool hasResourceDescriptors() const { return !summaryOnly; }

    // Replaces the descriptors by those of the operators, grouped by the
    // representation kind that first uses each operator's semantic.
    void groupResourceDescriptors(const std::vector<YmfResourceOperatorNode*>& operators);

    bool summaryOnly = true;
    RepresentationClass representationClass;
    YmfVersion version{-1, -1, -1};
    std::wstring description;
    bool isSpatial = false;
    bool isSpectral = false;
    bool isLayered = false;
    std::map<int, std::vector<ResourceDescriptor>> resourceDescriptors;
};

class RootRepresentationDescription : public RepresentationDescription
{
public:
    RootRepresentationDescription(const YmfRepresentationNode* node, bool summaryOnly);
    // A plain entry: the base summarised, the descriptors (when asked for)
    // of the representations enclosing its layering or single
    // representation node.
    RootRepresentationDescription(const YmfBaseNode* entry, bool summaryOnly);

    bool hasResourceDescriptors() const override { return !rootSummaryOnly; }

    bool rootSummaryOnly = true;
    // For "TransmissiveLayered": one per operand of the layering operator.
    std::vector<RepresentationDescription> layers;
};

std::vector<RootRepresentationDescription> describeRepresentations(const YmfBaseNode* material, bool summaryOnly);
std::pair<std::string, std::vector<RootRepresentationDescription>>
describeMaterialRepresentations(const YmfBaseNode* material, bool summaryOnly);

// More than one layer: a layering operator (the node or the only one below
// it) of several operands, or a single clear coat whose IOR is not 1.0
// everywhere; never for "Volumetric". Throws what reading the IOR throws.
bool hasMultipleLayers(const YmfBaseNode* node, const RepresentationClass& representationClass);
// The node itself when of the class, else the only node of the class below
// it; null for none or several.
YmfLayeringOperatorNode* findLayeringOperatorNode(const YmfBaseNode* node);
YmfRepresentationNode* findSingleRepresentationNode(const YmfBaseNode* node);
// The resource operators in the resource collections of the representation
// nodes enclosing the node, from its parent outwards.
std::vector<YmfResourceOperatorNode*> collectRepresentationResourceOperators(const YmfBaseNode* node);

} // namespace ymf::resource

namespace ymf {

resource::ResourceDescriptor readResourceDescriptor(const YmfResourceOperatorNode* node);

// Every resource operator (lookup, chunk lookup, arithmetic) below the node,
// depth first in child-name order; with stopAtMatch an operator's own
// children are not searched. A group linked below itself is walked once.
void collectAllResourceOperators(const YmfBaseNode* node, std::vector<YmfResourceOperatorNode*>& list,
                                 bool stopAtMatch);

} // namespace ymf
