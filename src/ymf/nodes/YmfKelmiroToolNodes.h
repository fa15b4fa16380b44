#pragma once

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfCollectionNode.h"

#include <string>

// The editor's data below a material: its tools, the edit in progress and
// its presets.

namespace ymf {

class YmfKelmiroToolNode : public YmfRegularNode
{
public:
    // Only the element name of tool containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;
};

class YmfKelmiroEditNode : public YmfKelmiroToolNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfKelmiroEditSDKNode : public YmfKelmiroEditNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfPresetNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// "com.vemko.Collection<com.vemko.Preset>"
class YmfPresetCollectionNode : public YmfCollectionNode<YmfPresetNode, YmfBaseNode>
{
};

// "com.vemko.Collection<com.vemko.KelmiroTool>"
class YmfKelmiroToolCollectionNode : public YmfCollectionNode<YmfKelmiroToolNode, YmfBaseNode>
{
};

} // namespace ymf
