#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfVersion.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ymf {

class YmfKelmiroEditNode;
class YmfKelmiroToolCollectionNode;
class YmfMeasurementNode;
class YmfMetaDataNode;
class YmfPresetCollectionNode;
class YmfProcessingInfoNode;
class YmfRepresentationNode;
class YmfResourceCollectionNode;
class YmfSpectrumArrayNode;
template <class T, class Base>
class YmfCollectionNode;
template <class T, class Base>
class YmfEnumerationNode;

// "com.vemko.Enumeration<com.vemko.Representation>"
using MaterialRepresentations = YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>;
// "com.vemko.Collection<com.vemko.MetaData>"
using MetaDataCollection = YmfCollectionNode<YmfMetaDataNode, YmfBaseNode>;
// "com.vemko.Enumeration<com.vemko.Measurement>"
using MeasurementEnumeration = YmfEnumerationNode<YmfMeasurementNode, YmfBaseNode>;
// "com.vemko.Collection<com.vemko.ProcessingInfo>"
using ProcessingInfoCollection = YmfCollectionNode<YmfProcessingInfoNode, YmfBaseNode>;

// A material of an appearance file: its representations, resources,
// metadata, measurements and editor data live below it. Nothing is kept in
// the object; every accessor reads the tree anew. The find accessors give
// null for a missing child or one of another class; the get accessors with
// create set make such a child anew (replacing one of another class) and
// give null on a read-only file.
class YmfMaterialNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // ---- representations ("com.vemko.Representations") ---------------------
    MaterialRepresentations* getRepresentations() const;
    MaterialRepresentations* getOrCreateRepresentations(bool create);
    std::uint64_t numRepresentations() const;
    YmfRepresentationNode* getRepresentation(std::uint64_t index) const;
    // For a child that is no representation node (a type this code does not
    // know) these read its group directly; without a child they give
    // -1.-1.-1, the empty class and an empty text.
    YmfVersion getRepresentationVersion(std::uint64_t index) const;
    RepresentationClass getRepresentationClass(std::uint64_t index) const;
    std::wstring getRepresentationDescription(std::uint64_t index) const;
    // All indices in the order readers should try them: the stored
    // "IndexOfPreferredRepresentation" first when it lies in 1..n-1, the
    // identity order for 0 or an index past the end, and for a negative or
    // missing index the newest version first.
    std::vector<std::uint64_t> getRepresentationOrder() const;
    // The first representation in that order of a version from 0.1.0 up to
    // the current version; null when none.
    YmfRepresentationNode* getPreferredRepresentation() const;
    // A negative index removes the preference. False when it was not stored.
    bool setIndexOfPreferredRepresentation(std::int32_t index);
    // The lowest version from 0.1.0 up among the representations;
    // INT32_MAX three times when none has one, -1.-1.-1 without any.
    YmfVersion minimumRepresentationVersion() const;
    bool hasLayeredRepresentation() const;
    // Whether a layered representation of a material of the same collection
    // uses one of this material's representations as a layer. A read-only
    // file keeps the collection's answer from the first call on.
    bool hasRepresentationUsedAsLayer() const;
    // Appends, once each, the materials whose representations the layers of
    // this material's layered representations name.
    void collectLayerMaterials(std::vector<YmfMaterialNode*>& materials) const;

    // ---- resources, measurements, spectra, processing records --------------
    YmfResourceCollectionNode* findResources() const;
    YmfResourceCollectionNode* getResources(bool create);
    MeasurementEnumeration* findMeasurements() const;
    MeasurementEnumeration* getMeasurements(bool create);
    // "ExampleReflectanceSpectra" with at least one value in its "Data".
    bool hasExampleReflectanceSpectra() const;
    ProcessingInfoCollection* findProcessingInfos() const;
    ProcessingInfoCollection* getProcessingInfos(bool create);

    // ---- editor data ("com.vemko.Kelmiro") --------------------------------
    YmfKelmiroToolCollectionNode* findKelmiroTools() const;
    YmfKelmiroToolCollectionNode* getKelmiroTools(bool create);
    YmfKelmiroEditNode* findKelmiroEdit() const;
    YmfKelmiroEditNode* getKelmiroEdit(bool create);
    // The representations of the edit in progress ("InputSemantics"); never
    // creates anything.
    YmfRepresentationNode* getEditRepresentation(std::uint64_t index) const;
    std::uint64_t numEditRepresentations() const;

    // Deletes the resources that nothing references: below the material's
    // "com.vemko.Resources", or with inEdit below the edit's
    // "InputResources". A resource counts as referenced when a resource
    // lookup operator or a chunk lookup operator anywhere in the material,
    // the edit in progress included, names it or a resource inside it.
    // False when a deletion failed (a read-only file, for instance).
    bool removeUnusedResources(bool inEdit);
};

// Accessors that serve any node.

// The representation enumeration under any child name, created on request.
MaterialRepresentations* getRepresentationEnumeration(YmfBaseNode* node, const std::string& childName,
                                                        bool create);
// "com.vemko.MetaData" as a metadata collection.
MetaDataCollection* findMetaDataCollection(const YmfBaseNode* node);
MetaDataCollection* getMetaDataCollection(YmfBaseNode* node, bool create);
// A metadata node of the collection, both created on request.
YmfMetaDataNode* getMetaData(YmfBaseNode* node, const std::string& name, bool create);
// "ExampleReflectanceSpectra" as a spectrum array.
YmfSpectrumArrayNode* findExampleReflectanceSpectra(const YmfBaseNode* node);
YmfSpectrumArrayNode* getExampleReflectanceSpectra(YmfBaseNode* node, bool create);
// "Presets" of the material's edit tool (the material of the node: the node
// itself or its nearest material ancestor), every level created on request.
YmfPresetCollectionNode* getMaterialPresets(const YmfBaseNode* node, bool create);

// Appends (once each, after clearing the list) the layered representations
// of every material of the file that use `representation` as a layer.
void findLayeredRepresentationsUsing(const YmfRepresentationNode* representation,
                                     std::vector<YmfRepresentationNode*>& layered);

} // namespace ymf
