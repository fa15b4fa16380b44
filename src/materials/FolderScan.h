#pragma once

#include "materials/MaterialDescriptor.h"

#include <boost/filesystem/path.hpp>

#include <locale>
#include <memory>
#include <string>

namespace Libraries::Materials::Descriptor {

// The folder as a browser entry: its name, a folder origin and the
// thumbnails of findFolderThumbnails.
std::shared_ptr<FileSystemFolderDescriptor> createFolderDescriptor(const boost::filesystem::path& folder);

// The thumbnails of the first material of the first usable ".ymf" file
// (extension in any case) directly in the folder, in enumeration order;
// files of an unsupported version are passed over. Null when there is none
// or anything fails on the way: a damaged file ends the scan.
Thumbnails::ThumbnailListPtr findFolderThumbnails(const boost::filesystem::path& folder);

bool endsWithIgnoringCase(const std::wstring& text, const std::wstring& suffix, const std::locale& locale);

} // namespace Libraries::Materials::Descriptor
