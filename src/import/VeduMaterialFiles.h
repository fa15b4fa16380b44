#pragma once

#include "utils/logging/Logger.h"

#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::import {

// The files of one customer material directory, sorted by kind in the order
// the directory listing gave them. The XML description is no resource file.
struct VeduMaterialFiles
{
    std::wstring directory;
    std::string name;
    std::wstring xmlFile;
    std::vector<std::wstring> textureFiles;
    std::vector<std::wstring> cxfFiles;
    std::vector<std::wstring> btfFiles;
    std::vector<std::wstring> cpaFiles;
    std::vector<std::wstring> ymfFiles;
    // Millimetres; (0, 0) when the description gives none.
    std::pair<float, float> tileSize{0.0f, 0.0f};

    // Sorts the directory's files (not recursive) by whole-name patterns that
    // ignore letter case; file-system errors throw boost::filesystem's error.
    void scan(const std::wstring& scannedDirectory, const std::string& materialName, base::logging::Logger& log);
    void clear();
    bool hasResourceFiles() const;
};

} // namespace KELMIRO::import
