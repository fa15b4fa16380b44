#pragma once

#include "ymf/core/YmfBaseNode.h"

#include <string>

namespace ymf::detail {

// The accessor rule of the node classes: the child of that name when it is a
// T; otherwise, when asked to create, a new child of `typeName` that replaces
// whatever bore the name (null on a read-only file or when the type name does
// not make a T).
template <class T>
T* typedChild(YmfBaseNode& node, const std::string& childName, bool create, const std::string& typeName)
{
    if (T* child = dynamic_cast<T*>(node.getChild(childName)))
        return child;
    if (!create)
        return nullptr;
    return dynamic_cast<T*>(node.createChild(childName, typeName, true));
}

template <class T>
T* typedChild(YmfBaseNode& node, const std::string& childName, bool create)
{
    return typedChild<T>(node, childName, create, T::typeName());
}

// The child of that name when it is a T, never creating.
template <class T>
T* findTypedChild(YmfBaseNode& node, const std::string& childName)
{
    return dynamic_cast<T*>(node.getChild(childName));
}

} // namespace ymf::detail
