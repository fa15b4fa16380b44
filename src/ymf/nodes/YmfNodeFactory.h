#pragma once

#include <map>
#include <string>

namespace ymf {

class YmfBaseNode;

// The process-wide registry from stored type name ("ymf.type") to node class.
// Built during static initialisation and read-only afterwards, so any thread
// may use it without a lock.
class YmfNodeFactory
{
public:
    using Creator = YmfBaseNode* (*)();

    static YmfNodeFactory& instance();

    // A new, detached node of the class registered under exactly this name,
    // owned by the caller; null for any other name (no mapping of old names).
    YmfBaseNode* create(const std::string& typeName) const;

    // True when the name is registered, or when it maps onto a registered
    // current name (the table of older names, else removing the first
    // "legacy."); then typeName holds the registered name. On false the
    // string is left unchanged.
    bool resolveTypeName(std::string& typeName) const;

    YmfNodeFactory(const YmfNodeFactory&) = delete;
    YmfNodeFactory& operator=(const YmfNodeFactory&) = delete;

private:
    // Tests read the registered names and check the registration rule.
    friend class YmfNodeFactoryTesting;

    YmfNodeFactory();
    struct Empty
    {
    };
    explicit YmfNodeFactory(Empty) {}

    template <class T>
    static YmfBaseNode* createNode()
    {
        return new T();
    }

    // Throws std::invalid_argument "name already registered" for a second
    // registration of a name and leaves the first entry in place.
    void registerCreator(const std::string& typeName, Creator creator);

    template <class T>
    void registerNode()
    {
        registerCreator(T::typeName(), &createNode<T>);
    }

    // The registrations, split by family so no translation unit has to
    // instantiate all 237 classes.
    void registerPlainNodes();
    void registerCollectionNodes();
    void registerEnumerationNodes();

    std::map<std::string, Creator> registry;
};

} // namespace ymf
