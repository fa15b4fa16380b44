#pragma once

#include <cstdint>
#include <string>

namespace ymf {

// A format feature index, 0 to 28; the table of minimumVersionFor names
// the first format version that supports each.
using YmfFormatFeature = std::int32_t;

// The feature of spectral colour specifications.
inline constexpr YmfFormatFeature spectralColorSpecFeature = 10;

// The format version of an appearance file or of a node. -1.-1.-1 stands
// for an unset version; 0.0.0 and below for an unversioned file.
struct YmfVersion
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t revision = 0;

    // The newest version this code writes and fully reads: 1.9.0.
    static YmfVersion current();

    // Raises this version to at least minimumVersionFor(feature); never lowers it.
    void require(YmfFormatFeature feature);

    // "major.minor" or "major.minor.revision", classic locale.
    std::wstring toWString(bool withRevision) const;
    // "major.minor", as messages about unsupported versions show it.
    std::wstring toShortWString() const { return toWString(false); }

    friend bool operator==(const YmfVersion& a, const YmfVersion& b) noexcept
    {
        return a.major == b.major && a.minor == b.minor && a.revision == b.revision;
    }
    friend bool operator!=(const YmfVersion& a, const YmfVersion& b) noexcept { return !(a == b); }
    friend bool operator<(const YmfVersion& a, const YmfVersion& b) noexcept
    {
        if (a.major != b.major)
            return a.major < b.major;
        if (a.minor != b.minor)
            return a.minor < b.minor;
        return a.revision < b.revision;
    }
    friend bool operator>(const YmfVersion& a, const YmfVersion& b) noexcept { return b < a; }
};

// 1.0.0 for indices outside the table.
YmfVersion minimumVersionFor(YmfFormatFeature feature);

} // namespace ymf
