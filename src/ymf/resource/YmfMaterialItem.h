#pragma once

#include "vk/color/SpectrumArray.h"
#include "ymf/resource/YmfItem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ymf {
class YmfFile;
class YmfMaterialNode;
class YmfRepresentationNode;
} // namespace ymf

namespace ymf::resource {

class YmfRepresentationItem;

// The root of an item tree: one material of a file with its representation
// items in material order, the first being the preferred representation.
class YmfMaterialItem : public YmfItem
{
public:
    YmfMaterialItem();
    // All representations of the material, in the order readers try them;
    // with useEditState the edit tool's in-progress ones where it has them.
    // Entries that are no representation nodes become items without kind.
    // Throws std::runtime_error when resource data cannot be read.
    YmfMaterialItem(const YmfMaterialNode* materialNode, bool useEditState);
    // The one representation node, with the name and spectra of its material
    // when it lies in one.
    explicit YmfMaterialItem(const YmfRepresentationNode* representationNode);
    ~YmfMaterialItem() override;

    void setPhysicalWidth(double width) override;
    void setPhysicalHeight(double height) override;
    Resolution getResolution() const override;
    Size getMaxSize() const override;
    Size getMinSize() const override;
    std::size_t childCount() const override { return children.size(); }
    YmfItem* child(std::size_t i) override;
    using YmfItem::child;
    void collectResourceLocations(std::set<std::string>& locations) const override;
    // Copies sharing the resource data, or with deep private copies of it.
    virtual void assign(const YmfMaterialItem& other, bool deep);
    // Writes every representation into the material of that name (created
    // when missing), puts the stored representations into item order
    // (deleting those no item stands for), records the preferred one and the
    // example spectra, deletes resources nothing references any more and
    // updates the file version. writeMode as for resource items; with
    // editInProgress the representations go to the edit tool's in-progress
    // state. versionChanged, when given, is set when a representation's
    // version changed. False when the file is missing or read-only, or when
    // a representation could not be written.
    virtual bool save(YmfFile* file, const std::string& materialName, std::int32_t writeMode, bool editInProgress,
                      std::shared_ptr<WrittenResourceMap> writtenResources, bool* versionChanged = nullptr);
    virtual std::unique_ptr<YmfMaterialItem> clone(bool deep) const;

    // Null for a null item.
    YmfItem* addChild(std::unique_ptr<YmfItem> item);
    std::int32_t indexOfChild(const YmfItem* item) const;
    void removeAllChildren();
    // -1 without children, else 0.
    std::int32_t preferredRepresentationIndex() const;
    // The first child of a version this code reads (0.1.0 to the current).
    YmfRepresentationItem* firstSupportedRepresentation() const;

    const std::string& getName() const noexcept { return name; }
    void setName(std::string value) { name = std::move(value); }
    const std::wstring& getFilePath() const noexcept { return filePath; }
    const vk::SpectrumArray& getExampleReflectanceSpectra() const noexcept { return exampleReflectanceSpectra; }
    void setExampleReflectanceSpectra(const vk::SpectrumArray& spectra) { exampleReflectanceSpectra = spectra; }

protected:
    // The item's own data (base, name, file path, spectra), not its children.
    void assignMaterialData(const YmfMaterialItem& other);

private:
    void readMaterial(const YmfMaterialNode& material);

    std::vector<std::unique_ptr<YmfItem>> children;
    std::string name;
    std::wstring filePath;
    vk::SpectrumArray exampleReflectanceSpectra;
};

// The item or its nearest ancestor that is a material item; null when none.
YmfMaterialItem* findMaterialItem(YmfItem* item);
// Whether the top representation above the item is its material's first
// child.
bool isInFirstRepresentation(YmfItem* item);
// Whether the item is the first child of its material item.
bool isFirstRepresentationOfMaterial(const YmfItem* item);

// Before a save: a resource item whose location list an earlier item of the
// walk uses for other data loses its list, so its data gets new locations;
// items without data lose theirs too.
void clearConflictingResourceLocations(const std::vector<YmfItem*>& items);

} // namespace ymf::resource
