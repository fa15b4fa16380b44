#pragma once

#include "materials/MaterialDescriptor.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace Libraries::Materials::Descriptor {

// The folder as a browser entry: its name (escaped where it is not UTF-8), a
// folder origin and the thumbnails of findFolderThumbnails.
std::shared_ptr<FileSystemFolderDescriptor> createFolderDescriptor(const boost::filesystem::path& folder);

// The thumbnails of the first material of the first usable ".ymf" file
// (extension in any case) directly in the folder, in enumeration order;
// files of an unsupported version are passed over, and so, with a warning
// naming it, is a file whose path is not UTF-8. Null when there is none or
// anything fails on the way: a damaged file ends the scan.
Thumbnails::ThumbnailListPtr findFolderThumbnails(const boost::filesystem::path& folder);

} // namespace Libraries::Materials::Descriptor
