#pragma once

#include <memory>
#include <sstream>
#include <string>

namespace KELMIRO::legacy::testing {

// A decoder loaded from file bytes in memory, as the wrapper would load it
// from `path`.
template <class Decoder>
std::unique_ptr<Decoder> loadFromBytes(const std::string& bytes, float quality = 1.0f,
                                       const std::wstring& path = L"/data/scans/file.btf")
{
    std::istringstream stream(bytes);
    auto decoder = std::make_unique<Decoder>();
    decoder->load(stream, path, 0, nullptr, quality);
    return decoder;
}

} // namespace KELMIRO::legacy::testing
