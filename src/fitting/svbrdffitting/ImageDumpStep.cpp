/*
 * Writes the state of a fit to disk: first one image per map that is set, then the whole set as
 * one material file in a subfolder. The opacity of the input is gathered beforehand, because it
 * decides whether the diffuse colour is divided by it in both outputs. Each file is written
 * through its own writeDebugDump call, so a failure of one does not keep the others from being
 * tried. File names are built from the prefix and the iteration number.
 */
#include "fitting/svbrdffitting/ImageDumpStep.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/format.hpp>

#include "fitting/svbrdffitting/FittingDataHelpers.h"
#include "fitting/utils/DebugDumps.h"
#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"

namespace KELMIRO::fitting::svbrdffitting {

// Copies both values of physicalSize, so the caller's array need not outlive the constructor; it
// must hold two elements.
template <class T>
ImageDumpStep<T>::ImageDumpStep(std::wstring prefix, const brdf::BrdfModelInfo& modelInfo, const double physicalSize[2],
                                bool unpremultiplyDiffuse, bool clampAlpha, bool writeMask)
    : prefix(std::move(prefix))
    , modelInfo(modelInfo)
    , physicalSize{physicalSize[0], physicalSize[1]}
    , unpremultiplyDiffuse(unpremultiplyDiffuse)
    , clampAlpha(clampAlpha)
    , writeMask(writeMask)
{
}

template <class T>
void ImageDumpStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                    KELMIRO::utils::ProgressListener* progress)
{
    // Stays empty without a listener, in which case report does nothing.
    std::optional<KELMIRO::utils::SubProgressListenerProxy> sub;
    if (progress != nullptr)
        sub.emplace(progress, 0.0, 1.0);
    const auto report = [&](double f) {
        if (sub)
            sub->setProgress(f);
    };
    report(0.0);
    // Each pattern needs one place for the prefix and one for the iteration, in this order, as
    // boost::format throws when the number of arguments differs. Prefix "fit_" and iteration 3
    // give "fit_iter03_error.exr".
    const auto fileName
        = [&](const wchar_t* pattern) { return (boost::wformat(pattern) % prefix % data.iteration).str(); };

    const std::uint64_t width = input.getWidth();
    const std::uint64_t height = input.getHeight();
    KELMIRO::utils::Texture<float> opacity(width, height, 1, 1);
    bool partialOpacity = false;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            // The ramp is applied before the comparison with 1, so it is the adjusted opacity that
            // decides whether the input counts as partly transparent.
            float a = input.getAlpha(Pixel(x, y));
            if (clampAlpha)
                a = rampAlpha(a);
            opacity(x, y, 0, 0) = a;
            partialOpacity = partialOpacity || a < 1.0f;
        }
    // With fully opaque input a division would change nothing, so the diffuse map is then written
    // as it is.
    const bool unpremultiply = partialOpacity && unpremultiplyDiffuse;

    // Pairs each map with its file name through a member pointer, so one loop serves them all and
    // a new map needs just one more entry here.
    const std::pair<typename FittingStep<T>::TexturePtr FittingData::*, const wchar_t*> maps[] = {
        {&FittingData::error, L"%siter%02d_error.exr"},          {&FittingData::normal, L"%siter%02d_normal.exr"},
        {&FittingData::anisorot, L"%siter%02d_anisorot.exr"},    {&FittingData::diffuse, L"%siter%02d_diffuse.exr"},
        {&FittingData::specular, L"%siter%02d_specular.exr"},    {&FittingData::lobe, L"%siter%02d_lobe.exr"},
        {&FittingData::fresnel, L"%siter%02d_fresnel.exr"},      {&FittingData::ccNormal, L"%siter%02d_ccn.exr"},
        {&FittingData::ccIor, L"%siter%02d_ccior.exr"},          {&FittingData::sheen, L"%siter%02d_sheen.exr"},
        {&FittingData::sheenLobe, L"%siter%02d_sheen_lobe.exr"}, {&FittingData::bounds, L"%siter%02d_bounds.exr"},
        {&FittingData::stats, L"%siter%02d_stats.exr"},
    };
    int k = 0;
    for (const auto& [member, pattern] : maps) {
        // Counted for unset maps too, so the progress depends on the place in the table. The 13
        // entries reach 13/15, the material file starts at 14/15 and the end reports 1; a longer
        // table needs a larger divisor.
        ++k;
        const auto& texture = data.*member;
        if (!texture)
            continue;
        report(k / 15.0);
        KELMIRO::utils::ImageHeader header;
        header.storeAsHalf = true;
        const std::wstring path = fileName(pattern);
        const vk::Image<float>* image = texture.get();
        KELMIRO::utils::Texture<float> unpremultiplied;
        // The divided colours go to a separate texture, because the maps in data are still used by
        // the fit and must keep their values.
        if (member == &FittingData::diffuse && unpremultiply) {
            unpremultiplyAlpha(texture.get(), &opacity, &unpremultiplied, nullptr, false);
            image = &unpremultiplied;
        }
        fitting::utils::writeDebugDump([&] {
            // A false result is turned into an exception, since that is how a failure gets out of
            // the callback to writeDebugDump.
            if (!KELMIRO::utils::saveOpenEXR(path, *image, header, true))
                throw std::runtime_error("could not write " + vk::toUtf8(path));
        });
    }

    report(14.0 / 15.0);
    const boost::filesystem::path dumpPath = vk::utf8BoostPath(fileName(L"%siter%02d.ymf"));
    // Prefix "out/fit_" and iteration 3 lead to "out/ymf/fit_iter03.ymf".
    const boost::filesystem::path folder = dumpPath.parent_path() / "ymf";
    const boost::filesystem::path file = folder / dumpPath.filename();
    fitting::utils::writeDebugDump([&] {
        boost::system::error_code error;
        // An existing folder is no error, so later iterations can use it again. Only this last
        // level is created; its parent must exist.
        boost::filesystem::create_directory(folder, error);
        if (error)
            throw vk::FileWriteError(std::filesystem::path(file.native()), error);
        // The writer's mask argument reduces every map to its masked mean,
        // which a dump of the per-pixel state must not do; the mask is not
        // stored.
        writeFittingDataToYmf(data, vk::widePath(file), vk::widePath(dumpPath.filename()), physicalSize.data(),
                              &modelInfo, partialOpacity ? &opacity : nullptr, nullptr, nullptr, unpremultiply);
    });
    report(1.0);
}

// Matches the extern template declaration in the header, which leaves the float version to be
// compiled here once.
template class ImageDumpStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
