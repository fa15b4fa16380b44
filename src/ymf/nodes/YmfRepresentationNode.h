#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfNodeKinds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ymf {

class YmfAbstractSamplerNode;
class YmfChunkLookupOperatorNode;
class YmfHemisphereLUTNode;
class YmfLayeringOperatorNode;
class YmfProcessingInfoNode;
class YmfRepresentationInfoNode;
class YmfRepresentationNode;
class YmfResourceLookupOperatorNode;
class YmfResourceNode;
class YmfResourceOperatorNode;
template <class T, class Base>
class YmfCollectionNode;
template <class T, class Base>
class YmfEnumerationNode;

// The resource operators of a representation by slot name
// ("com.vemko.Collection<com.vemko.ResourceOperator>").
using ResourceOperatorCollection = YmfCollectionNode<YmfResourceOperatorNode, YmfBaseNode>;
// The operands "0", "1", ... of an operator representation.
using RepresentationOperands = YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>;
using HemisphereLUTCollection = YmfCollectionNode<YmfHemisphereLUTNode, YmfBaseNode>;

// The abstract representation of a material: appearance models, operators
// and filters. Every answer is read from the node's group when asked.
class YmfRepresentationNode : public YmfRegularNode
{
public:
    // Only the element name of representation containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    bool isRepresentation() const override { return true; }

    virtual RepresentationKind representationKind() const = 0;

    // Stores the version ("Version" is removed for -1.-1.-1). With propagate
    // the nearest enclosing representation is raised to at least this
    // version, and so on up to the outermost one; with updateFile the file
    // then recomputes its root version once.
    virtual void setVersion(const YmfVersion& version, bool propagate, bool updateFile);
    virtual const std::string& versionDatasetName() const;
    virtual bool hasVersion() const;
    // -1.-1.-1 when none is stored.
    virtual YmfVersion getVersion() const;

    // Physical size in millimetres: the largest size of the resources the
    // representation reads, raised by the size stored in the representation
    // info. A VudUrira2 representation whose resources tell no size takes the
    // material's legacy "CARPAINT" resource into account.
    virtual float widthMM() const;
    virtual float heightMM() const;
    // The same in pixels, without the car-paint rule.
    virtual std::int32_t widthPixels() const;
    virtual std::int32_t heightPixels() const;
    // Whether one of the representation's lookups (one per distinct list of
    // locations) addresses more than one pixel with a usable physical size.
    virtual bool hasSpatialResources() const;

    // True and out set when the class has a fixed representation class.
    virtual bool defaultRepresentationClass(RepresentationClass& out) const;
    // By default the name of the representation's class; empty without one.
    virtual std::wstring displayName() const;

    // The stored "RepresentationClass" ("CPA2" means "VudUrira2", an empty
    // text means none); else, with inherit, the class of the enclosing
    // representation; else the default class; else the class named by the
    // last word of the type name.
    RepresentationClass getRepresentationClass(bool inherit) const;
    RepresentationClass representationClassFromTypeName() const;

    // "RepresentationDescription" when stored (also when empty), else the
    // display name.
    std::wstring getRepresentationDescription() const;

    // The own "com.vemko.MetaData" info child, else that of the nearest
    // representation ancestor that has one; null when none has.
    YmfRepresentationInfoNode* getRepresentationInfo() const;
    // The record the "ProcessingInfo" link names, else the record of the
    // material's "com.vemko.ProcessingInfos" that the info's
    // "RProcessingInfo" names; null when neither leads to one.
    YmfProcessingInfoNode* getProcessingInfo() const;
    // Whether the material holding the representation has example
    // reflectance spectra; false outside a material.
    bool materialHasExampleSpectra() const;
    // Whether the representation (of version 1.6 or later) can deliver
    // spectral data: one of its resources is spectral, and either the
    // material has example spectra or every resource can provide spectra.
    bool hasSpectralData() const;

    // "com.vemko.Resources", else the older "com.vemko.Sources"; null when
    // neither is a resource-operator collection.
    ResourceOperatorCollection* findResources() const;
    // As findResources; with create a missing collection is made as
    // "com.vemko.Resources", replacing a child of that name of another class.
    ResourceOperatorCollection* getResources(bool create);
    // The resource operator of slot "Lobes", or null.
    YmfResourceOperatorNode* findLobesOperator() const;
    // The number of specular lobes: for a car paint (also VudUrira2) the
    // locations of its "Lobes" operator (the largest count among the lookups
    // below an arithmetic one), else the stored "NumLobes", 1 without it.
    std::int32_t getNumLobes() const;

    // "com.vemko.Sampler", or null.
    YmfAbstractSamplerNode* getSampler() const;
    // A new "com.vemko.Sampler" of the given type, replacing an existing one;
    // null when the type makes no sampler.
    YmfAbstractSamplerNode* createSampler(const std::string& samplerTypeName);

    // The resources that a representation (or a resource) reads, each once,
    // in the order they are met; the list is cleared first. They are the
    // resources that the locations of the resource lookup operators below
    // the node name and, when none of those operators lies below a chunk
    // lookup operator, those that the chunk tables of the chunk lookup
    // operators below the node name in the material's resources.
    static void collectInputResources(const YmfBaseNode* node, std::vector<YmfResourceNode*>& resources);

    // The version that "no version" stands for.
    static YmfVersion noVersion();
};

// A one-element dataset read as a flag (non-zero is true); the default when
// it is absent or cannot be read as one number.
bool readBooleanFlag(const YmfBaseNode& node, const std::string& datasetName, bool defaultValue);

// The nearest ancestor of `node` that is a representation; null when none.
YmfRepresentationNode* findEnclosingRepresentation(const YmfBaseNode* node);

// The class that decides for a representation nested in others: the class
// of the last operand of the first layering operator below the outermost
// enclosing representation when it has one, else the outermost
// representation's class (both without inheritance).
RepresentationClass getTopRepresentationClass(const YmfRepresentationNode* representation);

// "com.vemko.Operands" as an enumeration of representations; null when
// absent or of another class.
RepresentationOperands* getOperandsNode(const YmfBaseNode* node);
// As getOperandsNode; with create a missing (or mistyped) enumeration is
// created. Null when there is none or it cannot be made.
RepresentationOperands* getOrCreateOperandsNode(YmfBaseNode* node, bool create);
// The operand named by the index, or null.
YmfRepresentationNode* getRepresentationAt(RepresentationOperands* operands, std::uint64_t index);
// The first layering operator below `node`, depth first in the order the
// node lists its children, each child tested before its own children.
YmfLayeringOperatorNode* findLayeringOperator(const YmfBaseNode* node);

// "com.vemko.HemisphereLUTCollection" (read and preferred when present),
// else "com.vemko.HemisphereLUTs"; with create a missing collection is made
// under the latter name.
HemisphereLUTCollection* getHemisphereLUTs(YmfBaseNode* node, bool create);

// Every resource lookup operator below `node`, depth first in child-name
// order, appended to the list. With stopAtOperators the search does not
// descend below an operator it found.
void collectResourceLookupOperators(const YmfBaseNode* node, std::vector<YmfResourceLookupOperatorNode*>& operators,
                                    bool stopAtOperators);
// Every chunk lookup operator below `node` (the node itself excluded),
// depth first in child-name order, appended to the list. With
// skipBelowFound the search does not descend below an operator it found.
void collectChunkLookupOperators(const YmfBaseNode* node, std::vector<YmfChunkLookupOperatorNode*>& operators,
                                 bool skipBelowFound);
// The resource lookup operators below `node`, on a cleared list; with
// distinctLocationsOnly only the first operator of each distinct list of
// resource locations stays.
void collectResourceOperators(const YmfBaseNode* node, std::vector<YmfResourceLookupOperatorNode*>& operators,
                              bool distinctLocationsOnly);

} // namespace ymf
