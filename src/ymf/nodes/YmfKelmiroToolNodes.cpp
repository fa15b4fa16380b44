/*
 * Looks up and creates the edit-in-progress data below an edit tool, one level at a time: the
 * methods first reach "EditInProgress" and then a typed child of it, and give null as soon as a
 * level is missing. The find forms are const and create nothing, while the get forms take a create
 * flag for both levels. A preset is taken from "Preset", then from "Presets", and made new on
 * request when neither has one. The tool collection hands out the edit tool itself.
 */
#include "ymf/nodes/YmfKelmiroToolNodes.h"

#include "ymf/core/NodeNames.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/detail/MutableNode.h"

namespace ymf {

namespace {

const std::string editInProgressName = "EditInProgress";
const std::string inputResourcesName = "InputResources";
const std::string inputSemanticsName = "InputSemantics";
const std::string presetName = "Preset";
const std::string inProgressPresetsName = "Presets";

} // namespace

YmfRegularNode* YmfKelmiroEditNode::getEditInProgress(bool create)
{
    return detail::typedChild<YmfRegularNode>(*this, editInProgressName, create);
}

YmfRegularNode* YmfKelmiroEditNode::findEditInProgress() const
{
    // The lookup needs a non-const node, so mutableNode lifts the const of this; a const tool thus
    // hands out nodes that can be changed.
    return detail::findTypedChild<YmfRegularNode>(detail::mutableNode(*this), editInProgressName);
}

YmfResourceCollectionNode* YmfKelmiroEditNode::getInputResources(bool create)
{
    YmfRegularNode* inProgress = getEditInProgress(create);
    return inProgress ? detail::typedChild<YmfResourceCollectionNode>(*inProgress, inputResourcesName, create)
                      : nullptr;
}

YmfResourceCollectionNode* YmfKelmiroEditNode::findInputResources() const
{
    YmfRegularNode* inProgress = findEditInProgress();
    return inProgress ? detail::findTypedChild<YmfResourceCollectionNode>(*inProgress, inputResourcesName) : nullptr;
}

InputSemanticsCollection* YmfKelmiroEditNode::getOrCreateInputSemantics(bool create)
{
    YmfRegularNode* inProgress = getEditInProgress(create);
    return inProgress ? detail::typedChild<InputSemanticsCollection>(*inProgress, inputSemanticsName, create)
                      : nullptr;
}

InputSemanticsCollection* YmfKelmiroEditNode::findInputSemantics() const
{
    YmfRegularNode* inProgress = findEditInProgress();
    return inProgress ? detail::findTypedChild<InputSemanticsCollection>(*inProgress, inputSemanticsName) : nullptr;
}

YmfRepresentationNode* YmfKelmiroEditNode::getInputSemantic(std::uint64_t index) const
{
    InputSemanticsCollection* semantics = findInputSemantics();
    return semantics ? semantics->get(indexToString(index)) : nullptr;
}

YmfPresetCollectionNode* YmfKelmiroEditNode::findPresets() const
{
    YmfRegularNode* inProgress = findEditInProgress();
    return inProgress ? detail::findTypedChild<YmfPresetCollectionNode>(*inProgress, inProgressPresetsName) : nullptr;
}

YmfPresetNode* YmfKelmiroEditNode::findPreset() const
{
    YmfRegularNode* inProgress = findEditInProgress();
    if (!inProgress)
        return nullptr;
    // The direct child wins even when "Presets" holds presets too.
    if (auto* preset = detail::findTypedChild<YmfPresetNode>(*inProgress, presetName))
        return preset;
    auto* presets = detail::findTypedChild<YmfPresetCollectionNode>(*inProgress, inProgressPresetsName);
    // A first child that is no preset gives null; later children are not tried.
    return presets ? dynamic_cast<YmfPresetNode*>(presets->firstChild()) : nullptr;
}

YmfPresetNode* YmfKelmiroEditNode::getPreset(bool create)
{
    // Comes before any creation, so a first entry of "Presets" keeps a separate "Preset" from
    // being added.
    if (YmfPresetNode* found = findPreset())
        return found;
    if (!create)
        return nullptr;
    YmfRegularNode* inProgress = getEditInProgress(true);
    if (!inProgress)
        return nullptr;
    auto* preset = detail::typedChild<YmfPresetNode>(*inProgress, presetName, true);
    // Reached for a new preset alone, so the version of an existing one is not overwritten.
    if (preset)
        preset->writeInt3("Version", 1, 1, 0);
    return preset;
}

YmfKelmiroEditNode* YmfKelmiroToolCollectionNode::getEdit(bool create)
{
    const std::string editName = "kelmiro.edit";
    // The cast also accepts subclasses such as the SDK edit tool. A child of another class is
    // passed over here and gives null unless create is set.
    if (auto* edit = dynamic_cast<YmfKelmiroEditNode*>(getChild(editName)))
        return edit;
    return create ? createChild<YmfKelmiroEditNode>(editName, true) : nullptr;
}

} // namespace ymf
