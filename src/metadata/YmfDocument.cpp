/*
 * Manages the lifetime of a metadata document and the operations on its entry tree: lookup, paths,
 * cloning and comparison. The document holds one counted reference to its root and releases it
 * together with the shared entries. Cloning creates a document with an empty root and fills it
 * through copyDocNodeContent, which descends recursively as docNodesEqual does.
 */
#include "metadata/YmfDocument.h"

#include <algorithm>

namespace ymf {

YmfDocument::YmfDocument(const std::string& rootName, const std::string& rootTypeKey)
    : root(new YmfDocEntry(this, rootName, rootTypeKey))
{
    root->addRef();
}

YmfDocument::~YmfDocument()
{
    releaseEntries();
}

void YmfDocument::releaseEntries() noexcept
{
    try {
        releaseRoot();
        for (auto& [key, entry] : sharedEntries) {
            entry->release();
        }
        sharedEntries.clear();
    } catch (...) {
        // Counts are only broken by misuse; releasing must not throw.
    }
}

void YmfDocument::releaseRoot()
{
    if (root != nullptr) {
        // The member is cleared before the release, so a second call finds nothing to release.
        YmfDocEntry* old = root;
        root = nullptr;
        old->release();
    }
}

YmfDocEntry* YmfDocument::findEntryById(const std::wstring& searchId) const
{
    return root == nullptr ? nullptr : dynamic_cast<YmfDocEntry*>(root->findById(searchId));
}

std::string YmfDocument::entryPath(const YmfDocBaseNode* node) const
{
    std::vector<const std::string*> names;
    // Collects names from the node upwards and stops before the root; b below a yields b, a, which
    // the reverse loop joins to "/a/b". A node outside the root's tree is followed up to the null
    // parent instead.
    for (; node != nullptr && node != root; node = node->parent) {
        names.push_back(&node->name);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += '/';
        path += **it;
    }
    return path;
}

std::unique_ptr<YmfDocument> YmfDocument::clone() const
{
    // The empty name and type key of the new root stay, since copyDocNodeContent copies values and
    // children only.
    auto copy = std::make_unique<YmfDocument>(std::string(), std::string());
    copy->modified = modified;
    copy->filePath = filePath;
    copy->nodePath = nodePath;
    if (root != nullptr) {
        copyDocNodeContent(copy->root, root);
    }
    return copy;
}

namespace {

std::vector<std::wstring> sortedValueNames(const YmfDocBaseNode* node)
{
    // The map is ordered by name already.
    return node->valueNames(false);
}

std::vector<std::string> sortedChildNames(const YmfDocBaseNode* node)
{
    return node->childNames(false);
}

} // namespace

bool docNodesEqual(const YmfDocBaseNode* a, const YmfDocBaseNode* b, bool recursive)
{
    if (a == nullptr || b == nullptr) {
        // Two null nodes count as equal.
        return a == b;
    }
    if (a->typeKey != b->typeKey || a->name != b->name || a->comment != b->comment || a->id != b->id) {
        return false;
    }
    if (sortedValueNames(a) != sortedValueNames(b)) {
        return false;
    }
    const auto& recordsB = b->valueRecords();
    for (const auto& [valueName, recordA] : a->valueRecords()) {
        // at() cannot fail here, because both nodes were found to have the same value names.
        const YmfDocValueRecord& recordB = recordsB.at(valueName);
        if (recordA.flags != recordB.flags || !docValuesEqual(recordA.value, recordB.value)) {
            return false;
        }
    }
    if (!recursive) {
        return true;
    }
    const std::vector<std::string> names = sortedChildNames(a);
    if (names != sortedChildNames(b)) {
        return false;
    }
    return std::all_of(names.begin(), names.end(), [a, b](const std::string& childName) {
        return docNodesEqual(a->findChild(childName), b->findChild(childName), true);
    });
}

void copyDocNodeContent(YmfDocEntry* destination, const YmfDocBaseNode* source)
{
    for (const auto& [valueName, record] : source->valueRecords()) {
        destination->setValue(valueName, record.value, record.flags, false);
    }
    for (const std::string& childName : source->childNames(true)) {
        const YmfDocBaseNode* sourceChild = source->findChild(childName);
        // The cast gives null both for a missing child and for one that is not an entry; only the
        // missing one is created below.
        auto* target = dynamic_cast<YmfDocEntry*>(destination->findChild(childName));
        if (target == nullptr) {
            if (destination->hasChild(childName)) {
                // A plain node where an entry is expected cannot receive entries.
                continue;
            }
            target = destination->addEntry(childName, sourceChild->typeKey, true, nullptr);
        }
        copyDocNodeContent(target, sourceChild);
    }
}

} // namespace ymf
