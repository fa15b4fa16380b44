#pragma once

#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace ymf::resource {

class ColorSpec;

// The editor's view of an item: whether it changed since it was loaded or
// saved, whether its structure is understood at all (editable), whether its
// values may change (not locked) and whether it is shown.
class TreeViewItem
{
public:
    virtual ~TreeViewItem();

    virtual YmfItem* parent() = 0;
    const YmfItem* parent() const { return const_cast<TreeViewItem*>(this)->parent(); }
    virtual std::size_t childCount() const = 0;
    virtual YmfItem* child(std::size_t i) = 0;
    // Children that are tree-view items and hidden neither themselves nor
    // through an ancestor.
    virtual std::size_t visibleChildCount() const = 0;
    // Modified, or a tree-view child is.
    virtual bool isModified() const;
    virtual void setModified(bool value);
    virtual void setEditable(bool value);
    // This item and every tree-view ancestor have editable set.
    virtual bool isEditable() const;
    // Appends the resource items below that use the data object.
    virtual void collectItemsUsing(const Resource* data, std::vector<TreeViewItem*>& list);
    virtual void setPhysicalWidth(double width) = 0;
    virtual void setPhysicalHeight(double height) = 0;
    virtual YmfItem::Resolution getResolution() const = 0;
    virtual YmfItem::Size getMaxSize() const = 0;
    virtual YmfItem::Size getMinSize() const = 0;

    bool getModifiedFlag() const noexcept { return modified; }
    bool getEditableFlag() const noexcept { return editable; }
    bool isLocked() const noexcept { return locked; }
    void setLocked(bool value) noexcept { locked = value; }
    bool isHidden() const noexcept { return hidden; }
    void setHidden(bool value) noexcept { hidden = value; }

protected:
    void copyFlags(const TreeViewItem& other) noexcept;
    void resetFlags() noexcept;

private:
    bool modified = false;
    bool editable = true;
    bool locked = false;
    bool hidden = false;
};

class TreeViewResourceItem : public TreeViewItem, public YmfResourceItem
{
public:
    TreeViewResourceItem(const YmfResourceItem& other, bool deep);
    TreeViewResourceItem(const TreeViewResourceItem& other);
    // A lookup sharing the data.
    explicit TreeViewResourceItem(const DataPtr& data);
    explicit TreeViewResourceItem(const ResourceOperatorType& kind);

    YmfItem* parent() override { return getParent(); }
    std::size_t childCount() const override { return YmfResourceItem::childCount(); }
    YmfItem* child(std::size_t i) override { return YmfResourceItem::child(i); }
    using YmfResourceItem::child;
    std::size_t visibleChildCount() const override { return 0; }
    bool isModified() const override;
    void collectItemsUsing(const Resource* data, std::vector<TreeViewItem*>& list) override;
    // Refused below a non-editable or locked item; marks every sharer.
    void setPhysicalWidth(double width) override;
    void setPhysicalHeight(double height) override;
    Resolution getResolution() const override { return YmfResourceItem::getResolution(); }
    Size getMaxSize() const override { return YmfResourceItem::getMaxSize(); }
    Size getMinSize() const override { return YmfResourceItem::getMinSize(); }

    void assign(const YmfResourceItem& other, bool deep) override;
    std::unique_ptr<YmfResourceItem> clone(bool deep) const override;
    // Picks the write mode from the edit state: untouched data keeps what is
    // stored.
    bool save(YmfRepresentationNode* node, std::int32_t semantic, bool onlyEnabled, std::int32_t writeMode,
              WrittenResourceMap& writtenResources, bool updateVersion) override;

    // The texture and the single value the editor shows: the item itself
    // when it is a plain lookup of that sort, else the first of its first two
    // operands that is; null for none.
    const YmfResourceItem* spatialPart() const;
    const YmfResourceItem* uniformPart() const;
    DataPtr spatialData() const;
    DataPtr uniformData() const;

    // The other tree-view resource items that share the spatial or uniform
    // data, over the top representation or the whole tree.
    std::set<TreeViewResourceItem*> findSharingItems(bool compareSpatial, bool compareUniform,
                                                     bool withinTopRepresentation);
    void setSpatialModified(bool value);
    void setUniformModified(bool value);
    void setUniformEnabled(bool value, bool propagate);
    // That of the uniform data, else of the spatial data, else "sRGB,E";
    // with withReconstruction one that can give spectra.
    boost::shared_ptr<const ColorSpec> colorSpec(bool withReconstruction) const;
    // The first uniform colour as 8-bit sRGB, -1 each where there is none.
    void updateUniformColor();
    std::array<std::int32_t, 3> uniformColor() const noexcept { return {uniformRed, uniformGreen, uniformBlue}; }
    // Brings the item into a simple form (a texture, a value, or a texture
    // times a value), evaluating anything else into one locked lookup, and
    // sets editable and locked.
    void normalize();

    bool isSpatialModified() const noexcept { return spatialModified; }
    bool isUniformModified() const noexcept { return uniformModified; }
    bool getSavedSpatialEnabled() const noexcept { return savedSpatialEnabled; }
    bool getSavedUniformEnabled() const noexcept { return savedUniformEnabled; }
    void setSavedEnabledStates(bool spatial, bool uniform) noexcept
    {
        savedSpatialEnabled = spatial;
        savedUniformEnabled = uniform;
    }

private:
    void takeSavedEnabledStates();
    bool spatialDataAllowed();

    bool spatialModified = false;
    bool uniformModified = false;
    bool savedSpatialEnabled = false;
    bool savedUniformEnabled = false;
    std::int32_t uniformRed = -1;
    std::int32_t uniformGreen = -1;
    std::int32_t uniformBlue = -1;
};

class TreeViewRepresentationItem : public TreeViewItem, public YmfRepresentationItem
{
public:
    // With modified set: a representation the file does not hold yet.
    TreeViewRepresentationItem(std::int32_t kind, const YmfVersion& version);
    // Built from a plain item, or copied from a tree-view item.
    TreeViewRepresentationItem(const YmfRepresentationItem& other, int deep, bool prepare);

    YmfItem* parent() override { return getParent(); }
    std::size_t childCount() const override { return YmfRepresentationItem::childCount(); }
    YmfItem* child(std::size_t i) override { return YmfRepresentationItem::child(i); }
    using YmfRepresentationItem::child;
    std::size_t visibleChildCount() const override;
    // Also true for a top representation that was never stored.
    bool isModified() const override;
    // Also needs a kind and a version this code reads.
    bool isEditable() const override;
    void setPhysicalWidth(double width) override { YmfRepresentationItem::setPhysicalWidth(width); }
    void setPhysicalHeight(double height) override { YmfRepresentationItem::setPhysicalHeight(height); }
    Resolution getResolution() const override { return YmfRepresentationItem::getResolution(); }
    Size getMaxSize() const override { return YmfRepresentationItem::getMaxSize(); }
    Size getMinSize() const override { return YmfRepresentationItem::getMinSize(); }

    void assign(const YmfRepresentationItem& other, int deep) override;
    std::unique_ptr<RepresentationItemFactory> newFactory() const override;
    bool hasValidVersion() const override { return isEditable(); }
    YmfResourceItem* setResource(std::int32_t semantic, std::unique_ptr<YmfResourceItem> item) override;
    // As the plain item does, and flags the change on every sharer.
    YmfResourceItem* setResourceData(std::int32_t semantic, const std::shared_ptr<Resource>& data,
                                     const std::shared_ptr<Resource>& factor) override;
    bool saveInto(YmfBaseNode* parent, std::int32_t& nodeIndex, std::int32_t writeMode, bool toEditInputs,
                  std::shared_ptr<WrittenResourceMap> writtenResources) override;
    bool save(YmfRepresentationNode* node, std::int32_t writeMode, WrittenResourceMap& writtenResources,
              bool skipDisabledFilters) override;
    std::unique_ptr<YmfRepresentationItem> clone(int deep) const override;

    // Stores and normalizes the item.
    TreeViewResourceItem* addResourceItem(std::int32_t semantic, std::unique_ptr<YmfResourceItem> item);

private:
    void build(const YmfRepresentationItem& other, int deep, bool prepare);
    void applyClassRules();
};

class TreeViewRepresentationItemFactory : public RepresentationItemFactory
{
public:
    std::unique_ptr<YmfRepresentationItem> create(std::int32_t kind, const YmfVersion& version) const override;
    std::unique_ptr<YmfRepresentationItem> createCopy(const YmfRepresentationItem& item) const override;
};

class TreeViewMaterialItem : public TreeViewItem, public YmfMaterialItem
{
public:
    TreeViewMaterialItem() = default;
    // Every representation a prepared tree-view item; all but the preferred
    // one locked. Throws what loading throws.
    TreeViewMaterialItem(const YmfMaterialNode* materialNode, bool useEditState);

    YmfItem* parent() override { return getParent(); }
    std::size_t childCount() const override { return YmfMaterialItem::childCount(); }
    YmfItem* child(std::size_t i) override { return YmfMaterialItem::child(i); }
    using YmfMaterialItem::child;
    std::size_t visibleChildCount() const override;
    void setPhysicalWidth(double width) override { YmfMaterialItem::setPhysicalWidth(width); }
    void setPhysicalHeight(double height) override { YmfMaterialItem::setPhysicalHeight(height); }
    Resolution getResolution() const override { return YmfMaterialItem::getResolution(); }
    Size getMaxSize() const override { return YmfMaterialItem::getMaxSize(); }
    Size getMinSize() const override { return YmfMaterialItem::getMinSize(); }

    void assign(const YmfMaterialItem& other, bool deep) override;
    // Writes only when something changed or the stored representations no
    // longer match the children.
    bool save(YmfFile* file, const std::string& materialName, std::int32_t writeMode, bool editInProgress,
              std::shared_ptr<WrittenResourceMap> writtenResources, bool* versionChanged = nullptr) override;
    std::unique_ptr<YmfMaterialItem> clone(bool deep) const override;
};

// Same item, or the same spatial and uniform data objects (each possibly
// absent); false when either is null.
bool sharesResources(const TreeViewResourceItem* a, const TreeViewResourceItem* b);

// The colour specification a representation works in: that of its first
// spectral data, else the first one any data carry, else spectral 380 to
// 720 nm for a volumetric base layer, else "sRGB,E".
boost::shared_ptr<const ColorSpec> representationColorSpec(YmfRepresentationItem* item);

// The anisotropy angle brought into [-pi/2, pi/2) the way stored data
// expect it.
float wrapAnisoRotation(float value);

} // namespace ymf::resource
