#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The editing tree's rewrites of a representation's models: Schlick Fresnel
// terms folded into the model colour so that the editor shows the effective
// reflectance (and split off again around every save), default resources
// for what a model uses but lacks, and resources that must agree across the
// layers of a material reconciled.

namespace ymf::resource {

class ColorSpec;
class Resource;
class TreeViewRepresentationItem;
class TreeViewResourceItem;
class YmfRepresentationItem;
class YmfResourceItem;

// A specular model with a Fresnel term, or a transmission model, whose
// variant is "Schlick1994" or "Schlick1994Colored".
bool hasStoredFresnelForm(const YmfRepresentationItem* item);
// Such a model with its variant swapped for the editing variant and the
// stored one kept in "FresnelVariantExternal".
bool isInFresnelEditingForm(const YmfRepresentationItem* item);

// The variant swaps alone; the colour is left as it is. The coloured form
// loses its Fresnel resource, which the editing form does not use.
void setFresnelEditingVariant(YmfRepresentationItem* item, std::int32_t fresnelSemantic);
// With f0, the Fresnel resource gets those data.
void restoreFresnelVariant(YmfRepresentationItem* item, std::int32_t fresnelSemantic,
                           const std::shared_ptr<Resource>& f0);

// One model: the colour multiplied by (divided by) F0 and the variant
// swapped, together with the models that share the same colour and F0 data;
// items that share only part of it get private copies first. With detach
// the model's own colour data are copied before they change. False, with
// nothing changed, when the model is not in the starting form or lacks its
// colour or F0 item.
bool toFresnelEditingForm(TreeViewRepresentationItem* item, bool withinTopRepresentation, bool detach);
bool toStoredFresnelForm(TreeViewRepresentationItem* item, bool withinTopRepresentation, bool detach);
// Over every tree-view item of the list; true when any was converted.
bool toFresnelEditingForm(std::vector<YmfRepresentationItem*> items, bool withinTopRepresentation, bool detach);
bool toStoredFresnelForm(std::vector<YmfRepresentationItem*> items, bool withinTopRepresentation, bool detach);

// A uniform resource with the semantic's default values, stored under the
// semantic; null when the item's kind has no such semantic.
TreeViewResourceItem* addDefaultResource(TreeViewRepresentationItem* item, std::int32_t semantic,
                                         const boost::shared_ptr<const ColorSpec>& colorSpec);
// Every missing default of the item and the representations below it.
void addDefaultResources(TreeViewRepresentationItem* item);

// (semantic, layer role)
using LinkedParameter = std::pair<std::int32_t, std::int32_t>;
// Equal linked resources of the subtree become one shared item; differing
// ones are left to the first of them (the others become not editable).
void reconcileLinkedParameters(TreeViewRepresentationItem* item);
// The item's value, or the semantic's default for the layer role.
std::shared_ptr<Resource> evaluatedOrDefault(const YmfResourceItem* item, const LinkedParameter& parameter);

// Energy-compensation models that take their specular amount from the one
// specular model are written again when that amount changed.
void markEnergyCompensationForSave(TreeViewRepresentationItem* item);

} // namespace ymf::resource
