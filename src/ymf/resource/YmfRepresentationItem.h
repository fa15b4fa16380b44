#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/resource/YmfItem.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ymf {
class YmfRepresentationNode;
class YmfResourceOperatorNode;
} // namespace ymf

namespace ymf::resource {

class RepresentationItemFactory;
class YmfResourceItem;

// The editable mirror of one representation node and everything nested in
// it: child representations (operands, inputs, layers) and one resource
// item per resource semantic, plus the node's other content as named
// parameters. Children and resource items are owned; resource data are
// shared unless a copy asks for deep copies.
class YmfRepresentationItem : public YmfItem
{
public:
    static constexpr std::int32_t noKind = 23;
    static constexpr std::int32_t noSemantic = 37;

    YmfRepresentationItem(std::int32_t kind, const YmfVersion& version);
    // deep 1 gives the copy its own resource data; any other value shares it.
    YmfRepresentationItem(const YmfRepresentationItem& other, int deep);
    // Loaded from the node with everything below it (a null node gives an
    // empty item), sharing data through the cache, or through a cache of
    // this load when none is given. Throws what loading throws.
    explicit YmfRepresentationItem(const YmfRepresentationNode* node, ResourceCache* cache = nullptr);
    ~YmfRepresentationItem() override;

    void setPhysicalWidth(double width) override;
    void setPhysicalHeight(double height) override;
    Resolution getResolution() const override;
    Size getMaxSize() const override;
    Size getMinSize() const override;
    // Resource items (in semantic order) first, then the children.
    std::size_t childCount() const override;
    YmfItem* child(std::size_t i) override;
    using YmfItem::child;
    void collectResourceLocations(std::set<std::string>& locations) const override;
    virtual void assign(const YmfRepresentationItem& other, int deep);
    virtual std::unique_ptr<RepresentationItemFactory> newFactory() const;
    // A kind, and a version from 0.1.0 up to the current format version.
    virtual bool hasValidVersion() const;
    // Stores the item under the semantic, replacing one stored there; null
    // for a null item.
    virtual YmfResourceItem* setResource(std::int32_t semantic, std::unique_ptr<YmfResourceItem> item);
    // Data, or data times factor, under the semantic; reuses a lookup or a
    // two-lookup multiplication already stored there.
    virtual YmfResourceItem* setResourceData(std::int32_t semantic, const std::shared_ptr<Resource>& data,
                                             const std::shared_ptr<Resource>& factor);
    virtual std::unique_ptr<YmfRepresentationItem> clone(int deep) const;

    // The description and the position of the node in its enumeration or
    // collection of representations, as loading takes them from a node.
    void readNodeIdentity(const YmfRepresentationNode& node);

    std::int32_t getKind() const noexcept { return kind; }
    void setKind(std::int32_t value) noexcept { kind = value; }
    const YmfVersion& getVersion() const noexcept { return version; }
    void setVersion(const YmfVersion& value) noexcept { version = value; }
    const RepresentationClass& getOwnRepresentationClass() const noexcept { return representationClass; }
    void setRepresentationClass(const RepresentationClass& value) { representationClass = value; }
    // The own class; when empty and inherit is set, the parent's.
    RepresentationClass getRepresentationClass(bool inherit) const;
    const std::wstring& getDescription() const noexcept { return description; }
    void setDescription(std::wstring text) { description = std::move(text); }
    std::int32_t getIndex() const noexcept { return index; }
    void setIndex(std::int32_t value) noexcept { index = value; }

    // Parameters. Getters never insert and throw boost::bad_get for a value
    // of another alternative; setters replace whatever is stored.
    bool hasParameter(const std::string& name) const;
    bool boolParameter(const std::string& name, bool defaultValue) const;
    std::int32_t intParameter(const std::string& name, std::int32_t defaultValue) const;
    float floatParameter(const std::string& name, float defaultValue) const;
    std::string utf8StringParameter(const std::string& name) const;
    std::vector<std::int32_t> intArrayParameter(const std::string& name,
                                                const std::vector<std::int32_t>& defaultValue) const;
    void setStringParameter(const std::string& name, const std::wstring& value);
    void setLatin1StringParameter(const std::string& name, const std::string& value);
    void setIntParameter(const std::string& name, std::int32_t value);
    void setIntArrayParameter(const std::string& name, const std::vector<std::int32_t>& value);

    // Resources.
    YmfResourceItem* loadResource(std::int32_t semantic, const YmfResourceOperatorNode* node, ResourceCache& cache);
    YmfResourceItem* findResource(std::int32_t semantic, bool recursive) const;
    bool hasResource(std::int32_t semantic) const;
    std::size_t resourceCount() const noexcept { return resources.size(); }
    YmfResourceItem* resourceAt(std::size_t i) const;
    std::int32_t semanticOf(const YmfResourceItem* item) const;
    std::size_t enabledResourceCount() const;
    void removeResource(std::int32_t semantic);
    void removeAllResources();

    // Children.
    YmfRepresentationItem* addChild(std::unique_ptr<YmfRepresentationItem> item);
    // Before position index, or appended when index is not below the count.
    YmfRepresentationItem* insertChild(std::unique_ptr<YmfRepresentationItem> item, std::size_t index);
    std::size_t numChildren() const noexcept { return children.size(); }
    YmfRepresentationItem* childAt(std::size_t i) const { return i < children.size() ? children[i].get() : nullptr; }
    void removeChild(std::size_t i);
    void removeAllChildren();
    std::int32_t indexOfChild(const YmfRepresentationItem* item) const;
    YmfRepresentationItem* findChildByType(std::int32_t childKind) const;
    bool hasDescendantOfType(std::int32_t descendantKind, bool recursive) const;
    // The item itself when of the kind, then every descendant of the kind,
    // in pre-order.
    std::vector<YmfRepresentationItem*> findItemsOfType(std::int32_t itemKind);
    YmfRepresentationItem* findAncestorOfType(std::int32_t ancestorKind) const;
    YmfRepresentationItem* topRepresentation();

    // Raises the version to what the children and resource items need and
    // returns it; never lowers it.
    YmfVersion updateFileVersion();

    // Layers: the operands of the item's single layering operator.
    std::size_t operandCount();
    YmfRepresentationItem* getOperand(std::size_t i);
    // 0 the top layer, 1 the one below, 2 the item itself.
    YmfRepresentationItem* getLayer(std::int32_t role);
    std::vector<std::int32_t> layerRoles();

private:
    YmfRepresentationItem* layeringOperator();

    std::int32_t kind = noKind;
    YmfVersion version{-1, -1, -1};
    std::vector<std::unique_ptr<YmfRepresentationItem>> children;
    std::map<std::int32_t, std::unique_ptr<YmfResourceItem>> resources;
    RepresentationClass representationClass;
    std::wstring description;
    std::int32_t index = -1;
};

// Makes items of one class; code that must create items like an existing
// one asks it for newFactory.
class RepresentationItemFactory
{
public:
    virtual ~RepresentationItemFactory();
    virtual std::unique_ptr<YmfRepresentationItem> create(std::int32_t kind, const YmfVersion& version) const = 0;
    // A copy sharing the resource data.
    virtual std::unique_ptr<YmfRepresentationItem> createCopy(const YmfRepresentationItem& item) const = 0;
};

class YmfRepresentationItemFactory : public RepresentationItemFactory
{
public:
    std::unique_ptr<YmfRepresentationItem> create(std::int32_t kind, const YmfVersion& version) const override;
    std::unique_ptr<YmfRepresentationItem> createCopy(const YmfRepresentationItem& item) const override;
};

std::wstring getStringParameter(const YmfRepresentationItem* item, const std::string& name,
                                const std::wstring& defaultValue);

// The layer role of the item in its top representation (0, 1; 3 for none)
// and its layer index (-1 for none).
std::int32_t getLayerRole(const YmfItem* item);
std::int32_t getLayerIndex(const YmfItem* item);
YmfRepresentationItem* findTopRepresentationItem(YmfItem* item);
// More than one pixel over a positive physical size.
bool isSpatialItem(const YmfItem* item);
// (layer, semantic) to resource item over the subtree; with canonical the
// alternative alpha and height semantics file under the plain ones.
std::map<std::pair<std::int32_t, std::int32_t>, YmfResourceItem*> collectResourcesByLayer(YmfItem* item,
                                                                                          bool canonical);
// An item that a file of the target version can hold: a copy when the
// target is not older, an SVBRDF of version 1.0.0 for a single-summation
// SVBRDF, else null. The item is never changed.
std::unique_ptr<YmfRepresentationItem> createRepresentationItem(const YmfRepresentationItem& item,
                                                                const YmfVersion& target);

} // namespace ymf::resource
