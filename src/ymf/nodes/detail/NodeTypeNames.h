#pragma once

#include <concepts>
#include <string>

namespace ymf::detail {

// Every stored type name starts with this prefix.
inline constexpr const char* typeNamePrefix = "com.vemko.";

// The info child of resources and resource operators.
inline const std::string metaDataChildName = "com.vemko.MetaData";

// "com.vemko." + word.
std::string plainTypeName(const char* word);

// "com.vemko." + templateWord ("Collection<", "Enumeration<", "Lookup<") +
// element + ("," + base when given) + ">".
std::string composedTypeName(const char* templateWord, const std::string& element, const std::string* base);

// What a container instance answers when it has no name of its own (the
// resource containers below their named subclasses); never stored.
const std::string& unnamedTypeName() noexcept;

template <class T>
concept NamedNodeClass = requires {
    { T::typeName() } -> std::same_as<const std::string&>;
};

} // namespace ymf::detail
