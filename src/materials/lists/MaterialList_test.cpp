/*
 * Runs operations on a list and compares the exact sequence of signals, with their row numbers,
 * and then the resulting names. Recorder turns each signal into a short text, and take() hands
 * over the texts and empties the record, so a test calls it after its setup to drop what is not
 * under test. Expected sequences therefore also show which signals must stay away.
 */
#include "materials/lists/MaterialList.h"

#include "materials/lists/testing/ListTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Libraries::Materials::MaterialLists {
namespace {

using Descriptor::MaterialDescriptorList;
using Descriptor::MaterialDescriptorPtr;
using listtesting::single;

// Every signal of the list, in order, as text.
class Recorder
{
public:
    explicit Recorder(MaterialList& list)
    {
        // Holds the recorder's address and is copied into each connection. The recorder must
        // therefore not be copied or moved, and must outlive any signal the list still sends.
        auto note = [this](std::string text) { notes.push_back(std::move(text)); };
        QObject::connect(&list, &MaterialList::materialListAboutToBeChanged, [=] { note("aboutToChange"); });
        QObject::connect(&list, &MaterialList::materialListChanged, [=] { note("changed"); });
        QObject::connect(&list, &MaterialList::materialUpdated, [=](const MaterialListEntryPtr& entry, int index) {
            // Narrows each wide character to one char, which is enough for the ASCII names used
            // here.
            note("updated " + std::to_string(index) + " " +
                 std::string(entry->descriptor->name.begin(), entry->descriptor->name.end()));
        });
        QObject::connect(&list, &MaterialList::materialsAboutToBeAdded,
                         [=](int first, int last) { note("aboutToAdd " + std::to_string(first) + " " + std::to_string(last)); });
        QObject::connect(&list, &MaterialList::materialsAdded, [=] { note("added"); });
        QObject::connect(&list, &MaterialList::materialsAboutToBeMoved, [=](int first, int last, int destination) {
            note("aboutToMove " + std::to_string(first) + " " + std::to_string(last) + " " + std::to_string(destination));
        });
        QObject::connect(&list, &MaterialList::materialsMoved, [=] { note("moved"); });
        QObject::connect(&list, &MaterialList::materialsAboutToBeRemoved,
                         [=](int first, int last) { note("aboutToRemove " + std::to_string(first) + " " + std::to_string(last)); });
        QObject::connect(&list, &MaterialList::materialsRemoved, [=] { note("removed"); });
        QObject::connect(&list, &MaterialList::materialCountChanged, [=] { note("count"); });
        QObject::connect(&list, &MaterialList::sortOrderChanged, [=] { note("sortOrder"); });
        QObject::connect(&list, &MaterialList::selectedMaterialsChanged, [=] { note("selection"); });
        // Notes only how many rows were asked for, not which ones.
        QObject::connect(&list, &MaterialList::selectMaterialsRequested, [=](const std::vector<int>& rows, bool clear) {
            note("select " + std::to_string(rows.size()) + (clear ? " clear" : ""));
        });
    }

    std::vector<std::string> take() { return std::exchange(notes, {}); }

private:
    std::vector<std::string> notes;
};

// Reads through each descriptor, so it suits lists without null descriptors.
std::vector<std::wstring> names(const MaterialList& list)
{
    std::vector<std::wstring> result;
    for (const MaterialListEntryPtr& entry : list.getEntries())
        result.push_back(entry->descriptor->name);
    return result;
}

// Builds a descriptor of the wanted kind with a path made from the name. Types without a case
// become a single material.
MaterialDescriptorPtr ofType(std::int32_t type, const std::wstring& name)
{
    using namespace Descriptor;
    auto file = std::make_shared<YmfCatalogFileOrigin>("/m/" + std::string(name.begin(), name.end()));
    switch (type) {
    case FileSystemFolder:
        return listtesting::describe<FileSystemFolderDescriptor>(name, std::make_shared<FolderOrigin>("/m/f"));
    case MaterialCatalog:
        return listtesting::describe<MaterialCatalogDescriptor>(name, file);
    case MultiLayered:
        return listtesting::describe<MultiLayeredMaterialDescriptor>(name, file);
    default:
        return single(name);
    }
}

Descriptor::MaterialDescriptorListPtr listOf(MaterialDescriptorList descriptors)
{
    return std::make_shared<MaterialDescriptorList>(std::move(descriptors));
}

// The list's own connection to materialCountChanged was made first, so a
// receiver connected later sees the count change before the change itself.
class MaterialListTest : public ::testing::Test
{
protected:
    void SetUp() override { listtesting::application(); }

    // Must stand before the recorder, which connects to it on construction and is destroyed first.
    MaterialList list;
    Recorder recorder{list};
};

TEST_F(MaterialListTest, SortedAddsOrderByTypeThenNameIgnoringCase)
{
    // "b" goes to 0, "A" sorts before it and takes 0 too, and "c" follows both at 2. Each add
    // announces its own row.
    list.addMaterials(listOf({single(L"b"), single(L"A"), single(L"c")}), true, false);
    EXPECT_EQ(names(list), (std::vector<std::wstring>{L"A", L"b", L"c"}));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToAdd 0 0", "count", "added", "aboutToAdd 0 0", "count",
                                                         "added", "aboutToAdd 2 2", "count", "added"}));

    // The rank of the type outweighs the name, so a folder called "z" still comes first.
    list.addMaterial(ofType(Descriptor::FileSystemFolder, L"z"), true, false);
    EXPECT_EQ(recorder.take().front(), "aboutToAdd 0 0");
    // Equal to "A" when case is ignored, so it lands right after it; the different path makes it
    // another material.
    list.addMaterial(single(L"a", "/other/a.ymf"), true, false);
    list.addMaterial(ofType(Descriptor::MultiLayered, L"zz"), true, false);
    // A catalog ranks between the folder and the multi-layered material, although it is added
    // after both.
    list.addMaterial(ofType(Descriptor::MaterialCatalog, L"zzz"), true, false);
    EXPECT_EQ(names(list), (std::vector<std::wstring>{L"z", L"zzz", L"zz", L"A", L"a", L"b", L"c"}));
}

TEST_F(MaterialListTest, DuplicatesAreSkippedOnlyWhenAsked)
{
    list.addMaterial(single(L"a", "/m/a.ymf"), false, false);
    recorder.take();
    // The path differs only in case and counts as the same material, whatever the name. The
    // skipped add sends no signal at all.
    list.addMaterial(single(L"other name", "/M/A.ymf"), true, true);
    EXPECT_TRUE(recorder.take().empty());
    list.addMaterial(single(L"other name", "/M/A.ymf"), false, false);
    EXPECT_EQ(names(list), (std::vector<std::wstring>{L"a", L"other name"}));
}

TEST_F(MaterialListTest, ClearAnnouncesOnlyWhatChanged)
{
    list.clear();
    EXPECT_TRUE(recorder.take().empty());

    // The selected entry is not in the list, so only the selection has something to clear.
    list.getSelection().push_back(std::make_shared<MaterialListEntry>(single(L"s")));
    list.clear();
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"selection"});

    list.addMaterial(single(L"a"), false, false);
    recorder.take();
    list.clear();
    // Clearing is announced as one reset, not as removals row by row.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "count", "changed"}));
}

TEST_F(MaterialListTest, ReplacingMovesToTheSortedPlaceOrUpdatesInPlace)
{
    const MaterialDescriptorPtr a = single(L"a"), b = single(L"b"), c = single(L"c");
    list.addMaterials(listOf({a, b, c}), true, false);
    // A mark to follow: the entry that replaces this one must carry the 7 along.
    list.getEntries().front()->entryState = 7;
    recorder.take();

    // Lists of unequal length, like a null list, are ignored as a whole.
    list.replaceMaterials(listOf({a}), listOf({a, b}), true);
    list.replaceMaterials(nullptr, listOf({a}), true);
    EXPECT_TRUE(recorder.take().empty());

    const MaterialDescriptorPtr renamed = single(L"d", "/m/a.ymf");
    list.replaceMaterials(listOf({a}), listOf({renamed}), true);
    // "d" sorts after "c", so the announced destination is 3, counted with the old row still in
    // place, and the entry ends at index 2. No "count" appears, as a move keeps the number of
    // entries.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToMove 0 0 3", "moved", "sortOrder"}));
    EXPECT_EQ(names(list), (std::vector<std::wstring>{L"b", L"c", L"d"}));
    EXPECT_EQ(list.getEntries()[2]->entryState, 7);

    // The list is now b, c, d. "a2" sorts before "b", so its place is row 0, where "b" already
    // stands, and the entry is updated without a move.
    const MaterialDescriptorPtr same = single(L"a2", "/m/b.ymf");
    list.replaceMaterials(listOf({b}), listOf({same}), true);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"updated 0 a2"});
}

TEST_F(MaterialListTest, ReplacingSelectedEntriesAnnouncesTheSelectionOnce)
{
    const MaterialDescriptorPtr a = single(L"a"), b = single(L"b"), c = single(L"c");
    list.addMaterials(listOf({a, b, c}), false, false);
    // Copies the vector of pointers, so the selection and the list share their entries.
    list.getSelection() = list.getEntries();
    recorder.take();

    // The null replacement removes row 2 while the first two are updated in place; "selection"
    // comes once, after all of that.
    list.replaceMaterials(listOf({a, b, c}), listOf({single(L"a", "/m/a.ymf"), single(L"b", "/m/b.ymf"), nullptr}),
                          false);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"updated 0 a", "updated 1 b", "aboutToRemove 2 2", "count",
                                                         "removed", "selection"}));
    ASSERT_EQ(list.getSelection().size(), 3u);
    // Compares pointers: list and selection must hold the very same new entry.
    EXPECT_EQ(list.getSelection()[0], list.getEntries()[0]);
    EXPECT_EQ(list.getSelection()[2]->descriptor, c); // a removed entry stays selected
}

TEST_F(MaterialListTest, RemovesOneEntryPerDescriptorAndForwardsSelectionRequests)
{
    list.addMaterials(listOf({single(L"a"), single(L"b"), single(L"a")}), false, false);
    recorder.take();
    // The descriptor is newly built, so it is matched by equality and not by pointer. Only the
    // first of the two equal entries goes, and the unknown "x" is passed over silently.
    list.removeMaterials(listOf({single(L"a"), single(L"x")}));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToRemove 0 0", "count", "removed"}));
    EXPECT_EQ(names(list), (std::vector<std::wstring>{L"b", L"a"}));

    // An empty request is still forwarded, since with the flag set it asks for the selection to be
    // cleared.
    list.requestSelection({}, true);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"select 0 clear"});
}

} // namespace
} // namespace Libraries::Materials::MaterialLists
