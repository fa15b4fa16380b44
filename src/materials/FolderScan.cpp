#include "materials/FolderScan.h"

#include "materials/YmfMaterialHandler.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

namespace Libraries::Materials::Descriptor {

namespace fs = boost::filesystem;

std::shared_ptr<FileSystemFolderDescriptor> createFolderDescriptor(const fs::path& folder)
{
    auto descriptor = std::make_shared<FileSystemFolderDescriptor>();
    // Only shown: a name that is not UTF-8 shows escaped, the origin keeps its bytes.
    descriptor->name = vk::displayPath(folder.filename());
    descriptor->origin = std::make_shared<FolderOrigin>(folder);
    descriptor->setThumbnails(findFolderThumbnails(folder));
    return descriptor;
}

Thumbnails::ThumbnailListPtr findFolderThumbnails(const fs::path& folder)
{
    try {
        for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
            // The extension is ASCII, so the bytes of any name can be compared.
            if (!fs::is_regular_file(entry->status())
                || !boost::algorithm::iends_with(entry->path().filename().string(), ".ymf", std::locale::classic()))
                continue;
            try {
                Files::YmfMaterialHandler handler(entry->path(), true, true);
                if (handler.hasUnsupportedFileVersion())
                    continue;
                handler.selectFirstMaterial(false);
                return handler.loadThumbnails(100, 256);
            } catch (const vk::InvalidPathName& refused) {
                BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << refused.what();
            }
        }
    } catch (...) {
        // A folder that cannot be read shows without a preview.
    }
    return nullptr;
}

} // namespace Libraries::Materials::Descriptor
