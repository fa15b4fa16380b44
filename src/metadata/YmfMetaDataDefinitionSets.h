#pragma once

#include "metadata/YmfMetaDataDefinitions.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <vector>

namespace Libraries::Materials::MetaData {

// Definition sets with no two of one identifier or one Ymf root node.
class YmfMetaDataDefinitionSets
{
public:
    // False, changing nothing, when the set conflicts with one held.
    bool insertUnique(std::shared_ptr<YmfMetaDataDefinitions> set);
    // A held set has the same identifier (exact; two empty ones are equal) or
    // the same root node.
    bool containsConflicting(const YmfMetaDataDefinitions& set) const;

    // The process-wide sets, read from definitionsFolders on first use. The
    // call that loads throws every error recorded while reading as one
    // ExceptionList and keeps the sets read; later calls return them.
    static std::shared_ptr<YmfMetaDataDefinitionSets> getInstance();
    // The data folder's "Data/Ymf", then Qt's application-data and local
    // application-data locations, each with "Definitions" appended; a folder
    // named twice is listed once.
    static std::vector<boost::filesystem::path> definitionsFolders();

    // In the order accepted.
    std::vector<std::shared_ptr<YmfMetaDataDefinitions>> sets;
};

} // namespace Libraries::Materials::MetaData
