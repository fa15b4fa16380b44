#pragma once

#include "ymf/core/YmfBaseNode.h"
#include "ymf/nodes/detail/NodeTypeNames.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace ymf {

// A node whose children of class T (or a subclass) are addressed by name.
// Adds no data: the element class is named only in the container's type name
// "com.vemko.Collection<element>" (",base" follows the element when Base is
// not the node base).
template <class T, class Base = YmfBaseNode>
class YmfCollectionNode : public Base
{
public:
    static constexpr bool hasOwnTypeName =
        detail::NamedNodeClass<T> && (std::is_same_v<Base, YmfBaseNode> || detail::NamedNodeClass<Base>);

    static const std::string& typeName()
        requires hasOwnTypeName
    {
        static const std::string name = composeTypeName();
        return name;
    }

    const std::string& getTypeName() const override
    {
        if constexpr (hasOwnTypeName)
            return typeName();
        else
            return detail::unnamedTypeName();
    }

    bool isCollection() const override { return true; }

    // Null when absent or not a T.
    T* get(const std::string& name) { return dynamic_cast<T*>(this->getChild(name)); }

    // The child at a position in name order, or in creation order when asked
    // and tracked; null when out of range or not a T.
    T* at(std::uint64_t position, bool creationOrder)
    {
        return dynamic_cast<T*>(this->getChildByIndex(position, creationOrder));
    }

    // A child of T's type name; an existing child of that name is replaced
    // only with overwrite. Null when nothing was created or the class differs.
    T* create(const std::string& name, bool overwrite)
        requires detail::NamedNodeClass<T>
    {
        return dynamic_cast<T*>(this->createChild(name, T::typeName(), overwrite));
    }

private:
    static std::string composeTypeName()
    {
        if constexpr (std::is_same_v<Base, YmfBaseNode>)
            return detail::composedTypeName("Collection<", T::typeName(), nullptr);
        else
            return detail::composedTypeName("Collection<", T::typeName(), &Base::typeName());
    }
};

} // namespace ymf
