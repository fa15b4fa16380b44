#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfModelNodes.h"

// The minimum format version a reader needs to understand a representation,
// derived from its model, variants, classes and resources. A combination that
// no format version can express gives 1.100.0 (above every real version), so
// decoders refuse it while loading and saving still work.

namespace ymf {
class YmfRepresentationNode;
class YmfResourceOperatorNode;
} // namespace ymf

namespace ymf::resource {

class YmfRepresentationItem;

// Versions below this one count as absent (in practice the unset -1.-1.-1).
YmfVersion lowestValidVersion();
// The version of the format features that no real format version has.
YmfVersion unsupportedVersion();

// The rules shared by the node and the item form. Empty values stand for
// "no value"; names outside an enumeration's list are unlisted.
YmfVersion minimumVersionOfSpecularModel(const RepresentationClass& representationClass, const SpecularModel& model,
                                         const SpecularModelVariant& variant, bool fresnel,
                                         const FresnelVariant& fresnelVariant, std::int32_t numLobes);
YmfVersion minimumVersionOfTransmissionModel(const TransmissionModel& model, const TransmissionVariant& variant,
                                             const FresnelVariant& fresnelVariant,
                                             const SpecularModelVariant& geometryTerm);
YmfVersion minimumVersionOfClearCoat(const TransmissionModel& model, const TransmissionVariant& variant,
                                     const RepresentationClass& representationClass);
// Unset for no operator. Spectral sources need 1.6.1, or 1.8.0 in a
// VudUrira2 representation; an arithmetic operator needs what its operands
// need.
YmfVersion minimumVersionOfResourceOperator(const YmfResourceOperatorNode* resourceOperator);

// The minimum version of a stored representation with everything below it
// and the resource operators it holds; 1.100.0 for no node. Reads only.
// Lookups, operands and inputs that lead back into a group being examined
// add nothing.
YmfVersion minimumVersionOfRepresentation(const YmfRepresentationNode* representation);

// The same rules for an item before it is saved, from its kind, parameters,
// children and resource items; 1.100.0 for no item. Reads only; a parameter
// of another type than the rules read throws boost::bad_get.
YmfVersion minimumVersionOfItem(YmfRepresentationItem* item);

// What is recorded as a stored representation's version. Mode 0: the stored
// "Version" (unset when absent); 2: the stored one when it is valid, else
// the computed minimum; any other mode: the computed minimum.
YmfVersion representationVersion(const YmfRepresentationNode* representation, int mode);

// Whether decoders may evaluate the representation: its stored version, or
// the computed one when none is valid, lies in 0.1.0 .. YmfVersion::current().
bool isRepresentationVersionSupported(const YmfRepresentationNode* representation);

} // namespace ymf::resource
