/*
 * Copies the string, integer, decimal and boolean values of a metadata document, with their flags,
 * into nested maps that can be archived, and builds document entries from such maps again. On the
 * sending side the constructor walks the document and archive writes the result; on the receiving
 * side unarchive fills a tree and applyTo writes it into an entry. Each level handles its groups
 * before its values. While reading, a counter kept per thread and shared by the nested unarchive
 * calls bounds the recursion.
 */
#include "postprocessing/MetaDataPropertyTree.h"

#include "metadata/YmfDocNode.h"
#include "vk/base/Utf16.h"
#include "vk/base/Utf8.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>

#include <stdexcept>
#include <typeinfo>

namespace Libraries::Devices::Postprocessing {
namespace {

// The tree's levels are read recursively; a forged archive must not be able
// to exhaust the stack.
thread_local int readDepth = 0;

// Holds one level of readDepth for as long as it lives, so an exception from any depth brings the
// count back to zero while the stack unwinds.
class DepthGuard
{
public:
    DepthGuard()
    {
        // Tested before the increment because a constructor that throws gets no destructor call.
        // With a maximum of 256, the 256th nested guard sees 255 and passes; the 257th sees 256
        // and throws, leaving the count as it was.
        if (readDepth >= MetaDataPropertyTree::maximumDepth)
            throw std::runtime_error("metadata property tree nested too deeply");
        ++readDepth;
    }
    ~DepthGuard() { --readDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

const std::string metaDataTypeKey = "com.vemko.MetaData";

// Must accept the same four types as MetaDataPropertyValue::Value, since toTreeValue returns a
// held value of such a type directly as that variant.
template <class T>
constexpr bool travels = std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float>
    || std::is_same_v<T, std::wstring>;

MetaDataPropertyValue::Value toTreeValue(const ymf::YmfDocValue& value)
{
    return std::visit(
        [](const auto& held) -> MetaDataPropertyValue::Value {
            using Held = std::decay_t<decltype(held)>;
            // Chosen per alternative at compile time, so kinds the tree cannot hold still compile
            // here and throw only when a document really contains one.
            if constexpr (travels<Held>)
                return held;
            else
                throw std::invalid_argument("Data type '" + boost::core::demangle(typeid(Held).name())
                                            + "' found in ymf property not supported in serialization");
        },
        static_cast<const ymf::YmfDocValueVariant&>(value));
}

ymf::YmfDocValue toDocValue(const MetaDataPropertyValue::Value& value)
{
    return std::visit([](const auto& held) { return ymf::YmfDocValue(held); }, value);
}

} // namespace
} // namespace Libraries::Devices::Postprocessing

// A value: kind and payload (as the variant), then the flags.
template <>
struct vk::serialization::ValueArchiving<Libraries::Devices::Postprocessing::MetaDataPropertyValue>
{
    using Value = Libraries::Devices::Postprocessing::MetaDataPropertyValue;
    // The 4 bytes are the int32 flags; a change to what write emits must be matched here.
    static constexpr std::uint64_t minSize = minimumSize<Value::Value> + 4;

    static void write(Archiver& archiver, const Value& value)
    {
        vk::serialization::write(archiver, value.value);
        archiver.writeInt32(value.flags);
    }

    static void read(Unarchiver& unarchiver, Value& value)
    {
        vk::serialization::read(unarchiver, value.value);
        value.flags = unarchiver.readInt32();
    }
};

namespace Libraries::Devices::Postprocessing {

MetaDataPropertyTree::MetaDataPropertyTree(const ymf::YmfDocBaseNode* entry)
{
    if (entry == nullptr)
        return;
    for (const std::string& name : entry->childNames(true)) {
        const auto* child = dynamic_cast<const ymf::YmfDocEntry*>(entry->findChild(name));
        // Children that are not entries are left out without an error.
        if (child != nullptr)
            groups.insert_or_assign(name, MetaDataPropertyTree(child));
    }
    for (const auto& [name, record] : entry->valueRecords())
        values.insert_or_assign(name, MetaDataPropertyValue{toTreeValue(record.value), record.flags});
}

void MetaDataPropertyTree::applyTo(ymf::YmfDocEntry& entry) const
{
    for (const auto& [name, group] : groups) {
        ymf::YmfDocEntry* child = entry.addEntry(name, metaDataTypeKey, true, nullptr);
        // A null result falls back on the entry already there under this name. If the child found
        // is not a YmfDocEntry, the group and everything below it is skipped.
        if (child == nullptr)
            child = dynamic_cast<ymf::YmfDocEntry*>(entry.findChild(name));
        if (child != nullptr)
            group.applyTo(*child);
    }
    for (const auto& [name, value] : values)
        entry.setValue(name, toDocValue(value.value), value.flags, false);
}

bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const
{
    return vk::toUtf16(a) < vk::toUtf16(b);
}

void MetaDataPropertyTree::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, groups);
    vk::serialization::write(archiver, values);
}

void MetaDataPropertyTree::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    // Reading the groups comes back to this method for each subtree, so the guards alive on the
    // stack equal the current nesting depth.
    const DepthGuard guard;
    vk::serialization::read(unarchiver, groups);
    if (version >= 2) {
        vk::serialization::read(unarchiver, values);
        return;
    }
    // Older trees name their values in UTF-8.
    std::map<std::string, MetaDataPropertyValue> narrowValues;
    vk::serialization::read(unarchiver, narrowValues);
    // Cleared only after the old names were read, so a failed read leaves the values alone. The
    // narrow map is ordered by bytes; inserting one by one sorts the names anew by UTF-16 units.
    values.clear();
    for (auto& [name, value] : narrowValues)
        values.emplace(vk::fromUtf8(name), std::move(value));
}

void ArchivedMetaDataDefinitionSet::archive(vk::serialization::Archiver& archiver) const
{
    archiver.writeString(xmlText);
}

void ArchivedMetaDataDefinitionSet::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    xmlText = unarchiver.readString();
}

} // namespace Libraries::Devices::Postprocessing
