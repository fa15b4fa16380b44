// The process-wide definition sets, loaded once from the definitions folders.

#include "basics/ExceptionList.h"
#include "basics/InstallationFolders.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <mutex>

namespace Libraries::Materials::MetaData {

std::shared_ptr<YmfMetaDataDefinitionSets> YmfMetaDataDefinitionSets::getInstance()
{
    static std::mutex mutex;
    static std::shared_ptr<YmfMetaDataDefinitionSets> instance;

    const std::lock_guard lock(mutex);
    if (!instance) {
        const std::vector<boost::filesystem::path> folders = definitionsFolders();
        YmfMetaDataDefinitionsReader reader;
        // Stored before the errors are thrown: only the loading call reports
        // them, every later call gets the sets that were read.
        instance = reader.readDefinitionsFolders(folders);
        if (!reader.errors.empty())
            throw Basics::Exceptions::ExceptionList(reader.errors);
    }
    return instance;
}

std::vector<boost::filesystem::path> YmfMetaDataDefinitionSets::definitionsFolders()
{
    std::vector<boost::filesystem::path> roots;
    roots.push_back(Basics::dataPath("Data/Ymf").generic_path());
    for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            roots.push_back(boost::filesystem::path(folder.toStdString())); // UTF-8, as the name on the disk
    }

    // Both Qt locations are one folder on Linux; reading it twice would report
    // every set in it as conflicting with itself.
    std::vector<boost::filesystem::path> folders;
    for (const auto& root : roots) {
        boost::filesystem::path folder = root / "Definitions";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace Libraries::Materials::MetaData
