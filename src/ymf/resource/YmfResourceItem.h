#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/resource/YmfItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ymf {
class YmfRepresentationNode;
class YmfResourceOperatorNode;
} // namespace ymf

namespace ymf::resource {

class EnclosingGroups;

// What a representation uses under one resource semantic: resource data
// read through a lookup ("lookup", "chunklookup") or an arithmetic operator
// ("mul", "add", "div", "sub") over operand items, to any depth. The data is
// shared between items; the operands are owned.
class YmfResourceItem : public YmfItem
{
public:
    using DataPtr = std::shared_ptr<Resource>;

    // Copies with assign (other, deep).
    YmfResourceItem(const YmfResourceItem& other, bool deep);
    // A lookup holding the data (a private copy with deep).
    YmfResourceItem(const DataPtr& data, bool deep);
    // A lookup holding a uniform resource of one channel per value.
    YmfResourceItem(const std::vector<float>& values, const ResourceType& resourceType);
    // Loaded from a resource operator node; throws std::runtime_error when
    // located data cannot be read. A null node leaves the item without kind.
    YmfResourceItem(const YmfResourceOperatorNode* node, ResourceCache& cache);
    explicit YmfResourceItem(const ResourceOperatorType& kind);
    ~YmfResourceItem() override;

    void setPhysicalWidth(double width) override;
    void setPhysicalHeight(double height) override;
    Resolution getResolution() const override;
    Size getMaxSize() const override;
    Size getMinSize() const override;
    std::size_t childCount() const override { return operands.size(); }
    YmfItem* child(std::size_t i) override;
    using YmfItem::child;
    void collectResourceLocations(std::set<std::string>& set) const override;
    virtual void assign(const YmfResourceItem& other, bool deep);
    virtual std::unique_ptr<YmfResourceItem> clone(bool deep) const;

    // False for a null node, a node that is no lookup or arithmetic
    // operator, and an arithmetic node with a missing operand entry (an
    // operand linked into an operator it lies in counts as missing).
    bool load(const YmfResourceOperatorNode* node, ResourceCache& cache);
    // A new operand loaded from the node and appended whatever the loading
    // gave; null for a null node.
    YmfResourceItem* loadOperand(const YmfResourceOperatorNode* node, ResourceCache& cache);

    // Writes the item as the representation's operator of the semantic
    // (ResourceItemWriting.cpp). With onlyEnabled disabled items and
    // operands are left out, their operators removed. writeMode decides
    // for data items that already have locations: 0 writes the data there,
    // 2 only when a location does not resolve, 3 never, any other value
    // writes it under free variants of the names. Data written before in
    // the same save (writtenResources) is referenced, not written again.
    // False for a null node, a read-only file, an item without kind or data,
    // or a failed write; the file version is updated on success with
    // updateVersion.
    virtual bool save(YmfRepresentationNode* node, std::int32_t semantic, bool onlyEnabled, std::int32_t writeMode,
                      WrittenResourceMap& writtenResources, bool updateVersion);

    const ResourceOperatorType& getKind() const noexcept { return kind; }
    void setKind(const ResourceOperatorType& value) { kind = value; }
    const DataPtr& getData() const noexcept { return data; }
    void setData(const DataPtr& value, bool deep);
    const std::vector<std::string>& getLocations() const noexcept { return locations; }
    void setLocations(std::vector<std::string> value) { locations = std::move(value); }
    std::vector<std::string>& locationList() noexcept { return locations; }

    // The stored flag, whatever the operands say.
    bool getEnabledFlag() const noexcept { return enabled; }
    void setEnabled(bool value) noexcept { enabled = value; }
    // Data kinds: the flag. Others: the flag and an enabled operand.
    bool isEnabled() const;
    bool hasEnabledData() const;
    // Ignores every flag.
    bool hasData() const;

    // Appends an owned operand and makes this item its parent.
    YmfResourceItem* addOperand(std::unique_ptr<YmfResourceItem> operand);
    void removeAllOperands() { operands.clear(); }
    std::size_t operandCount() const noexcept { return operands.size(); }
    YmfResourceItem* operand(std::size_t i) const { return i < operands.size() ? operands[i].get() : nullptr; }
    YmfResourceItem* firstEnabledOperand(bool withData) const;
    std::size_t enabledOperandCount(bool withData) const;
    // The operands that evaluation uses; empty unless arithmetic.
    std::vector<YmfResourceItem*> usableOperands(bool onlyEnabled) const;

    bool hasSpectralData() const;
    bool hasSpatialData() const;
    std::uint64_t maxChannelCount() const;
    // The semantic under which the outermost resource item above holds it
    // in its representation item; 37 without one.
    std::int32_t getSemantic() const;
    ResourceType resourceType() const;
    // The version the colour specs of the data below need; 0.0.0 for none.
    YmfVersion requiredVersion() const;

    // The data that the item stands for: its own (shared) for a data item,
    // the operands combined for an arithmetic one; empty for a disabled
    // item, an item without kind, or an operator without enabled data, and
    // empty too when a combination fails (a partial result would pass for
    // the operator's value). *copied tells whether the result is a private
    // copy the caller may change.
    DataPtr evaluate(bool forceCopy, bool* copied = nullptr) const;
    std::size_t hash(bool onlyEnabled) const;

private:
    bool isDataKind() const;
    bool isArithmeticKind() const;
    bool load(const YmfResourceOperatorNode* node, ResourceCache& cache, EnclosingGroups& enclosing);

    ResourceOperatorType kind;
    bool enabled = true;
    std::vector<std::unique_ptr<YmfResourceItem>> operands;
    DataPtr data;
    std::vector<std::string> locations;
};

// Same kind and, for lookups, the same enabled state and data object; for
// the others equal operands pairwise.
bool itemsEqual(const YmfResourceItem* a, const YmfResourceItem* b);
// As itemsEqual, but lookups whose data are separate objects of equal value
// (Resource::isEqualTo) count as equal too: for checks on what a tree
// means rather than on which items share their data.
bool itemsHoldEqualData(const YmfResourceItem* a, const YmfResourceItem* b);
// Gives every resource item below (and at) the item a private copy of its
// data; items that shared one object share one copy.
void deepCopyResources(YmfItem* item);
// The first spectral data object below, else the first one, else empty.
std::shared_ptr<Resource> firstSpectralData(const YmfItem* item);
std::shared_ptr<Resource> makeUniformResourceOfType(const std::vector<float>& values,
                                                    const ResourceType& resourceType);
// The same with the resource type given by its index; an index outside the
// resource types gives a resource without a type.
std::shared_ptr<Resource> makeUniformResource(const std::vector<float>& values, int resourceTypeIndex);

} // namespace ymf::resource
