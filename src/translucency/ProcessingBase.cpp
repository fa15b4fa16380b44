/*
 * Writes the debug files of the fitting objects: images through the object's own folder and level,
 * text lists through free functions that take a full path. setDebugOutput decides whether an
 * object writes images at all, and forwardDebugOutput hands that setting to a child with one level
 * less. The free functions don't consult this state, so a caller that wants them silent must check
 * isDebugEnabled itself.
 */
#include "translucency/ProcessingBase.h"

#include "translucency/TranslucentMaterial.h"
#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"
#include "vk/image/Image.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

std::ofstream openForWriting(const std::filesystem::path& path, const char* suffix)
{
    std::ofstream stream(path, std::ios::out | std::ios::trunc);
    if (!stream)
        throw std::runtime_error("Cannot open file " + path.string() + suffix);
    // The classic locale keeps the decimal point and leaves out digit grouping whatever the global
    // locale is, so the files read the same everywhere.
    stream.imbue(std::locale::classic());
    return stream;
}

template <typename T> void writeList(const std::vector<T>& values, const std::filesystem::path& path, int precision)
{
    std::ofstream stream = openForWriting(path, " for writing");
    stream.precision(precision);
    for (const T value : values)
        stream << value << std::endl;
}

} // namespace

void ProcessingBase::setDebugOutput(const std::filesystem::path& folder, int level)
{
    debugFolder = folder;
    debugLevel = level;
    // A folder with level 0 is stored but stays disabled, and then no directory is created.
    debugEnabled = !folder.empty() && level > 0;
    if (debugEnabled)
        std::filesystem::create_directories(folder);
}

void ProcessingBase::forwardDebugOutput(ProcessingBase& child, const std::string& name) const
{
    // A disabled parent returns without touching the child, which keeps whatever output it was
    // given before.
    if (!debugEnabled)
        return;
    // With level 2 here the child gets 1 and still writes; a grandchild would get 0 and stay
    // silent.
    child.setDebugOutput(name.empty() ? debugFolder : debugFolder / std::filesystem::path(name), debugLevel - 1);
}

void ProcessingBase::writeDebugImage(const vk::Image<float>& image, const std::string& name) const
{
    if (!debugEnabled)
        return;
    utils::ImageHeader header;
    header.storeAsHalf = true;
    const std::filesystem::path path = debugFolder / std::filesystem::path(name);
    // A file that cannot be written throws vk::FileWriteError with the
    // system's reason; an image the writer refuses comes back as false.
    if (!utils::saveOpenEXR(vk::widePath(path), image, header, true))
        throw std::runtime_error("Cannot open file " + vk::toUtf8(vk::displayPath(path)) + " for writing");
}

void writeFloatList(const std::vector<float>& values, const std::filesystem::path& path, int precision)
{
    writeList(values, path, precision);
}

void writeDoubleList(const std::vector<double>& values, const std::filesystem::path& path, int precision)
{
    writeList(values, path, precision);
}

void writeSpot(std::ostream& stream, const Spot& spot)
{
    for (const auto& corner : spot.corners)
        stream << corner[0] << ' ' << corner[1] << '\t';
    // No line break here, so writeCurves can append the channel values to the same line.
    stream << spot.height << '\t' << spot.weight;
}

void writeCurves(const std::vector<Curve>& curves, const std::filesystem::path& path)
{
    std::ofstream stream = openForWriting(path, "");
    stream.precision(6);
    for (const Curve& curve : curves) {
        // Three channels and 10 spots give the header "10 10 10".
        for (std::int64_t c = 0; c < curve.numChannels; ++c)
            stream << (c > 0 ? " " : "") << curve.spots.size();
        stream << '\n';
        for (std::size_t i = 0; i < curve.spots.size(); ++i) {
            writeSpot(stream, curve.spots[i]);
            for (std::int64_t c = 0; c < curve.numChannels; ++c)
                stream << ' ' << curve.value(i, static_cast<std::size_t>(c));
            stream << '\n';
        }
    }
}

void writeMaterialParameters(const TranslucentMaterial& material, const std::filesystem::path& path, int precision)
{
    std::ofstream stream = openForWriting(path, " for writing");
    stream.precision(precision);
    // The shorter coefficient sets the count, so neither is indexed past its end.
    const std::size_t count = std::min(material.sigmaA.getChannelCount(), material.sigmaS.getChannelCount());
    for (std::size_t i = 0; i < count; ++i)
        stream << material.sigmaA[i] << ' ' << material.sigmaS[i] << std::endl;
}

} // namespace KELMIRO::translucency
