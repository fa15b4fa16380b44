/*
 * Follows the node path of a definition down from the document root and stores or removes one
 * value at its end. Entries are created on the way down when there is a value to store, so a
 * removal never adds structure.
 */
#include "metadata/WritePropertyValue.h"

#include "basics/InternalException.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfPropertyDefinition.h"
#include "vk/base/Utf8.h"

namespace Libraries::Materials::MetaData {

void writePropertyValue(const std::shared_ptr<ymf::YmfDocument>& document,
                        const std::shared_ptr<const YmfPropertyDefinition>& definition,
                        const std::optional<ymf::YmfDocValue>& value, bool overwrite)
{
    if (!document || !definition || definition->getYmfNodePath().empty())
        return;
    ymf::YmfDocEntry* entry = document->getRoot();
    if (!entry) {
        // Removing from a document without root is already done; losing a value would go
        // unnoticed, so that case throws.
        if (value)
            throw Basics::Exceptions::InternalException(L"Could not write property \"" + definition->ymfProperty
                                                        + L"\"");
        return;
    }

    for (const ymf::YmfNodeName& name : definition->getYmfNodePath()) {
        // A child of the right name that is not a YmfDocEntry counts as missing.
        if (auto* child = dynamic_cast<ymf::YmfDocEntry*>(entry->findChild(name))) {
            entry = child;
            continue;
        }
        // Nothing to remove below an entry that does not exist.
        if (!value)
            return;
        ymf::YmfDocEntry* added = entry->addEntry(name, "com.vemko.MetaData", true, nullptr);
        if (!added)
            throw Basics::Exceptions::InternalException(L"Could not create child node \"" + vk::fromUtf8Replacing(name)
                                                        + L"\" in \"" + vk::fromUtf8Replacing(entry->name) + L"\"");
        entry = added;
    }

    const std::wstring& valueName = definition->ymfProperty;
    // Guards removal as well as replacement.
    if (entry->hasValue(valueName) && !overwrite)
        return;
    if (value)
        entry->setValue(valueName, *value, 3, false);
    else
        entry->removeValue(valueName);
    // Set after a removal too, and on the last entry of the path alone.
    entry->comment = definition->description;
}

} // namespace Libraries::Materials::MetaData
