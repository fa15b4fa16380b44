#pragma once

#include "ymf/core/NodeWatch.h"

#include <boost/functional/hash.hpp>
#include <boost/variant.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ymf {
class YmfResourceLookupOperatorNode;
}

namespace ymf::resource {

class Resource;

// A named parameter of an item. The order of the alternatives is their type
// index; a default value holds false.
using ParameterValue = boost::variant<bool, std::int32_t, float, std::wstring, std::vector<std::int32_t>,
                                      std::vector<float>, std::vector<std::wstring>>;
using ParameterMap = std::map<std::string, ParameterValue>;

// While one material or representation loads, lookup operators with equal
// location lists share one data object.
using ResourceCache = std::unordered_map<std::vector<std::string>, std::shared_ptr<Resource>,
                                         boost::hash<std::vector<std::string>>>;

// The lookup operators written for each data object during one save, so
// that data several items share is written once. A map handed on to a
// later save may name nodes removed since: those read as null.
using WrittenLookups = std::vector<NodeWatch<YmfResourceLookupOperatorNode>>;
using WrittenResourceMap = std::map<std::shared_ptr<Resource>, WrittenLookups>;

// The base of the editable items that mirror a material of a Ymf file: a
// parent link (not owning), named parameters, and the queries over the
// resource data below an item.
class YmfItem
{
public:
    using Resolution = std::pair<std::uint32_t, std::uint32_t>;
    using Size = std::pair<double, double>;

    explicit YmfItem(YmfItem* parent = nullptr)
        : parent(parent)
    {
    }
    YmfItem(const YmfItem&) = delete;
    YmfItem& operator=(const YmfItem&) = delete;

    // Physical sizes in millimetres of all resource data below the item.
    virtual void setPhysicalWidth(double width) = 0;
    virtual void setPhysicalHeight(double height) = 0;
    // Componentwise largest pixel resolution below.
    virtual Resolution getResolution() const = 0;
    // Componentwise largest and smallest physical size below.
    virtual Size getMaxSize() const = 0;
    virtual Size getMinSize() const = 0;
    virtual std::size_t childCount() const = 0;
    // Null past the end.
    virtual YmfItem* child(std::size_t i) = 0;
    virtual const YmfItem* child(std::size_t i) const;
    virtual ~YmfItem();
    // Adds the resource-location texts of every resource item below.
    virtual void collectResourceLocations(std::set<std::string>& locations) const = 0;

    YmfItem* getParent() const noexcept { return parent; }
    void setParent(YmfItem* item) noexcept { parent = item; }
    ParameterMap& getParameters() noexcept { return parameters; }
    const ParameterMap& getParameters() const noexcept { return parameters; }
    // The type name of the node the item was read from when the item layer
    // does not know the node's kind.
    const std::string& getNodeTypeName() const noexcept { return nodeTypeName; }
    void setNodeTypeName(std::string name) { nodeTypeName = std::move(name); }

protected:
    // Copies the parameters and the node type name; the parent is never
    // copied but reset, for the adding item to set again.
    void assignBase(const YmfItem& other);

private:
    YmfItem* parent;
    ParameterMap parameters;
    std::string nodeTypeName;
};

} // namespace ymf::resource
