// Copy, move, rename and the numbering of enumeration children.

#include "ymf/core/YmfBaseNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/Locations.h"
#include "ymf/core/detail/NodeTyping.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace ymf {

namespace {

using Severity = base::logging::ESeverity;

void warn(const std::string& message)
{
    BOOST_LOG_SEV(logger(), Severity::warning) << message;
}

void error(const std::string& message)
{
    BOOST_LOG_SEV(logger(), Severity::error) << message;
}

// The name a copied or moved child gets under `target`; nothing (after the
// warning) when an enumeration target refuses the name.
std::optional<std::string> nameInTarget(YmfBaseNode* target, const std::string& sourceName,
                                        const std::string& targetName, bool anyIndex)
{
    // Separators are replaced first, so a requested name cannot address a deeper level. In an
    // enumeration with three children an empty name gives "3", the next free index; "0" to "3" are
    // accepted, while "4" or "x" is refused. The anyIndex flag lifts the upper limit, which
    // renumbering needs for its temporary names.
    const std::string name = replaceSeparators(targetName);
    if (!target->isEnumeration())
        return name.empty() ? sourceName : name;
    const std::uint64_t count = target->numChildren();
    if (name.empty())
        return indexToString(count);
    if (isIndexName(name)) {
        if (anyIndex)
            return name;
        try {
            if (parseIndex(name) <= count)
                return name;
        } catch (const std::out_of_range&) {
        }
    }
    warn("Nothing copied: Invalid target name for copying into enumeration. Do not specify any target name for "
         "automatic generation.");
    return std::nullopt;
}

// The numeric value of a child name for renumbering; 0 for a name that is
// not a decimal number.
std::uint64_t numericValue(const std::string& name)
{
    // The whole name has to be a number that fits: "12" gives 12, while "12a", an empty name and
    // an overflowing one give 0. Such names therefore sort to the front in renumberChildren.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc{} || end != name.data() + name.size())
        return 0;
    return value;
}

// std::stoi with the messages the reordering reports.
int childIndexValue(const std::string& name)
{
    // The exceptions are thrown again with fixed texts, because the wording of what() differs
    // between standard libraries.
    try {
        return std::stoi(name);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

} // namespace

// Copies the group inside the HDF5 file first and then builds the matching nodes in memory by
// reading the new group. Unlike moveChild it does not demand that both nodes share a file. Null
// means that nothing usable was created, which includes an existing target name without overwrite.
YmfBaseNode* YmfBaseNode::copyChild(const std::string& childName, YmfBaseNode* target, const std::string& targetName,
                                    bool overwrite)
{
    if (!target)
        return nullptr;
    if (target->isReadOnly()) {
        warn("Target file is read-only. Nothing copied.");
        return nullptr;
    }
    YmfBaseNode* child = getChild(childName);
    if (!child) {
        warn("No child with name '" + childName + "' found! Nothing copied.");
        return nullptr;
    }
    const std::optional<std::string> newName = nameInTarget(target, childName, targetName, false);
    if (!newName)
        return nullptr;
    if (target->hasChild(*newName)) {
        if (!overwrite)
            return nullptr;
        // Overwriting a child with itself must end here: the removal below would delete the source
        // before it is copied.
        if (target == this && *newName == childName)
            return child;
        target->removeChild(*newName);
    }
    if (!target->file)
        return nullptr;
    detail::ErrorStackSilencer silence;
    if (H5Ocopy(groupId, childName.c_str(), target->groupId, newName->c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0) {
        error("Copying failed!");
        return nullptr;
    }
    detail::Group group(H5Gopen2(target->groupId, newName->c_str(), H5P_DEFAULT));
    if (!group) {
        error("Copying failed!");
        return nullptr;
    }
    // The unique_ptr owns the new node until the target's child list has accepted it, so a refused
    // insertion destroys it. After that the reference added below stands for the tree's hold on
    // the node.
    std::unique_ptr<YmfBaseNode> copy(detail::createNodeForType(child->getTypeName()));
    copy->init(target->file, *newName);
    if (!target->childNodes.insert(copy.get()).second)
        return nullptr;
    YmfBaseNode* node = copy.release();
    node->addRef();
    node->parent = target;
    VisitedGroups visited;
    // Loads everything below the copied group, starting from the group that was just opened, with
    // a fresh record of visited groups.
    target->file->readTree(group.release(), node, visited, 0);
    return node;
}

YmfBaseNode* copyNode(YmfBaseNode* node, YmfBaseNode* target, const std::string& targetName, bool overwrite)
{
    if (!node || !target)
        return nullptr;
    // A node copied onto its own place is returned as it is, whatever the overwrite flag says. An
    // empty target name does not count as the same name and is left to copyChild.
    if (target == node->getParent() && targetName == node->getName())
        return node;
    YmfBaseNode* parent = node->getParent();
    return parent ? parent->copyChild(node->getName(), target, targetName, overwrite) : nullptr;
}

// Relinks the child within one file and moves the loaded node along with it, so pointers to the
// node and its subtree stay valid. It does not close the gap left in a source enumeration. That is
// up to the callers, and it lets renumberChildren use this method without calling itself.
YmfBaseNode* YmfBaseNode::moveChild(const std::string& childName, YmfBaseNode* target, const std::string& targetName,
                                    bool overwrite, bool anyIndex)
{
    if (!target)
        return nullptr;
    if (target->isReadOnly()) {
        warn("Target file is read-only. Nothing moved.");
        return nullptr;
    }
    YmfBaseNode* child = getChild(childName);
    if (!child) {
        warn("No child with name '" + childName + "' found! Nothing moved.");
        return nullptr;
    }
    // The link name: a group reached through a second link carries the
    // name of its first one.
    const std::string sourceName = childName;
    const std::optional<std::string> newName = nameInTarget(target, sourceName, targetName, anyIndex);
    if (!newName)
        return nullptr;
    // A node moved below itself would leave the file's tree.
    if (target->file != file || isAncestorOf(child, target)) {
        error("Moving failed!");
        return nullptr;
    }
    if (target->hasChild(*newName)) {
        if (!overwrite)
            return nullptr;
        // Nothing to move; without this return the removal below would delete the very child that
        // was asked for.
        if (target == this && *newName == sourceName)
            return child;
        target->removeChild(*newName);
    }
    {
        // H5Lmove changes only the link, not the object behind it. Memory is updated after it has
        // succeeded, so a failed move leaves the node tree as it was. The block limits the
        // silencer to this one call.
        detail::ErrorStackSilencer silence;
        if (H5Lmove(groupId, sourceName.c_str(), target->groupId, newName->c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0) {
            error("Moving failed!");
            return nullptr;
        }
    }
    // The node keeps its reference, its open group and its loaded subtree.
    YmfBaseNode* node = childNodes.take(sourceName);
    if (!node)
        node = child;
    node->name = *newName;
    node->parent = target;
    if (!target->childNodes.insert(node).second)
        node->release();
    return node;
}

YmfBaseNode* moveNode(YmfBaseNode* node, YmfBaseNode* target, const std::string& targetName, bool overwrite)
{
    if (!node || !target)
        return nullptr;
    YmfBaseNode* parent = node->getParent();
    if (target == parent && targetName == node->getName())
        return node;
    if (!parent)
        return nullptr;
    YmfBaseNode* moved = parent->moveChild(node->getName(), target, targetName, overwrite, false);
    // Closes the gap in the source. Within one enumeration this can also change the name of the
    // moved node: of 0, 1, 2, moving "0" with an empty name gives 1, 2, 3 and then 0, 1, 2, with
    // the moved node last.
    if (moved && parent->isEnumeration())
        parent->renumberChildren();
    return moved;
}

// Moves a node to the same place below another root and builds the groups leading there as needed.
// With a location "a/b/c", the groups "a" and "b" are walked on both sides and "c" is moved.
// Source groups that end up empty are removed afterwards.
YmfBaseNode* moveNodeAtPath(YmfBaseNode* sourceRoot, const std::string& location, YmfBaseNode* targetRoot,
                            const std::string& targetName, bool overwrite)
{
    if (!sourceRoot || !targetRoot || sourceRoot->isReadOnly() || targetRoot->isReadOnly())
        return nullptr;
    std::vector<std::string> components;
    splitPath(location, components);
    if (components.empty())
        return nullptr;
    YmfBaseNode* located = detail::resolveLocationFrom(sourceRoot, location);
    if (!located || located == sourceRoot || !isAncestorOf(sourceRoot, located))
        return nullptr;

    YmfBaseNode* source = sourceRoot;
    YmfBaseNode* destination = targetRoot;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        source = source->getChild(components[i]);
        if (!source)
            return nullptr;
        YmfBaseNode* next = destination->getChild(components[i]);
        // A missing group is created with the type of its counterpart in the source. One that
        // exists must already have that type, otherwise the move is given up.
        if (!next)
            next = destination->createChild(components[i], source->getTypeName(), false);
        if (!next || next->getTypeName() != source->getTypeName())
            return nullptr;
        destination = next;
    }
    YmfBaseNode* node = source->getChild(components.back());
    if (!node)
        return nullptr;
    YmfBaseNode* moved = node;
    if (destination != source || node->getName() != targetName) {
        moved = source->moveChild(components.back(), destination, targetName, overwrite, false);
        if (!moved)
            return nullptr;
        if (source->isEnumeration())
            source->renumberChildren();
    }
    // Groups that the move left without content go, up to the source root.
    for (YmfBaseNode* empty = source; empty != nullptr && empty != sourceRoot;) {
        if (empty->numChildren() != 0 || empty->numDatasets() != 0)
            break;
        YmfBaseNode* parent = empty->getParent();
        if (!parent)
            break;
        // Taken as a copy, because the removal may delete the node that owns the name.
        const std::string name = empty->getName();
        parent->removeChild(name);
        if (parent->isEnumeration())
            parent->renumberChildren();
        empty = parent;
    }
    return moved;
}

// In an enumeration the new name is a position, not a lasting name: of 0, 1, 2, renaming "0" to
// "3" succeeds, and the renumbering then makes it "2". In another collection a stored default item
// name follows the renamed child.
bool YmfBaseNode::rename(const std::string& newName, bool overwrite)
{
    if (newName == name)
        return true;
    YmfBaseNode* parentNode = parent;
    if (!parentNode)
        return false;
    const std::string oldName = name;
    YmfBaseNode* moved = parentNode->moveChild(oldName, parentNode, newName, overwrite, false);
    if (!moved)
        return false;
    if (parentNode->isEnumeration()) {
        parentNode->renumberChildren();
    } else if (parentNode->isCollection() && parentNode->readStringOr("DefaultItemName", {}) == oldName) {
        // Uses the name the node really got, since moveChild replaces separators in the requested
        // one.
        parentNode->writeNarrowString("DefaultItemName", moved->name);
    }
    return true;
}

// Puts an empty place holder of the new type under the same name, with overwriting on. Callers
// have to go on with the returned node. A node without a parent cannot be replaced and gives null.
YmfBaseNode* YmfBaseNode::recreateAs(const std::string& typeName)
{
    YmfBaseNode* parentNode = parent;
    if (!parentNode)
        return nullptr;
    // This node may be deleted by the overwrite; only copies are used after it.
    const std::string ownName = name;
    return parentNode->createChild(ownName, typeName, true);
}

// Lets a collection be renumbered like an enumeration when its names allow it. An empty collection
// qualifies.
bool YmfBaseNode::hasOnlyIndexNamedChildren() const
{
    if (!isCollection())
        return false;
    for (const std::string& childName : childNames()) {
        if (!isIndexName(childName))
            return false;
    }
    return true;
}

// Gives the children the names 0 to n-1 in the order of their present numbers. Children 1, 3, 4
// become 0, 1, 2. On a read-only node it still returns true if the names are already right, since
// then nothing is moved.
bool YmfBaseNode::renumberChildren()
{
    if (!isEnumeration() && !hasOnlyIndexNamedChildren())
        return false;
    // Works on a copy of the names, as the moves below change the child list. The stable sort
    // keeps names of equal value in the order they had.
    std::vector<std::string> names = childNames();
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return numericValue(a) < numericValue(b);
    });

    // Moving in ascending order never lands on a child still waiting for
    // its turn when the names are distinct index names. Other names (two
    // names of one value, names that are no number) would overwrite such a
    // child, so then every child first steps aside to a free index name.
    bool direct = true;
    {
        // Plays the moves through on the names alone. For "x", "0" in this order, "x" would have
        // to become "0" while "0" is still taken, so the direct way is ruled out.
        std::set<std::string> taken(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size() && direct; ++i) {
            const std::string target = indexToString(i);
            if (names[i] == target)
                continue;
            if (taken.count(target) != 0)
                direct = false;
            taken.erase(names[i]);
            taken.insert(target);
        }
    }
    if (!direct) {
        // The spare names start above both the child count and the largest number in use, so they
        // meet neither a waiting child nor a final name. In the example "x" and "0" become 2 and 3
        // first, and then 0 and 1.
        std::uint64_t spare = names.size();
        for (const std::string& each : names)
            spare = std::max(spare, numericValue(each) + 1);
        for (std::string& each : names) {
            const std::string aside = indexToString(spare++);
            if (!moveChild(each, this, aside, false, true))
                return false;
            each = aside;
        }
    }
    // The list now holds the current names, whether or not the children stepped aside. Overwriting
    // is off, so an unexpected collision ends in false and does not delete a child.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string target = indexToString(i);
        if (names[i] == target)
            continue;
        if (!moveChild(names[i], this, target, false, true))
            return false;
    }
    return true;
}

// The entry at position k is the old index of the child that becomes k; children not listed are
// removed. For children 0 to 3 and the order 0, 3, 1, child 0 stays, 3 and 1 step aside to 4 and
// 5, 2 is removed, and the two return as 1 and 2.
bool YmfBaseNode::reorderEnumeration(const std::vector<std::uint64_t>& order)
{
    if (!isEnumeration() && !hasOnlyIndexNamedChildren())
        return false;
    // An index listed twice would shrink the set, and such an order is rejected before anything
    // changes.
    const std::set<std::uint64_t> listed(order.begin(), order.end());
    if (listed.size() != order.size())
        return false;
    if (isEnumeration()) {
        for (const std::uint64_t index : order) {
            if (!hasChild(indexToString(index)))
                return false;
        }
    }
    // Leading entries that already sit in place are left out of all later steps.
    std::size_t first = 0;
    while (first < order.size() && order[first] == first)
        ++first;

    std::int64_t largest = -1;
    bool someoneUnlisted = false;
    for (const std::string& childName : childNames()) {
        // A name that is not a number throws from here. This happens before the first move, so the
        // children are then still unchanged.
        const int value = childIndexValue(childName);
        largest = std::max<std::int64_t>(largest, value);
        if (value < 0 || listed.count(static_cast<std::uint64_t>(value)) == 0)
            someoneUnlisted = true;
    }
    // Comes before the read-only test, so an order that changes nothing succeeds on a read-only
    // file as well.
    if (first == order.size() && !someoneUnlisted)
        return true;
    if (isReadOnly())
        return false;

    bool failed = false;
    std::vector<std::pair<std::string, std::string>> renames; // temporary name, final name
    if (first < order.size()) {
        // Temporary names begin behind the largest index present, so stepping aside cannot hit a
        // child that still waits for its turn.
        std::int64_t spare = largest + 1;
        for (std::size_t k = first; k < order.size(); ++k) {
            const std::string oldName = indexToString(order[k]);
            if (!hasChild(oldName))
                continue;
            const std::string aside = std::to_string(spare);
            if (moveChild(oldName, this, aside, false, true)) {
                renames.emplace_back(aside, indexToString(k));
                ++spare;
            } else {
                failed = true;
            }
        }
        if (failed) {
            // Children that already stepped aside leave gaps; renumbering closes them before the
            // failure is reported. The original order is not restored.
            renumberChildren();
            return false;
        }
    }
    // The listed children from this position on have stepped aside, so what is still found under
    // these indexes was not listed and goes.
    for (std::int64_t value = static_cast<std::int64_t>(first); value <= largest; ++value) {
        const std::string leftOver = std::to_string(value);
        if (hasChild(leftOver) && !removeChild(leftOver))
            failed = true;
    }
    std::sort(renames.begin(), renames.end());
    for (const auto& [aside, finalName] : renames) {
        if (!moveChild(aside, this, finalName, true, true))
            failed = true;
    }
    if (failed) {
        renumberChildren();
        return false;
    }
    return true;
}

// Removes the node through its parent and closes the gap in an enumeration: after removing "1"
// from 0, 1, 2 the old "2" is called "1". Index names held by callers are outdated afterwards.
bool YmfBaseNode::removeFromParent(YmfBaseNode* node)
{
    if (!node || !node->parent)
        return false;
    YmfBaseNode* parentNode = node->parent;
    // Copied first, because the node and its name may be gone once removeChild returns.
    const std::string childName = node->name;
    const bool removed = parentNode->removeChild(childName);
    if (removed && parentNode->isEnumeration())
        parentNode->renumberChildren();
    return removed;
}

} // namespace ymf
