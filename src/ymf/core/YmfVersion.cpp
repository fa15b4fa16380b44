/*
 * Maps format features to the first version that supports them and lets a version be raised step
 * by step. Calling require once per feature used leaves the highest minimum among them and the
 * starting version, whatever the order of calls.
 */
#include "ymf/core/YmfVersion.h"

namespace ymf {

YmfVersion YmfVersion::current()
{
    return {1, 9, 0};
}

void YmfVersion::require(YmfFormatFeature feature)
{
    const YmfVersion minimum = minimumVersionFor(feature);
    // Feature 8 lifts 1.4.0 to 1.5.1 but leaves 1.6.0 as it is.
    if (*this < minimum)
        *this = minimum;
}

std::wstring YmfVersion::toWString(bool withRevision) const
{
    // std::to_wstring formats integers without grouping in every locale.
    std::wstring text = std::to_wstring(major) + L'.' + std::to_wstring(minor);
    if (withRevision)
        text += L'.' + std::to_wstring(revision);
    return text;
}

YmfVersion minimumVersionFor(YmfFormatFeature feature)
{
    if (feature >= 0 && feature <= 2)
        return {1, 1, 0};
    if (feature == 3)
        return {1, 2, 0};
    if (feature == 4)
        return {1, 3, 0};
    if (feature == 5 || feature == 6)
        return {1, 4, 0};
    if (feature == 7)
        return {1, 5, 0};
    if (feature == 8)
        return {1, 5, 1};
    if (feature == 9)
        return {1, 6, 0};
    if (feature == 10)
        return {1, 6, 1};
    if (feature >= 11 && feature <= 13)
        return {1, 7, 0};
    if (feature == 14)
        return {1, 7, 1};
    if (feature >= 15 && feature <= 22)
        return {1, 8, 0};
    if (feature == 23 || feature == 24)
        return {1, 9, 0};
    // 1.100.0 lies above every version that opens: no released format
    // version supports these combinations.
    if (feature >= 25 && feature <= 28)
        return {1, 100, 0};
    // Negative indices and those above 28 end here, so requiring one of them does not change a
    // version that is already 1.0.0 or higher.
    return {1, 0, 0};
}

} // namespace ymf
