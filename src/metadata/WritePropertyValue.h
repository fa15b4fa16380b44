#pragma once

#include "metadata/YmfDocValue.h"

#include <memory>
#include <optional>

namespace ymf {
class YmfDocument;
}

namespace Libraries::Materials::MetaData {

class YmfPropertyDefinition;

// Writes the value into the document where the definition stores it (flag
// word 3, the definition's description as the entry's comment), creating the
// entries of its node path; without a value removes a stored one. An
// existing value changes only with `overwrite`. Nothing happens for an empty
// document, definition or node path. Throws InternalException when an entry
// cannot be added, or when a value is given to a document without root.
void writePropertyValue(const std::shared_ptr<ymf::YmfDocument>& document,
                        const std::shared_ptr<const YmfPropertyDefinition>& definition,
                        const std::optional<ymf::YmfDocValue>& value, bool overwrite);

} // namespace Libraries::Materials::MetaData
