#pragma once

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/nodes/detail/NodeTypeNames.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace ymf {

// A node whose children of class T (or a subclass) are named by their
// position "0", "1", ... without gaps; the order lives in the names alone.
// Type name "com.vemko.Enumeration<element>" (",base" follows the element
// when Base is not the node base).
template <class T, class Base = YmfBaseNode>
class YmfEnumerationNode : public Base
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

    bool isEnumeration() const override { return true; }

    std::uint64_t count() { return this->numChildren(); }

    // Null when there is no child of that index or it is not a T.
    T* at(std::uint64_t index) { return dynamic_cast<T*>(this->getChild(indexToString(index))); }

    // A new child of T's type name under the index name of count(); an
    // existing child of that name is kept and null answered.
    T* append()
        requires detail::NamedNodeClass<T>
    {
        return dynamic_cast<T*>(this->createChild(indexToString(count()), T::typeName(), false));
    }

    // As append, with a type name of a subclass of T; a node of another class
    // is removed again and null answered.
    T* appendOfType(const std::string& typeName)
    {
        const std::string name = indexToString(count());
        YmfBaseNode* child = this->createChild(name, typeName, false);
        if (child == nullptr)
            return nullptr;
        if (T* element = dynamic_cast<T*>(child))
            return element;
        this->removeChild(name);
        return nullptr;
    }

private:
    static std::string composeTypeName()
    {
        if constexpr (std::is_same_v<Base, YmfBaseNode>)
            return detail::composedTypeName("Enumeration<", T::typeName(), nullptr);
        else
            return detail::composedTypeName("Enumeration<", T::typeName(), &Base::typeName());
    }
};

} // namespace ymf
