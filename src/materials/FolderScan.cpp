#include "materials/FolderScan.h"

#include "materials/YmfMaterialHandler.h"

#include <boost/filesystem/operations.hpp>

namespace Libraries::Materials::Descriptor {

namespace fs = boost::filesystem;

std::shared_ptr<FileSystemFolderDescriptor> createFolderDescriptor(const fs::path& folder)
{
    auto descriptor = std::make_shared<FileSystemFolderDescriptor>();
    descriptor->name = folder.filename().wstring();
    descriptor->origin = std::make_shared<FolderOrigin>(folder);
    descriptor->setThumbnails(findFolderThumbnails(folder));
    return descriptor;
}

Thumbnails::ThumbnailListPtr findFolderThumbnails(const fs::path& folder)
{
    try {
        const std::locale locale;
        for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
            if (!fs::is_regular_file(entry->status())
                || !endsWithIgnoringCase(entry->path().filename().wstring(), L".ymf", locale))
                continue;
            Files::YmfMaterialHandler handler(entry->path(), true, true);
            if (handler.hasUnsupportedFileVersion())
                continue;
            handler.selectFirstMaterial(false);
            return handler.loadThumbnails(100, 256);
        }
    } catch (...) {
        // A folder that cannot be read shows without a preview.
    }
    return nullptr;
}

bool endsWithIgnoringCase(const std::wstring& text, const std::wstring& suffix, const std::locale& locale)
{
    if (suffix.size() > text.size())
        return false;
    const auto& characters = std::use_facet<std::ctype<wchar_t>>(locale);
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                      [&](wchar_t a, wchar_t b) { return characters.toupper(a) == characters.toupper(b); });
}

} // namespace Libraries::Materials::Descriptor
