/*
 * Filters the texture-scale entries out of a list of options, gathers them into three parallel
 * columns, and only then touches the node, either writing one table or removing an old one.
 */
#include "ymf/nodes/TextureScaleEntries.h"

#include "vk/base/Utf8.h"
#include "vk/measurement/TextureScaleEntry.h"
#include "ymf/core/Table.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"

#include <string>

namespace ymf {

bool writeTextureScaleEntries(YmfAuxiliaryDataNode& node,
                              const std::vector<std::shared_ptr<const vk::options::Option>>& options)
{
    static const std::string tableName = "TextureScaleEntries";
    std::vector<std::string> names;
    std::vector<float> values;
    std::vector<std::string> versions;
    for (const auto& option : options) {
        // Gives null for other kinds of option and for null pointers, so both are skipped.
        const auto* entry = dynamic_cast<const vk::measurement::TextureScaleEntry*>(option.get());
        if (!entry)
            continue;
        names.push_back(vk::toUtf8Replacing(entry->getName().untranslated()));
        versions.push_back(vk::toUtf8Replacing(entry->getVersion()));
        // value() throws when unset; the node is still untouched at this point.
        values.push_back(entry->getValue().value());
    }
    if (names.empty()) {
        // The table writer keeps an older table when given no rows; a list
        // without entries must not leave one behind.
        node.removeDataset(tableName);
        // A read-only node reports false even if it holds no table.
        return !node.isReadOnly() && !node.hasDataset(tableName);
    }
    Table table;
    table["Name"] = TableColumn(std::move(names));
    table["Value"] = TableColumn(std::move(values));
    table["Version"] = TableColumn(std::move(versions));
    return node.writeTable(tableName, table);
}

} // namespace ymf
