#pragma once

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfCollectionNode.h"

#include <cstdint>
#include <string>

// The editor's data below a material: its tools, the edit in progress and
// its presets. The edit in progress lives below the edit tool:
//   "EditInProgress"
//     "InputResources"  the resources the edited representations read
//     "InputSemantics"  the edited representations "0", "1", ...
//     "Preset"          the tool preset, else the first of "Presets"

namespace ymf {

class YmfRepresentationNode;
class YmfResourceCollectionNode;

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

// "com.vemko.Collection<com.vemko.Representation>": the edited inputs.
using InputSemanticsCollection = YmfCollectionNode<YmfRepresentationNode, YmfBaseNode>;

class YmfKelmiroToolNode : public YmfRegularNode
{
public:
    // Only the element name of tool containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    virtual YmfPresetCollectionNode* findPresets() const = 0;
    // findPreset; when that finds nothing and create is set, a new "Preset"
    // of version 1.1.0.
    virtual YmfPresetNode* getPreset(bool create) = 0;
    virtual YmfPresetNode* findPreset() const = 0;
};

class YmfKelmiroEditNode : public YmfKelmiroToolNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // "Presets" below "EditInProgress", or null.
    YmfPresetCollectionNode* findPresets() const override;
    YmfPresetNode* getPreset(bool create) override;
    // "Preset" below "EditInProgress", else the first child of "Presets".
    YmfPresetNode* findPreset() const override;

    // The get forms create what is missing on request, replacing a child of
    // the name that is of another class; null on a read-only file.
    YmfRegularNode* getEditInProgress(bool create);
    YmfRegularNode* findEditInProgress() const;
    YmfResourceCollectionNode* getInputResources(bool create);
    YmfResourceCollectionNode* findInputResources() const;
    InputSemanticsCollection* getOrCreateInputSemantics(bool create);
    InputSemanticsCollection* findInputSemantics() const;
    // Child "index" of "InputSemantics" (never created), or null.
    YmfRepresentationNode* getInputSemantic(std::uint64_t index) const;
};

// The edit tool of the SDK, which keeps no presets.
class YmfKelmiroEditSDKNode : public YmfKelmiroEditNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    YmfPresetCollectionNode* findPresets() const override { return nullptr; }
    YmfPresetNode* getPreset(bool) override { return nullptr; }
    YmfPresetNode* findPreset() const override { return nullptr; }
};

// "com.vemko.Collection<com.vemko.KelmiroTool>"
class YmfKelmiroToolCollectionNode : public YmfCollectionNode<YmfKelmiroToolNode, YmfBaseNode>
{
public:
    // Child "kelmiro.edit"; created on request only when the factory makes
    // an edit tool of "com.vemko.KelmiroEdit".
    YmfKelmiroEditNode* getEdit(bool create);
};

} // namespace ymf
