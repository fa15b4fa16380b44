#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Resource operators fill a semantic slot of a representation by composing
// other resources: a lookup names them through resource locations, an
// arithmetic operator combines the results of its operand operators. They are
// not resources themselves, and nothing of them is cached: every answer is
// read from the file and the locations are resolved anew.

namespace KELMIRO::utils {
template <class T>
class Texture;
}

namespace ymf {

class YmfColorSpecNode;
class YmfMetaDataNode;
class YmfResourceNode;

// Width and height in pixels.
using PixelSize = std::pair<std::uint32_t, std::uint32_t>;
// Width and height in millimetres.
using PhysicalSize = std::pair<double, double>;

class YmfResourceOperatorNode : public YmfRegularNode
{
public:
    // Only the element name of operator containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    virtual resource::ResourceOperatorType operatorType() const = 0;
    // False when the size of the output cannot be told.
    virtual bool pixelSize(PixelSize& size) const = 0;
    virtual bool physicalSize(PhysicalSize& size) const = 0;
    virtual bool isSpectral() const = 0;
    // `assumeYes` goes unchanged to the sources.
    virtual bool canProvideSpectra(bool assumeYes) const = 0;

    // More than one pixel over a non-zero, non-negative physical extent.
    bool isSpatial() const;

    // Shortens or lengthens the location list. New entries of an empty list
    // are named after the semantic slot the operator fills ("DiffuseModel/
    // Color", then ".../1", ".../2" for several), else after the top
    // representation ("com.vemko.Svbrdf/NewResource"); new entries of a list
    // continue its first entry's stem ("Color", "Color1", "Color2"). False
    // when the list could not be written.
    bool setNumResourceLocations(std::uint64_t count);

    // The child "com.vemko.MetaData" that older files carry.
    YmfMetaDataNode* getMetaData(bool create);
    YmfMetaDataNode* findMetaData() const;

    // ---- properties of the sources --------------------------------------
    // The sources for reading are the non-empty locations that resolve from
    // the operator. Older files keep some properties on the metadata child or
    // on the representation; these readers fall back to them.

    // True when at least one source resolves and all are stored as half.
    bool areSourcesStoredAsHalf() const;
    YmfColorSpecNode* getSourceColorSpec() const;
    bool getSourceLayout(std::vector<std::wstring>& layout) const;
    bool getSourceWavelengths(std::vector<float>& wavelengths) const;
    TextureOrigin getSourceTextureOrigin(const TextureOrigin& defaultOrigin, std::uint64_t sourceIndex) const;
    resource::ResourceType getSourceType(const resource::ResourceType& defaultType) const;

    // The writers act on the targets of the locations inside the one
    // container of `kind` (never created here); an empty location makes the
    // container itself a target. Nothing happens without the container.
    void setSourceColorSpec(const std::string& colorSpecPath, const resource::ResourceCollectionKind& kind);
    // Nothing happens for a null node.
    void setSourceColorSpec(const YmfColorSpecNode* colorSpec, const resource::ResourceCollectionKind& kind);
    void removeSourceColorSpecs(const resource::ResourceCollectionKind& kind);
    // Writes "Dimensions" on the metadata child instead when there is one.
    void setSourceLayout(const std::vector<std::wstring>& layout, const resource::ResourceCollectionKind& kind);
    void setSourcePhysicalSize(const PhysicalSize& size, const resource::ResourceCollectionKind& kind);
    void setSourceTextureOrigin(const TextureOrigin& origin, const resource::ResourceCollectionKind& kind);
    void setSourceType(const resource::ResourceType& type, const resource::ResourceCollectionKind& kind);
    // Writes the mip levels into the mip-map nodes of the locations (created
    // with their paths, the container too). With n locations each receives
    // an equal group of the channels; false when n does not divide the
    // channel count, and false when any source could not be written.
    // The axis order and extra extents are those that
    // YmfResourceNode::readTexturesWithAxes reported.
    bool writeSourceImages(const std::vector<KELMIRO::utils::Texture<float>>& levels,
                           const std::vector<int>& axisOrder, const std::vector<std::uint64_t>& axisExtents,
                           const resource::ResourceCollectionKind& kind);
};

class YmfArithmeticResourceOperatorNode : public YmfResourceOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // The item named by the stored "Operation" text; none when it is absent
    // or empty, an entry of its own for a name outside the known ones.
    resource::ResourceOperatorType operatorType() const override;
    // The componentwise maximum over the operands; (0, 0) without operands.
    // False when an operand is missing or cannot tell its size.
    bool pixelSize(PixelSize& size) const override;
    bool physicalSize(PhysicalSize& size) const override;
    // False without operands and when an operand is missing or answers false.
    bool isSpectral() const override;
    bool canProvideSpectra(bool assumeYes) const override;

    // The children "0", "1", ... of the "Operands" enumeration.
    std::uint64_t numOperands() const;
    YmfResourceOperatorNode* getOperand(std::uint64_t index) const;
};

class YmfAbstractLookupOperatorNode : public YmfResourceOperatorNode
{
public:
    const std::string& getTypeName() const override = 0;

    // The resource that a selector names; null when it names none.
    virtual YmfResourceNode* lookup(const std::string& selector) const = 0;

    // The sizes of the representation info of the top representation, the
    // answers when the sources tell none.
    bool representationPixelSize(PixelSize& size) const;
    bool representationPhysicalSize(PhysicalSize& size) const;
};

// Reads the resources named by its location list; location i is source i.
class YmfResourceLookupOperatorNode : public YmfAbstractLookupOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    resource::ResourceOperatorType operatorType() const override { return resource::ResourceOperatorType::lookup; }
    // The componentwise maximum over the sources that know their size, else
    // the representation's size.
    bool pixelSize(PixelSize& size) const override;
    bool physicalSize(PhysicalSize& size) const override;
    // False for an empty list and when a source is not spectral.
    bool isSpectral() const override;
    bool canProvideSpectra(bool assumeYes) const override;
    // "" names location 0, "[i]" location i.
    YmfResourceNode* lookup(const std::string& selector) const override;
};

} // namespace ymf
