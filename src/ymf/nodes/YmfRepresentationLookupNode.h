#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/detail/NodeTypeNames.h"

#include <cstdint>
#include <string>

namespace ymf {

// A node that stands for another node of class T elsewhere in the file;
// type name "com.vemko.Lookup<element>".
template <class T>
class YmfLookupNode : public T
{
public:
    static const std::string& typeName()
    {
        static const std::string name = detail::composedTypeName("Lookup<", T::typeName(), nullptr);
        return name;
    }
    const std::string& getTypeName() const override = 0;

    // The parts of the destination's version; -1 without destination.
    virtual std::int32_t versionMajor() const = 0;
    virtual std::int32_t versionMinor() const = 0;
    virtual std::int32_t versionRevision() const = 0;
};

// A representation that is another representation of the file (a layer of a
// layered representation names its representation this way). Kind and
// version are the destination's; everything else is the node's own.
class YmfRepresentationLookupNode : public YmfLookupNode<YmfRepresentationNode>
{
public:
    const std::string& getTypeName() const override;

    // The representation named by the link "LookupDestination", else by the
    // path text "Source", else by the path text "LookupDestinations"; null
    // when the first of them that is present names no representation.
    YmfBaseNode* resolvedNode() override;

    // The destination's kind; Other without destination.
    RepresentationKind representationKind() const override;
    // Passed on to the destination; nothing happens without one.
    void setVersion(const YmfVersion& version, bool propagate, bool updateFile) override;
    // The destination's version; -1.-1.-1 without destination.
    YmfVersion getVersion() const override;

    std::int32_t versionMajor() const override;
    std::int32_t versionMinor() const override;
    std::int32_t versionRevision() const override;

private:
    // The representation at the end of a chain of lookups; null without one
    // and for a chain that returns to a lookup already passed.
    YmfRepresentationNode* finalDestination() const;
};

} // namespace ymf
