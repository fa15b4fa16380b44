#pragma once

#include "materials/MaterialDescriptorPtr.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Libraries::Materials::MaterialLists {

// One material of a list. A changed material gets a new entry.
class MaterialListEntry
{
public:
    explicit MaterialListEntry(Descriptor::MaterialDescriptorPtr descriptor) : descriptor(std::move(descriptor)) {}
    virtual ~MaterialListEntry() = default;

    const Descriptor::MaterialDescriptorPtr descriptor;
    // Carried over to the entry that replaces this one.
    std::int32_t entryState = 0;
    // Held for the views; the list does not use them.
    std::shared_ptr<void> auxiliaryHandle;
    std::int64_t auxiliaryIndex = -1;
    boost::shared_ptr<void> auxiliaryConnection;
    std::array<unsigned char, 16> auxiliaryData{};
};

using MaterialListEntryPtr = std::shared_ptr<MaterialListEntry>;

// The ordered materials a browser shows, in insertion order or sorted by type
// and name, with the selected entries. Every change is announced before and
// after, as by an item model, so a view can follow row by row. Not
// thread-safe: it belongs to the thread that owns it.
class MaterialList : public QObject
{
    Q_OBJECT

public:
    MaterialList();
    ~MaterialList() override;

    void addMaterial(const Descriptor::MaterialDescriptorPtr& descriptor, bool keepSorted, bool skipDuplicates);
    void addMaterials(const Descriptor::MaterialDescriptorListPtr& descriptors, bool keepSorted, bool skipDuplicates);
    void clear();
    // Removes at most one entry per listed descriptor; the selection is kept.
    void removeMaterials(const Descriptor::MaterialDescriptorListPtr& descriptors);
    // Gives the entries of `previous` the descriptors at the same positions of
    // `replacements`; a null replacement removes the entry.
    void replaceMaterials(const Descriptor::MaterialDescriptorListPtr& previous,
                          const Descriptor::MaterialDescriptorListPtr& replacements, bool keepSorted);
    // Index among the visible entries of the same entry or an equal descriptor; -1 if none.
    int indexOf(const MaterialListEntryPtr& entry) const;
    static int indexOfDescriptor(const Descriptor::MaterialDescriptorPtr& descriptor,
                                 const std::vector<MaterialListEntryPtr>& entries);
    // Asks the views to select rows; the list itself does not change.
    void requestSelection(const std::vector<int>& indexes, bool clearPreviousSelection);
    // After the last visible entry that does not sort after `entry`.
    int sortedInsertionIndex(const MaterialListEntryPtr& entry) const;
    // Folders, catalogs, multi-layered, layered combined, then all other
    // materials; within a group by name ignoring case.
    static bool entryLessThan(const MaterialListEntryPtr& a, const MaterialListEntryPtr& b);

    int visibleCount() const;
    const std::vector<MaterialListEntryPtr>& getEntries() const { return *entries; }
    std::vector<MaterialListEntryPtr>& getSelection() { return *selection; }

signals:
    void materialListAboutToBeChanged();
    void materialListChanged();
    void materialUpdated(Libraries::Materials::MaterialLists::MaterialListEntryPtr material, int index);
    void materialsAboutToBeAdded(int firstIndex, int lastIndex);
    void materialsAdded();
    void materialsAboutToBeMoved(int firstSourceIndex, int lastSourceIndex, int destinationIndex);
    void materialsMoved();
    void materialsAboutToBeRemoved(int firstIndex, int lastIndex);
    void materialsRemoved();
    void materialCountChanged();
    void sortOrderChanged();
    void selectMaterialsRequested(std::vector<int> indexes, bool clearPreviousSelection);
    void selectedMaterialsChanged();

private:
    void removeAt(int index);

    std::unique_ptr<std::vector<MaterialListEntryPtr>> entries;
    std::unique_ptr<std::vector<MaterialListEntryPtr>> selection;
    // While set, the last element of `entries` stands outside the list proper.
    bool hasTrailingEntry = false;
};

} // namespace Libraries::Materials::MaterialLists

Q_DECLARE_METATYPE(Libraries::Materials::MaterialLists::MaterialListEntryPtr)
