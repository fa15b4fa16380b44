/*
 * Composes stored type names from the common prefix, a word and, for containers, the element and
 * base names.
 */
#include "ymf/nodes/detail/NodeTypeNames.h"

namespace ymf::detail {

std::string plainTypeName(const char* word)
{
    return std::string(typeNamePrefix) + word;
}

std::string composedTypeName(const char* templateWord, const std::string& element, const std::string* base)
{
    // "Lookup<", "A" and base "B" give "com.vemko.Lookup<A,B>".
    std::string name = std::string(typeNamePrefix) + templateWord + element;
    if (base != nullptr)
        name += "," + *base;
    name += ">";
    return name;
}

const std::string& unnamedTypeName() noexcept
{
    static const std::string name;
    return name;
}

} // namespace ymf::detail
