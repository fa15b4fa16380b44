/*
 * Turns monitor reports and finished reloads into changes of the list's entries. Slots on the two
 * signals check under the relay's mutex that the list still exists and is meant, then queue the
 * work to the list's own thread. There a handler collects the descriptors concerned and either
 * asks the control for a reload, whose result comes back later through the second signal, or
 * changes the entries at once. Changed descriptors are clones, paired by index with the previous
 * ones. After the entries change, rename records and registered folders are recomputed from what
 * is listed where they may have gone stale, and a signal goes out last.
 */
#include "materials/lists/MonitoredMaterialList.h"

#include "materials/MaterialDescriptor.h"
#include "materials/MaterialOrigin.h"
#include "utils/Paths.h"
#include "vk/base/CrashHandling.h"
#include "vk/base/Utf8BoostPath.h"

#include <QMetaObject>

namespace Libraries::Materials::MaterialLists {
namespace {

namespace fs = boost::filesystem;
using Descriptor::MaterialDescriptorList;
using Descriptor::MaterialDescriptorListPtr;
using Descriptor::MaterialDescriptorPtr;

// The elements of `path` below `folder` (an ancestor of it).
fs::path relativeTo(const fs::path& path, const fs::path& folder)
{
    // Skips as many elements of the path as the folder has and compares none of them, hence the
    // requirement that the folder is an ancestor. With /l/f/s/c.ymf and /l/f the elements "/", "l"
    // and "f" are skipped and s/c.ymf is left. A path with no more elements than the folder gives
    // an empty result.
    auto element = path.begin();
    for (auto part = folder.begin(); part != folder.end() && element != path.end(); ++part)
        ++element;
    fs::path rest;
    for (; element != path.end(); ++element)
        rest /= *element;
    return rest;
}

} // namespace

// The slots capture their own share of the relay and not `this`, so one that runs while the list
// is being destroyed still has a living mutex to lock and then finds a null pointer.
MonitoredMaterialList::MonitoredMaterialList(Control::MonitoringControl& monitoringControl, bool keepSorted,
                                             std::shared_ptr<Monitoring::DataMonitor> monitor, QObject* parent)
    : QObject(parent), monitoringControl(&monitoringControl), keepSorted(keepSorted), monitor(std::move(monitor)),
      relay(std::make_shared<Relay>())
{
    relay->list = this;
    // Inside this body the plain name `monitor` is the parameter, which has been moved from, so
    // the member has to be named through `this`.
    reportConnection = this->monitor->fileOrDirectoryChanged.connect(
        [relay = relay](const Monitoring::FileSystemMonitoringReportPtr& report) {
            // Held until the call is posted, so the destructor cannot get past its own lock in
            // between. A call already posted to the list is dropped by Qt when the object is
            // destroyed.
            std::lock_guard lock(relay->mutex);
            if (!relay->list || !report->owners.count(relay->list))
                return;
            MonitoredMaterialList* list = relay->list;
            // Queued, because the signal may be emitted on another thread while the entries belong
            // to the list's thread. The captured shared pointer keeps the report alive until then.
            QMetaObject::invokeMethod(list, [list, report] { list->onFileOrDirectoryChangedUI(report); },
                                      Qt::QueuedConnection);
        });
    reloadConnection = monitoringControl.materialsReloadedSignal.connect(
        [relay = relay](const void* requester, MaterialDescriptorListPtr previous, MaterialDescriptorListPtr reloaded) {
            std::lock_guard lock(relay->mutex);
            // The requester is the `this` that was passed to reloadMaterials, so results another
            // list asked for stop here.
            if (!relay->list || requester != relay->list)
                return;
            MonitoredMaterialList* list = relay->list;
            QMetaObject::invokeMethod(
                list, [list, previous, reloaded] { list->onMaterialsReloadedUI(previous, reloaded); },
                Qt::QueuedConnection);
        });
}

MonitoredMaterialList::~MonitoredMaterialList()
{
    {
        // The scoped connections are cut after this body, when the members are destroyed, so slots
        // can still start until then. Clearing the pointer first turns them into no-ops; a slot
        // that already holds the mutex finishes posting before this goes on.
        std::lock_guard lock(relay->mutex);
        relay->list = nullptr;
    }
    // An exception that left a destructor would end the program, so it is caught here and passed
    // on.
    try {
        monitor->requestMonitoring(std::make_shared<Monitoring::MonitoredPathList>(), this);
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("MonitoredMaterialList", std::current_exception());
    }
}

// Gives the parent folder of each descriptor that comes from a file; null descriptors and other
// origins are skipped. Folders are not made unique: /l/a.ymf and /l/b.ymf yield /l twice. An entry
// that is itself a folder contributes the folder above it, where its own renaming or removal
// shows.
Monitoring::MonitoredPathListPtr MonitoredMaterialList::foldersOf(const MaterialDescriptorList& descriptors) const
{
    auto folders = std::make_shared<Monitoring::MonitoredPathList>();
    for (const MaterialDescriptorPtr& descriptor : descriptors)
        if (const auto* file = dynamic_cast<const Descriptor::FileOrigin*>(descriptor ? descriptor->origin.get() : nullptr))
            folders->push_back(std::make_shared<fs::path>(file->path.parent_path()));
    return folders;
}

// The descriptor list must not be null, though it may be empty. An empty list with `clearFirst`
// empties the list and withdraws its folders; without `clearFirst` it changes nothing.
void MonitoredMaterialList::setMaterials(const MaterialDescriptorListPtr& descriptors, bool clearFirst,
                                         bool skipDuplicates)
{
    if (clearFirst) {
        // The rename records describe the entries being dropped. Kept, they could move a newly
        // listed entry to a path it was never listed under.
        materialList.clear();
        renamedFiles.clear();
    }
    if (!descriptors->empty()) {
        materialList.addMaterials(descriptors, keepSorted, skipDuplicates);
        // When entries were kept, their folders must stay registered too, so the new ones are
        // added to them and do not replace them.
        registerFolders(descriptors, clearFirst);
    } else if (clearFirst) {
        registerFolders(descriptors, true);
    }
}

// Registers under the list's address. Reports name their owners by that address, and both the
// connected slot and the handler look for it there.
void MonitoredMaterialList::registerFolders(const MaterialDescriptorListPtr& descriptors, bool replace)
{
    monitor->requestMonitoring(foldersOf(*descriptors), this,
                               replace ? Monitoring::MonitoringRequestMode::Replace : Monitoring::MonitoringRequestMode::Add);
}

// Recomputes the folders from the entries and replaces the former set. Subtracting the folder of a
// removed file would not do, since another listed file may still lie in it.
void MonitoredMaterialList::updateMonitoring()
{
    MaterialDescriptorList descriptors;
    for (const MaterialListEntryPtr& entry : materialList.getEntries())
        descriptors.push_back(entry->descriptor);
    monitor->requestMonitoring(foldersOf(descriptors), this, Monitoring::MonitoringRequestMode::Replace);
}

void MonitoredMaterialList::clear()
{
    materialList.clear();
    renamedFiles.clear();
    // Has to follow the clearing: with no entry left the folder set is empty, and replacing the
    // old set with it withdraws the list.
    updateMonitoring();
}

// Handles one report in three steps: entries that followed a rename go back if their file has
// returned, the entries the report touches are collected, and the kind of report decides between
// reloading, renaming and removing them.
void MonitoredMaterialList::onFileOrDirectoryChangedUI(Monitoring::FileSystemMonitoringReportPtr report)
{
    // Repeats the check of the connected slot, so that it also holds when this slot is invoked by
    // name.
    if (!report->owners.count(this))
        return;
    const fs::path changed = vk::utf8BoostPath(report->path);
    const fs::path newPath = vk::utf8BoostPath(report->newPath);
    // Done before the entries are collected, so that a restored entry is found below under its old
    // path and reloaded. If a.ymf was renamed to a.bak and a.ymf is then added, the entry first
    // moves back to a.ymf and then counts as hit by the report.
    if (report->kind == Monitoring::Added)
        bringBackEntriesRenamedFrom(changed);
    else if (report->kind == Monitoring::Renamed && !newPath.empty())
        bringBackEntriesRenamedFrom(newPath);
    // A removal that absorbed such a report is handled as every removal is,
    // which looks at each entry it touches.
    if (report->changesLost && (report->kind == Monitoring::Added || report->kind == Monitoring::Modified)) {
        // Such a report cannot tell which files changed, so the disk is asked about each entry in
        // the folder in place of the single path.
        lookAgainAt(changed);
        return;
    }
    auto affected = std::make_shared<MaterialDescriptorList>();
    // Runs parallel to `affected`: element i tells whether entry i lies below the reported path
    // (true) or is that path itself (false).
    std::vector<bool> inFolder;
    bool fileHit = false;
    // Entries whose file another one was renamed onto.
    auto replaced = std::make_shared<MaterialDescriptorList>();
    for (const MaterialListEntryPtr& entry : materialList.getEntries()) {
        const MaterialDescriptorPtr& d = entry->descriptor;
        if (d->refersToFile(changed)) {
            affected->push_back(d);
            inFolder.push_back(false);
            fileHit = true;
        } else if (d->isInFolder(changed)) {
            affected->push_back(d);
            inFolder.push_back(true);
        } else if (report->kind == Monitoring::Renamed && !newPath.empty() && d->refersToFile(newPath)) {
            // With new.tmp renamed onto a listed lib.ymf, the entry already has the right path and
            // needs just the new content.
            replaced->push_back(d);
        }
    }
    if (affected->empty() && replaced->empty())
        return;

    // Programs save by moving the old file aside or deleting it and putting a
    // new one in its place; the report arrives well after that, so an entry
    // whose file is there again keeps its place and shows the new content.
    switch (report->kind) {
    case Monitoring::Added: {
        // A new file in the folder is not listed, but one put in place of a
        // listed file is that file's new content.
        auto reload = std::make_shared<MaterialDescriptorList>();
        for (std::size_t i = 0; i < affected->size(); ++i)
            if (!inFolder[i])
                reload->push_back((*affected)[i]);
        if (!reload->empty())
            monitoringControl->reloadMaterials(this, reload, false);
        break;
    }
    case Monitoring::Modified:
        // Without a direct hit the report concerns a folder that is not listed itself, and nothing
        // is reloaded. With one, the whole collection goes along, including entries below a listed
        // folder.
        if (fileHit)
            monitoringControl->reloadMaterials(this, affected, false);
        break;
    case Monitoring::Removed: {
        auto removed = std::make_shared<MaterialDescriptorList>();
        auto reload = std::make_shared<MaterialDescriptorList>();
        // Asked entry by entry, so when a folder is reported removed, the files that exist again
        // are reloaded and the others leave the list.
        for (const MaterialDescriptorPtr& d : *affected)
            (d->fileExists() ? reload : removed)->push_back(d);
        reloadAndRemove(reload, removed);
        break;
    }
    case Monitoring::Renamed: {
        // Filled together: element i of `renamed` is the successor of element i of `previous`.
        auto previous = std::make_shared<MaterialDescriptorList>();
        auto renamed = std::make_shared<MaterialDescriptorList>();
        // Entries in a renamed folder, or moved into another folder, are
        // followed where they are now.
        bool foldersChanged = false;
        for (std::size_t i = 0; i < affected->size(); ++i) {
            const MaterialDescriptorPtr& d = (*affected)[i];
            // Something is at the old path again, so the entry stays there and is reloaded with
            // the entries whose file was overwritten.
            if (d->fileExists()) {
                replaced->push_back(d);
                continue;
            }
            // The path is changed in a copy, because `previous` must go on naming the old one for
            // the replacement and for the receivers of the signal.
            MaterialDescriptorPtr c = d->clone();
            if (auto* file = dynamic_cast<Descriptor::FileOrigin*>(c->origin.get())) {
                // An entry below a renamed folder keeps its place inside it.
                fs::path p(newPath);
                // When /l/f becomes /l/g, the entry /l/f/s/c.ymf has the relative part s/c.ymf and
                // ends up at /l/g/s/c.ymf.
                if (inFolder[i])
                    p /= relativeTo(file->path, changed);
                // Files that moved along with their folder, and folders themselves, get no record,
                // so a new file at their former path does not call them back.
                if (!inFolder[i] && c->descriptorType != Descriptor::FileSystemFolder)
                    rememberRename(file->path, p);
                // Compares the old path with the new one and so must come before the assignment
                // below. Renaming a.ymf to b.ymf in the same folder leaves the flag false, as the
                // registered folder is still right.
                foldersChanged = foldersChanged || inFolder[i]
                    || !KELMIRO::utils::equalPathsIgnoringCase(file->path.parent_path(), p.parent_path());
                file->path = p;
                // A folder shows its full last element and a catalog its stem, so b.ymf.bak
                // becomes "b.ymf". A single material from a file keeps its name, which belongs to
                // the material and not to the file.
                if (c->descriptorType == Descriptor::FileSystemFolder)
                    c->name = vk::widePath(p.filename());
                else if (file->originType == Descriptor::YmfCatalogFile || file->originType == 3)
                    c->name = vk::widePath(p.stem());
            }
            previous->push_back(d);
            renamed->push_back(std::move(c));
        }
        if (!replaced->empty())
            monitoringControl->reloadMaterials(this, replaced, false);
        if (previous->empty())
            break;
        materialList.replaceMaterials(previous, renamed, keepSorted);
        if (foldersChanged) {
            // The records of files below a renamed folder name paths that are gone.
            forgetRenamesWithoutEntries();
            updateMonitoring();
        }
        // Emitted after entries and folders are updated, so a directly connected receiver already
        // sees the new state.
        emit materialsRenamed(previous, renamed);
        break;
    }
    default:
        break;
    }
}

void MonitoredMaterialList::lookAgainAt(const fs::path& folder)
{
    auto removed = std::make_shared<MaterialDescriptorList>();
    auto reload = std::make_shared<MaterialDescriptorList>();
    for (const MaterialListEntryPtr& entry : materialList.getEntries()) {
        const MaterialDescriptorPtr& d = entry->descriptor;
        const bool itself = d->refersToFile(folder);
        if (!itself && !d->isInFolder(folder))
            continue;
        if (!d->fileExists()) {
            removed->push_back(d);
            continue;
        }
        // Each sub-folder has a report of its own, so a file is reloaded once.
        const auto& file = dynamic_cast<const Descriptor::FileOrigin&>(*d->origin);
        // For lost changes in /l, the entry /l/a.ymf is reloaded, while /l/s/b.ymf has just been
        // checked for existence and waits for the report on /l/s.
        if (itself || KELMIRO::utils::equalPathsIgnoringCase(file.path.parent_path(), folder))
            reload->push_back(d);
    }
    reloadAndRemove(reload, removed);
}

void MonitoredMaterialList::reloadAndRemove(const MaterialDescriptorListPtr& reload,
                                            const MaterialDescriptorListPtr& removed)
{
    if (!reload->empty())
        monitoringControl->reloadMaterials(this, reload, false);
    if (removed->empty())
        return;
    materialList.removeMaterials(removed);
    // Needs the removal above to have happened, because a record survives as long as some entry
    // refers to its file.
    forgetRenamesWithoutEntries();
    updateMonitoring();
    emit materialsRemoved(removed);
}

// Matches are collected before the removal, as they could not be found in the list afterwards. The
// signal carries the list's own descriptors and not those passed in, and it is emitted with an
// empty list when nothing matched.
void MonitoredMaterialList::onMaterialsDeletedUI(MaterialDescriptorListPtr materials)
{
    auto removed = std::make_shared<MaterialDescriptorList>();
    for (const MaterialDescriptorPtr& material : *materials)
        for (const MaterialListEntryPtr& entry : materialList.getEntries())
            if (material && material->isEqual(entry->descriptor.get()))
                removed->push_back(entry->descriptor);
    materialList.removeMaterials(materials);
    forgetRenamesWithoutEntries();
    updateMonitoring();
    emit materialsRemoved(removed);
}

// After a.ymf is renamed to b.ymf and then to c.ymf, the single record reads current c.ymf, listed
// a.ymf. A second entry of the same file finds `current` already equal to `to` and adds no further
// record.
void MonitoredMaterialList::rememberRename(const fs::path& from, const fs::path& to)
{
    // A file renamed twice still comes back at the path it was listed under;
    // the entries of one file share one record.
    bool known = false;
    for (RenamedFile& renamed : renamedFiles)
        if (KELMIRO::utils::equalPathsIgnoringCase(renamed.current, from)
            || KELMIRO::utils::equalPathsIgnoringCase(renamed.current, to)) {
            renamed.current = to;
            known = true;
        }
    if (!known)
        renamedFiles.push_back({to, from});
}

void MonitoredMaterialList::bringBackEntriesRenamedFrom(const fs::path& path)
{
    auto previous = std::make_shared<MaterialDescriptorList>();
    auto restored = std::make_shared<MaterialDescriptorList>();
    auto kept = std::make_shared<MaterialDescriptorList>();
    // The loop has no step of its own: a record that does not match is stepped over, and a used
    // one is erased, which yields the next position.
    for (auto renamed = renamedFiles.begin(); renamed != renamedFiles.end();) {
        if (!KELMIRO::utils::equalPathsIgnoringCase(renamed->listed, path)) {
            ++renamed;
            continue;
        }
        for (const MaterialListEntryPtr& entry : materialList.getEntries()) {
            if (!entry->descriptor->refersToFile(renamed->current))
                continue;
            MaterialDescriptorPtr c = entry->descriptor->clone();
            auto& file = dynamic_cast<Descriptor::FileOrigin&>(*c->origin);
            file.path = renamed->listed;
            // The name is derived from the listed path again, so an entry shown as "b.ymf" while
            // its file was b.ymf.bak returns to "b".
            if (file.originType == Descriptor::YmfCatalogFile || file.originType == 3)
                c->name = vk::widePath(file.path.stem());
            // A backup that is kept, or a copy the user made of the old
            // version, is still a listed file: it keeps an entry of its own.
            if (entry->descriptor->fileExists())
                kept->push_back(entry->descriptor->clone());
            previous->push_back(entry->descriptor);
            restored->push_back(std::move(c));
        }
        // The record is used up. A later file at the same path finds the entry already there and
        // must not move it again.
        renamed = renamedFiles.erase(renamed);
    }
    if (previous->empty())
        return;
    // The entry goes back with the path it was listed under (its selection and
    // the views following it go along); the report that brought the file back
    // reloads it.
    materialList.replaceMaterials(previous, restored, keepSorted);
    emit materialsRenamed(previous, restored);
    if (!kept->empty()) {
        // Comes after the replacement: with duplicates skipped, the copy could be taken for the
        // entry that until then still had the renamed file's path.
        materialList.addMaterials(kept, keepSorted, true);
        updateMonitoring();
    }
}

void MonitoredMaterialList::forgetRenamesWithoutEntries()
{
    std::erase_if(renamedFiles, [&](const RenamedFile& renamed) {
        for (const MaterialListEntryPtr& entry : materialList.getEntries())
            if (entry->descriptor && entry->descriptor->refersToFile(renamed.current))
                return false;
        return true;
    });
}

void MonitoredMaterialList::onMaterialConvertedUI(MaterialDescriptorPtr material)
{
    // The reload is asked for with the list's own descriptors, not with the one announced. A null
    // material matches nothing, so no request is made.
    auto converted = std::make_shared<MaterialDescriptorList>();
    for (const MaterialListEntryPtr& entry : materialList.getEntries())
        if (material && material->isEqual(entry->descriptor.get()))
            converted->push_back(entry->descriptor);
    if (!converted->empty())
        monitoringControl->reloadMaterials(this, converted, true);
}

// Symmetric in the layered and single case, since the helper is tried both ways round. The file
// path is compared ignoring case, the node name exactly: a.ymf with "node" and A.YMF with "node"
// match, "node" and "other" do not. A null on either side gives false.
bool MonitoredMaterialList::isSameMaterial(const MaterialDescriptorPtr& material, const MaterialDescriptorPtr& candidate)
{
    if (!material || !candidate)
        return false;
    if (candidate->isEqual(material.get()))
        return true;
    const auto layeredAndSingle = [](const Descriptor::MaterialOrigin* a, const Descriptor::MaterialOrigin* b) {
        const auto* layered = dynamic_cast<const Descriptor::YmfMultiLayeredFileOrigin*>(a);
        const auto* single = dynamic_cast<const Descriptor::YmfFileMaterialOrigin*>(b);
        return layered && single && KELMIRO::utils::equalPathsIgnoringCase(layered->path, single->path) &&
               layered->materialName == single->materialName;
    };
    const Descriptor::MaterialOrigin* a = material->origin.get();
    const Descriptor::MaterialOrigin* b = candidate->origin.get();
    return layeredAndSingle(a, b) || layeredAndSingle(b, a);
}

// Changes the descriptor in place, so callers with a listed one pass a clone. With an origin of
// neither type, the display name alone changes.
void MonitoredMaterialList::applyRename(Descriptor::MaterialDescriptor& descriptor, const std::wstring& newDisplayName,
                                        const ymf::YmfNodeName& newNodeName)
{
    descriptor.name = newDisplayName;
    if (auto* single = dynamic_cast<Descriptor::YmfFileMaterialOrigin*>(descriptor.origin.get()))
        single->materialName = newNodeName;
    else if (auto* layered = dynamic_cast<Descriptor::YmfMultiLayeredFileOrigin*>(descriptor.origin.get()))
        layered->materialName = newNodeName;
}

void MonitoredMaterialList::onMaterialRenamedUI(MaterialDescriptorPtr material, std::wstring newMaterialDisplayName,
                                                ymf::YmfNodeName newMaterialNodeName)
{
    auto previous = std::make_shared<MaterialDescriptorList>();
    auto renamed = std::make_shared<MaterialDescriptorList>();
    for (const MaterialListEntryPtr& entry : materialList.getEntries())
        if (isSameMaterial(material, entry->descriptor)) {
            MaterialDescriptorPtr copy = entry->descriptor->clone();
            applyRename(*copy, newMaterialDisplayName, newMaterialNodeName);
            previous->push_back(entry->descriptor);
            renamed->push_back(std::move(copy));
        }
    if (previous->empty())
        return;
    // The file paths are the same as before, so neither the folders nor the rename records need an
    // update.
    materialList.replaceMaterials(previous, renamed, keepSorted);
    emit materialsRenamed(previous, renamed);
}

void MonitoredMaterialList::onMaterialsReloadedUI(MaterialDescriptorListPtr materialsToReload,
                                                  MaterialDescriptorListPtr reloadedMaterials)
{
    // A reload hands back the previous descriptor where the file is there but
    // could not be read yet; those entries stay as they are.
    if (materialsToReload && reloadedMaterials && materialsToReload->size() == reloadedMaterials->size()) {
        auto previous = std::make_shared<MaterialDescriptorList>();
        auto reloaded = std::make_shared<MaterialDescriptorList>();
        // Compares pointers, not contents: the same descriptor coming back marks a file that could
        // not be read. From A, B and the result A, B2, just the pair B and B2 goes on; if no pair
        // is left, the entries stay and no signal is sent. Lists of different length cannot be
        // paired and are passed on whole.
        for (std::size_t k = 0; k < materialsToReload->size(); ++k)
            if ((*reloadedMaterials)[k] != (*materialsToReload)[k]) {
                previous->push_back((*materialsToReload)[k]);
                reloaded->push_back((*reloadedMaterials)[k]);
            }
        if (previous->empty())
            return;
        materialsToReload = std::move(previous);
        reloadedMaterials = std::move(reloaded);
    }
    materialList.replaceMaterials(materialsToReload, reloadedMaterials, keepSorted);
    // A reload that found the file gone removed its entries.
    forgetRenamesWithoutEntries();
    updateMonitoring();
    emit materialsReloaded(reloadedMaterials);
}

} // namespace Libraries::Materials::MaterialLists
