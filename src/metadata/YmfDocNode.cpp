/*
 * Keeps the node tree of a metadata document and the named values on each node. A node holds one
 * counted reference to each child in a container indexed both by name and by insertion order, so
 * lookup, listing and insertion before a sibling work on the same set. Paths and ids are resolved
 * by walking these containers. Setting a value ends in the virtual markValueModified, which for an
 * entry also sets its document's modified flag. A new node has a count of 0 until it is inserted
 * or addRef is called.
 */
#include "metadata/YmfDocNode.h"

#include "metadata/YmfDocValueConversion.h"
#include "metadata/YmfDocument.h"
#include "vk/base/Utf8.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <utility>

namespace ymf {

// Key extractor of the name index. It hands out a reference, so lookups compare the stored strings
// without copying them.
const std::string& detail::docNodeName(YmfDocBaseNode* const& node)
{
    return node->name;
}

YmfDocBaseNode::YmfDocBaseNode(std::string nodeName, std::string nodeTypeKey)
    : name(std::move(nodeName))
    , typeKey(std::move(nodeTypeKey))
    , children(boost::make_shared<DocChildrenContainer>())
{
}

YmfDocBaseNode::~YmfDocBaseNode()
{
    for (YmfDocBaseNode* child : children->get<1>()) {
        try {
            child->release();
        } catch (...) {
            // A broken count of a child must not escape a destructor.
        }
    }
}

void YmfDocBaseNode::release()
{
    if (referenceCount <= 0) {
        throw std::runtime_error("Bad ref count!");
    }
    // Deleting runs the virtual destructor, which releases the children in turn, so a subtree goes
    // together unless someone else holds part of it. The caller must not touch the node after its
    // last release.
    if (--referenceCount == 0) {
        delete this;
    }
}

YmfDocBaseNode* YmfDocBaseNode::addChild(YmfDocBaseNode* child)
{
    return insertChildBefore(nullptr, child);
}

YmfDocBaseNode* YmfDocBaseNode::insertChildBefore(const YmfDocBaseNode* position, YmfDocBaseNode* child)
{
    // Rejected before anything changes: the container would refuse a duplicate name on insert, and
    // the parent pointer and count would then be set for a child that is not held.
    if (child == nullptr || children->get<0>().count(child->name) != 0) {
        return nullptr;
    }
    auto& sequence = children->get<1>();
    auto where = sequence.end();
    if (position != nullptr) {
        // Only the name of the position node is used, so it need not be a child of this node. An
        // unknown name leaves the insertion point at the end.
        const auto found = children->get<0>().find(position->name);
        if (found != children->get<0>().end()) {
            where = children->project<1>(found);
        }
    }
    sequence.insert(where, child);
    // The back pointer takes no reference, so parent and child do not keep each other alive.
    child->parent = this;
    child->addRef();
    return child;
}

YmfDocBaseNode* YmfDocBaseNode::findChild(const std::string& childName) const
{
    const auto found = children->get<0>().find(childName);
    return found == children->get<0>().end() ? nullptr : *found;
}

bool YmfDocBaseNode::hasChild(const std::string& childName) const
{
    return findChild(childName) != nullptr;
}

std::uint32_t YmfDocBaseNode::childCount() const
{
    return static_cast<std::uint32_t>(children->size());
}

YmfDocBaseNode* YmfDocBaseNode::getChildAt(std::int32_t index, bool insertionOrder) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= children->size()) {
        return nullptr;
    }
    if (insertionOrder) {
        // Neither index has random access, so a call steps from the first child, and a loop over
        // all indexes takes quadratic time.
        return *std::next(children->get<1>().begin(), index);
    }
    return *std::next(children->get<0>().begin(), index);
}

std::vector<std::string> YmfDocBaseNode::childNames(bool insertionOrder) const
{
    std::vector<std::string> names;
    names.reserve(children->size());
    if (insertionOrder) {
        for (const YmfDocBaseNode* child : children->get<1>()) {
            names.push_back(child->name);
        }
    } else {
        for (const YmfDocBaseNode* child : children->get<0>()) {
            names.push_back(child->name);
        }
    }
    return names;
}

YmfDocEntry* YmfDocBaseNode::findEntry(const std::string& path)
{
    return dynamic_cast<YmfDocEntry*>(findByPath(path));
}

YmfDocBaseNode* YmfDocBaseNode::findByPath(const std::string& path)
{
    // Iterative, so a path of many components cannot exhaust the stack.
    YmfDocBaseNode* node = this;
    std::size_t pos = 0;
    if (path.empty()) {
        return node;
    }
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    while (true) {
        // Leading and repeated separators are skipped: "/a" starts at this node just as "a" does,
        // and "a//b" finds the same node as "a/b".
        while (pos < path.size() && isSeparator(path[pos])) {
            ++pos;
        }
        if (pos == path.size()) {
            return nullptr;
        }
        std::size_t end = pos;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        const std::string component = path.substr(pos, end - pos);
        // Tested before the dot names, so the last component is looked up literally: "a/.." asks a
        // for a child named "..".
        if (end == path.size()) {
            return node->findChild(component);
        }
        if (component == "..") {
            node = node->parent;
        } else if (component != ".") {
            node = node->findChild(component);
        }
        if (node == nullptr) {
            return nullptr;
        }
        pos = end + 1;
        // A trailing separator can end the walk here. For "a/", end is 1 and pos becomes 2, the
        // size of the path, so a itself is returned.
        if (pos == path.size()) {
            return node;
        }
    }
}

YmfDocBaseNode* YmfDocBaseNode::findById(const std::wstring& searchId)
{
    // Pre-order with an explicit stack: deep trees from files stay off the
    // call stack.
    std::vector<YmfDocBaseNode*> pending{this};
    while (!pending.empty()) {
        YmfDocBaseNode* node = pending.back();
        pending.pop_back();
        if (node->id == searchId) {
            return node;
        }
        const auto& sequence = node->children->get<1>();
        // Pushed in reverse so that the first child is popped first. With children a and c, c is
        // pushed before a, and the whole subtree of a is searched before c.
        for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    return nullptr;
}

bool YmfDocBaseNode::setValue(const std::wstring& valueName, const YmfDocValue& value, std::int32_t newFlags,
                              bool convert)
{
    auto found = values.find(valueName);
    if (convert && found != values.end()) {
        const std::wstring context = vk::fromUtf8Replacing(name) + L"." + valueName;
        // Converts into the stored record. If this throws, the placeholder and modified marks stay
        // as they were. The new flags are not looked at on this path.
        convertDocValue(found->second.value, value, context);
        found->second.placeholder = false;
    } else {
        if (found == values.end()) {
            found = values.emplace(valueName, YmfDocValueRecord{}).first;
        }
        found->second.value = value;
        found->second.placeholder = false;
        // The mask keeps the low two bits: 7 is stored as 3, and 4 clears both.
        if (newFlags > 0) {
            found->second.flags = newFlags & 3;
        }
    }
    // A virtual call, so that an entry marks its document too. The record exists by now, so the
    // name is found.
    markValueModified(valueName);
    return true;
}

YmfDocValue YmfDocBaseNode::getValue(const std::wstring& valueName) const
{
    const auto found = values.find(valueName);
    return found == values.end() ? YmfDocValue() : found->second.value;
}

std::int32_t YmfDocBaseNode::getValueFlags(const std::wstring& valueName) const
{
    const auto found = values.find(valueName);
    return found == values.end() ? 0 : found->second.flags;
}

bool YmfDocBaseNode::hasValue(const std::wstring& valueName) const
{
    return values.count(valueName) != 0;
}

std::vector<std::wstring> YmfDocBaseNode::valueNames(bool onlyFlagged) const
{
    std::vector<std::wstring> names;
    for (const auto& [valueName, record] : values) {
        if (!onlyFlagged || (record.flags & 1) != 0) {
            names.push_back(valueName);
        }
    }
    return names;
}

std::size_t YmfDocBaseNode::removeValue(const std::wstring& valueName)
{
    return values.erase(valueName);
}

bool YmfDocBaseNode::markValueModified(const std::wstring& valueName)
{
    return markRecordModified(valueName);
}

bool YmfDocBaseNode::markRecordModified(const std::wstring& valueName)
{
    const auto found = values.find(valueName);
    if (found == values.end()) {
        return false;
    }
    found->second.modified = true;
    return true;
}

YmfDocEntry::YmfDocEntry(YmfDocument* owner, std::string entryName, std::string entryTypeKey)
    : YmfDocBaseNode(std::move(entryName), std::move(entryTypeKey))
    , document(owner)
{
}

bool YmfDocEntry::markValueModified(const std::wstring& valueName)
{
    // A missing name returns early, so the document is not marked when no record was.
    if (!markRecordModified(valueName)) {
        return false;
    }
    if (document != nullptr) {
        document->modified = true;
    }
    return true;
}

YmfDocEntry* YmfDocEntry::addEntry(const std::string& entryName, const std::string& entryTypeKey,
                                   bool markDocumentModified, const YmfDocBaseNode* position)
{
    // Checked before the allocation, because a new entry has no owner until it is inserted and a
    // refused name must not mark the document modified.
    if (hasChild(entryName)) {
        return nullptr;
    }
    auto* entry = new YmfDocEntry(document, entryName, entryTypeKey);
    if (markDocumentModified && document != nullptr) {
        document->modified = true;
    }
    // Either insertion raises the new entry's count from 0 to 1. That reference belongs to this
    // node, so the returned pointer is only borrowed.
    if (position != nullptr) {
        insertChildBefore(position, entry);
    } else {
        addChild(entry);
    }
    return entry;
}

std::string YmfDocEntry::getPath() const
{
    return document == nullptr ? std::string() : document->entryPath(this);
}

} // namespace ymf
