/*
 * Keeps an ordered vector of entries and a separate vector of selected ones, and wraps each change
 * of rows in a signal before and a signal after. Adding and replacing share sortedInsertionIndex
 * for the place of an entry, while duplicate checks, removal and replacement find entries through
 * sameMaterial. Rows are counted by visibleCount, which leaves out a trailing entry when there is
 * one. Removing an entry does not touch the selection; replacing one also swaps it there.
 */
#include "materials/lists/MaterialList.h"

#include "materials/MaterialDescriptor.h"

#include <cwctype>

namespace Libraries::Materials::MaterialLists {
namespace {

using Descriptor::MaterialDescriptorPtr;

// Types without a case share rank 5, so entries of two such types are ordered by name alone.
int typeRank(std::int32_t type)
{
    switch (type) {
    case Descriptor::FileSystemFolder:
        return 1;
    case Descriptor::MaterialCatalog:
        return 2;
    case Descriptor::MultiLayered:
        return 3;
    case Descriptor::LayeredCombined:
        return 4;
    default:
        return 5;
    }
}

// Compares character by character in lower case; if one name is the start of the other, the
// shorter comes first. "A" and "a" are equal, neither being less.
bool nameLessIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto left = std::towlower(static_cast<wint_t>(a[i]));
        const auto right = std::towlower(static_cast<wint_t>(b[i]));
        if (left != right)
            return left < right;
    }
    return a.size() < b.size();
}

// Two null descriptors count as the same; a null and a non-null one do not.
bool sameMaterial(const MaterialDescriptorPtr& listed, const MaterialDescriptorPtr& given)
{
    return listed == given || (given && listed && given->isEqual(listed.get()));
}

} // namespace

MaterialList::MaterialList()
    : entries(std::make_unique<std::vector<MaterialListEntryPtr>>()),
      selection(std::make_unique<std::vector<MaterialListEntryPtr>>())
{
    qRegisterMetaType<MaterialListEntryPtr>();
    qRegisterMetaType<std::vector<int>>();
    // Chained signal to signal, so code that adds, removes or resets need not report the count
    // itself. Moves and updates are left out, as they keep the count.
    connect(this, &MaterialList::materialListChanged, this, &MaterialList::materialCountChanged);
    connect(this, &MaterialList::materialsAdded, this, &MaterialList::materialCountChanged);
    connect(this, &MaterialList::materialsRemoved, this, &MaterialList::materialCountChanged);
}

MaterialList::~MaterialList()
{
    entries.reset();
    selection.reset();
}

int MaterialList::visibleCount() const
{
    const int size = static_cast<int>(entries->size());
    return hasTrailingEntry ? size - 1 : size;
}

// Entries without a descriptor go last, and two of them are equal, which keeps the order strict.
bool MaterialList::entryLessThan(const MaterialListEntryPtr& a, const MaterialListEntryPtr& b)
{
    if (!a->descriptor)
        return false;
    if (!b->descriptor)
        return true;
    if (a->descriptor->descriptorType != b->descriptor->descriptorType) {
        const int left = typeRank(a->descriptor->descriptorType);
        const int right = typeRank(b->descriptor->descriptorType);
        if (left != right)
            return left < right;
    }
    return nameLessIgnoringCase(a->descriptor->name, b->descriptor->name);
}

// Searches from the end, so an entry equal to listed ones goes after them: "a" added to A, b, c
// passes c and b, stops at A and gets index 1. The result is only a sorted place if the visible
// entries are already sorted.
int MaterialList::sortedInsertionIndex(const MaterialListEntryPtr& entry) const
{
    for (int i = visibleCount() - 1; i >= 0; --i)
        if (!entryLessThan(entry, (*entries)[static_cast<std::size_t>(i)]))
            return i + 1;
    return 0;
}

int MaterialList::indexOf(const MaterialListEntryPtr& entry) const
{
    for (int i = 0; i < visibleCount(); ++i) {
        const MaterialListEntryPtr& listed = (*entries)[static_cast<std::size_t>(i)];
        if (listed == entry || sameMaterial(listed->descriptor, entry->descriptor))
            return i;
    }
    return -1;
}

// Searches the whole vector, including a trailing entry, so a caller that needs a visible row must
// compare the result with visibleCount.
int MaterialList::indexOfDescriptor(const MaterialDescriptorPtr& descriptor,
                                    const std::vector<MaterialListEntryPtr>& entries)
{
    if (!descriptor)
        return -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (sameMaterial(entries[i]->descriptor, descriptor))
            return static_cast<int>(i);
    return -1;
}

void MaterialList::addMaterial(const MaterialDescriptorPtr& descriptor, bool keepSorted, bool skipDuplicates)
{
    auto entry = std::make_shared<MaterialListEntry>(descriptor);
    const int index = keepSorted ? sortedInsertionIndex(entry) : visibleCount();
    // Returns before the first signal, so a skipped duplicate leaves views undisturbed.
    if (skipDuplicates && indexOf(entry) != -1)
        return;
    emit materialsAboutToBeAdded(index, index);
    // An index of at most visibleCount keeps a trailing entry last.
    entries->insert(entries->begin() + index, std::move(entry));
    emit materialsAdded();
}

void MaterialList::addMaterials(const Descriptor::MaterialDescriptorListPtr& descriptors, bool keepSorted,
                                bool skipDuplicates)
{
    // Added one at a time, so each descriptor is checked and placed against those before it, and
    // each sends its own signals.
    for (const MaterialDescriptorPtr& descriptor : *descriptors)
        addMaterial(descriptor, keepSorted, skipDuplicates);
}

void MaterialList::clear()
{
    if (visibleCount() != 0) {
        emit materialListAboutToBeChanged();
        entries->clear();
        emit materialListChanged();
    }
    // Handled apart from the entries, since the selection may hold entries that are no longer
    // listed.
    if (!selection->empty()) {
        selection->clear();
        emit selectedMaterialsChanged();
    }
}

void MaterialList::removeAt(int index)
{
    emit materialsAboutToBeRemoved(index, index);
    entries->erase(entries->begin() + index);
    emit materialsRemoved();
}

void MaterialList::removeMaterials(const Descriptor::MaterialDescriptorListPtr& descriptors)
{
    for (const MaterialDescriptorPtr& descriptor : *descriptors)
        for (int i = 0; i < visibleCount(); ++i)
            if (sameMaterial((*entries)[static_cast<std::size_t>(i)]->descriptor, descriptor)) {
                removeAt(i);
                // Stops after one match. A descriptor given twice can therefore remove two equal
                // entries.
                break;
            }
}

void MaterialList::replaceMaterials(const Descriptor::MaterialDescriptorListPtr& previous,
                                    const Descriptor::MaterialDescriptorListPtr& replacements, bool keepSorted)
{
    if (!previous || !replacements || previous->size() != replacements->size() || previous->empty())
        return;
    bool orderChanged = false;
    bool selectionChanged = false;
    for (std::size_t k = 0; k < previous->size(); ++k) {
        // Looked up anew in each round, because earlier moves and removals shift the rows.
        const int d = indexOfDescriptor((*previous)[k], *entries);
        const int s = indexOfDescriptor((*previous)[k], *selection);
        if (d == -1 || d >= visibleCount())
            continue;
        if (!(*replacements)[k]) {
            removeAt(d);
            continue;
        }
        auto entry = std::make_shared<MaterialListEntry>((*replacements)[k]);
        entry->entryState = (*entries)[static_cast<std::size_t>(d)]->entryState;
        bool moved = false;
        if (keepSorted) {
            // Found while the old entry is still listed, so both d and d + 1 mean that the row
            // stays where it is.
            const int e = sortedInsertionIndex(entry);
            if (e != d)
                orderChanged = true;
            if (e != d && e != d + 1) {
                // The destination is given in rows before the move, as Qt models expect. Moving
                // row 0 of three to the end announces 3, but after the erase the entry goes in at
                // 3 - 1 = 2.
                emit materialsAboutToBeMoved(d, d, e);
                entries->erase(entries->begin() + d);
                entries->insert(entries->begin() + (e > d ? e - 1 : e), entry);
                emit materialsMoved();
                moved = true;
            }
        }
        if (!moved) {
            (*entries)[static_cast<std::size_t>(d)] = entry;
            emit materialUpdated(entry, d);
        }
        // The selection must share the new entry, or it would keep pointing at the replaced one.
        if (s != -1 && s < static_cast<int>(selection->size())) {
            (*selection)[static_cast<std::size_t>(s)] = entry;
            selectionChanged = true;
        }
    }
    // Sent once after the loop, however many entries were replaced.
    if (selectionChanged)
        emit selectedMaterialsChanged();
    if (orderChanged)
        emit sortOrderChanged();
}

void MaterialList::requestSelection(const std::vector<int>& indexes, bool clearPreviousSelection)
{
    emit selectMaterialsRequested(indexes, clearPreviousSelection);
}

} // namespace Libraries::Materials::MaterialLists
