/*
 * Turns the parameter maps at one pixel into a flat record of angles, levels and colours, and does
 * arithmetic, distance and threshold tests on such records. The cluster code builds a record for
 * each pixel of a cluster, and for the previous state if there is one, and pushes values and
 * changes into per-cluster statistics that can later be looked up by pixel. The dump functions
 * write outliers, images and statistics for debugging. Normals are kept as two angles, so the true
 * angle between two of them is computed separately and stored in its own field.
 */
#include "fitting/svbrdffitting/ParameterSpaceDatum.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <fstream>
#include <locale>
#include <stdexcept>

#include <boost/format.hpp>

#include "fitting/utils/DebugDumps.h"
#include "utils/FreeImageWriting.h"
#include "utils/StringEncoding.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// The scalar fields have type T while the colours are doubles, so op must accept both; that is why
// the callers pass lambdas with auto parameters.
template <class T, class Op>
ParameterSpaceDatum<T> combineDatums(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b, Op op)
{
    ParameterSpaceDatum<T> r;
    // The cast is needed because op may widen: scaling a float field by a double factor yields a
    // double.
    for (std::size_t i = 0; i < r.fields.size(); ++i)
        r.fields[i] = static_cast<T>(op(a.fields[i], b.fields[i]));
    for (std::size_t i = 0; i < 3; ++i) {
        r.diffuseColor[i] = op(a.diffuseColor[i], b.diffuseColor[i]);
        r.specularColor[i] = op(a.specularColor[i], b.specularColor[i]);
    }
    return r;
}

// Passes the same record twice and ignores the second value, so that there is one loop over the
// members to maintain.
template <class T, class Op> ParameterSpaceDatum<T> mapDatum(const ParameterSpaceDatum<T>& a, Op op)
{
    return combineDatums(a, a, [&](auto x, auto) { return op(x); });
}

// The image writer takes a wide path while the dump prefix is a narrow string, read here in the
// ANSI code page. The text dumps open the narrow name directly.
std::wstring widePath(const std::string& narrow)
{
    return KELMIRO::utils::toWideString(narrow, KELMIRO::utils::StringEncoding::AnsiCodePage);
}

} // namespace

template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::operator-(const ParameterSpaceDatum& o) const
{
    return combineDatums(*this, o, [](auto x, auto y) { return x - y; });
}
template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::operator+(const ParameterSpaceDatum& o) const
{
    return combineDatums(*this, o, [](auto x, auto y) { return x + y; });
}
// Member by member, not a dot product: the result is again a full record.
template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::operator*(const ParameterSpaceDatum& o) const
{
    return combineDatums(*this, o, [](auto x, auto y) { return x * y; });
}
template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::operator*(double s) const
{
    return mapDatum(*this, [s](auto x) { return x * s; });
}
// Dividing by zero yields infinities or NaN rather than an exception; sanitize() can turn those
// into zeros.
template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::operator/(double s) const
{
    return mapDatum(*this, [s](auto x) { return x / s; });
}
template <class T> ParameterSpaceDatum<T> ParameterSpaceDatum<T>::abs() const
{
    return mapDatum(*this, [](auto x) { return std::abs(x); });
}
// Replaces NaN and both infinities by 0 and leaves finite values alone. The zero is built in the
// type of x, so both branches of the conditional agree for fields and colours.
template <class T> void ParameterSpaceDatum<T>::sanitize()
{
    *this = mapDatum(*this, [](auto x) { return std::isfinite(x) ? x : decltype(x)(0); });
}

// Normal and diffuse maps are required and throw when missing. The other maps are optional, and
// without them their fields keep the defaults of a new record. A map that is present but too small
// for the pixel throws as well.
template <class T>
ParameterSpaceDatum<T> makeParameterSpaceDatum(const typename FittingStep<T>::FittingData& data,
                                               const typename SampleIndexProvider<T>::SpatialIndex& px)
{
    using D = ParameterSpaceDatum<T>;
    if (!data.normal || data.normal->isEmpty())
        throw std::runtime_error("No normal data found?!");
    // Maps of another size than the normals would be read out of bounds.
    const auto at = [&](const auto& texture) -> const T* {
        if (px.x >= texture->width() || px.y >= texture->height())
            throw std::runtime_error("parameter map smaller than the pixel position");
        // Points at the first channel of the texel; the code below indexes the further channels
        // from there.
        return &(*texture)(px.x, px.y, 0, 0);
    };
    D d;
    const T* n = at(data.normal);
    // Must come before n[1] and n[2] are read, which would otherwise belong to a neighbouring
    // texel or lie past the end.
    if (data.normal->channels() < 3)
        throw std::runtime_error("No normal data found?!");
    // Expects a unit normal, as acos of a z outside [-1, 1] is NaN. (0, 0, 1) gives polar 0 and
    // azimuth 0; (0, 1, 0) gives pi/2 for both.
    d.fields[D::NORMAL_POLAR] = std::acos(n[2]);
    d.fields[D::NORMAL_AZIMUTH] = std::atan2(n[1], n[0]);
    if (data.anisorot && !data.anisorot->isEmpty())
        d.fields[D::ANISOTROPY_ROTATION] = *at(data.anisorot);
    // The level is the mean over the channels, so (0.2, 0.4, 0.6) gives 0.4. The colour is filled
    // for three-channel maps alone; for a one-channel map the level is the value itself and the
    // colour keeps its default.
    const auto level = [&](const auto& texture, typename D::Field field, std::array<double, 3>& colour) {
        const T* v = at(texture);
        const std::uint64_t channels = texture->channels();
        T sum = 0;
        for (std::uint64_t c = 0; c < channels; ++c)
            sum += v[c];
        d.fields[field] = channels > 0 ? sum / static_cast<T>(channels) : T(0);
        if (channels == 3)
            colour = {v[0], v[1], v[2]};
    };
    if (!data.diffuse || data.diffuse->isEmpty())
        throw std::runtime_error("No diffuse data found?!");
    level(data.diffuse, D::DIFFUSE_LEVEL, d.diffuseColor);
    if (data.specular && !data.specular->isEmpty())
        level(data.specular, D::SPECULAR_LEVEL, d.specularColor);
    if (data.lobe && !data.lobe->isEmpty()) {
        const T* l = at(data.lobe);
        d.fields[D::LOBE_1] = l[0];
        // A one-channel lobe map has no second parameter, and reading l[1] would leave the texel.
        if (data.lobe->channels() > 1)
            d.fields[D::LOBE_2] = l[1];
    }
    if (data.fresnel && !data.fresnel->isEmpty())
        d.fields[D::FRESNEL] = *at(data.fresnel);
    // The three clear-coat fields are set together or not at all; one of the two maps alone is
    // ignored.
    if (data.ccNormal && !data.ccNormal->isEmpty() && data.ccIor && !data.ccIor->isEmpty()
        && data.ccNormal->channels() >= 3) {
        const T* c = at(data.ccNormal);
        d.fields[D::CC_NORMAL_POLAR] = std::acos(c[2]);
        d.fields[D::CC_NORMAL_AZIMUTH] = std::atan2(c[1], c[0]);
        d.fields[D::CC_IOR] = *at(data.ccIor);
    }
    return d;
}

// Rebuilds both unit vectors from polar angle and azimuth and returns the angle between them in
// radians, from 0 to pi. Azimuths alone would mislead: 3.1 and -3.1 differ by 6.2, yet in the xy
// plane those directions are only about 0.08 apart.
template <class T> T normalAngle(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b)
{
    using D = ParameterSpaceDatum<T>;
    // In double: a float dot product of equal normals is off by an ulp,
    // whose arc cosine is already 3e-4.
    const auto unit = [](const D& d) {
        const double p = d.fields[D::NORMAL_POLAR];
        const double az = d.fields[D::NORMAL_AZIMUTH];
        return std::array<double, 3>{std::sin(p) * std::cos(az), std::sin(p) * std::sin(az), std::cos(p)};
    };
    const auto u = unit(a);
    const auto v = unit(b);
    // Rounding can push the dot product of equal directions just above 1, where acos would return
    // NaN.
    const double dot = std::clamp(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], -1.0, 1.0);
    return static_cast<T>(std::acos(dot));
}

template <class T>
ParameterSpaceDatum<T> parameterDifference(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b)
{
    // The sign runs from a to b: a level of 0.2 in a and 0.5 in b gives +0.3.
    ParameterSpaceDatum<T> d = b - a;
    // Overwrites the plain subtraction of this field, which says nothing about the angle between
    // the two normals.
    d.fields[ParameterSpaceDatum<T>::NORMAL_CHANGE] = normalAngle(a, b);
    return d;
}

// Root of the sum of (offset + weight * difference) squared over the fields and both colours.
// Offset 1, weight 2 and difference 0.5 add 4 to the sum. With non-zero offsets two equal records
// have a non-zero distance; a member with weight and offset 0 drops out, provided its difference
// is finite.
template <class T>
T parameterDistance(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b,
                    const ParameterSpaceDatum<T>& weights, const ParameterSpaceDatum<T>& offsets)
{
    const ParameterSpaceDatum<T> diff = parameterDifference(a, b);
    T sum = 0;
    const auto add = [&](T o, T w, T d) {
        const T v = o + w * d;
        sum += v * v;
    };
    for (std::size_t i = 0; i < diff.fields.size(); ++i)
        add(offsets.fields[i], weights.fields[i], diff.fields[i]);
    for (std::size_t i = 0; i < 3; ++i) {
        add(static_cast<T>(offsets.diffuseColor[i]), static_cast<T>(weights.diffuseColor[i]),
            static_cast<T>(diff.diffuseColor[i]));
        add(static_cast<T>(offsets.specularColor[i]), static_cast<T>(weights.specularColor[i]),
            static_cast<T>(diff.specularColor[i]));
    }
    return std::sqrt(sum);
}

template <class T>
ParameterSpaceChangeComparator<T>::ParameterSpaceChangeComparator(std::uint32_t mask)
    : mask(mask)
{
    // Bits 0 to 12 are the criteria that compare() can set. A mask with none of them would make
    // every comparison pass, so it is refused here.
    if ((mask & 0x1fffu) == 0)
        throw std::runtime_error("ParameterChangeComparator requires at least one comparison criterion!");
}

template <class T>
bool ParameterSpaceChangeComparator<T>::compare(const ParameterSpaceDatum<T>& value,
                                                const ParameterSpaceDatum<T>& limit, std::uint32_t allowed,
                                                std::uint32_t& result)
{
    // NaN on either side fails the comparison and so exceeds.
    const auto exceeds = [&](std::size_t k) { return !(std::abs(limit.fields[k]) >= std::abs(value.fields[k])); };
    std::uint32_t bits = 0;
    // Bit k stands for field k, so the order of the first twelve fields fixes the meaning of the
    // masks.
    for (std::size_t k = 0; k < 12; ++k)
        if (exceeds(k))
            bits |= 1u << k;
    // The two colour differences share bit 12, and it is set when both exceed their limits; one of
    // them within its limit keeps it clear.
    if (exceeds(ParameterSpaceDatum<T>::DIFFUSE_COLOR_DIFFERENCE)
        && exceeds(ParameterSpaceDatum<T>::SPECULAR_COLOR_DIFFERENCE))
        bits |= 1u << 12;
    // A criterion must be enabled in the constructor's mask and in this call. If bits 0 and 3
    // exceed, the mask holds both and allowed holds bit 3, the result is 8 and the comparison
    // fails.
    result = bits & mask & allowed;
    // Holds the outcome of the latest call; for one particular call use the result parameter.
    lastResult.store(result);
    return result == 0;
}

void computeClusterInfo(ParameterSpaceClusterInfo& info, const FittingStep<float>::FittingData* previous,
                        const boost::shared_ptr<SampleIndexProvider<float>>& provider,
                        const SvbrdfInputData<float>& input, const FittingStep<float>::FittingData& current)
{
    static_cast<void>(input);
    using D = ParameterSpaceDatum<float>;
    if (!current.normal || current.normal->isEmpty())
        throw std::runtime_error("No normal data found?!");
    if (!provider)
        throw std::runtime_error("Invalid cluster index!");
    info.clusterMap = KELMIRO::utils::Texture<int>(current.normal->width(), current.normal->height(), 1, 1);
    // -1 marks pixels that belong to no cluster; clusterStatisticsAt refuses them.
    std::fill(info.clusterMap.data(), info.clusterMap.data() + info.clusterMap.elementCount(), -1);
    info.numClusters = provider->size();
    // Starts from empty statistics, so info can be reused without mixing in an earlier run.
    info.valueStatistics.assign(info.numClusters, ParameterStatistics());
    info.changeStatistics.assign(info.numClusters, ParameterStatistics());

    provider->reset();
    std::uint64_t c = 0;
    std::vector<SampleIndexProvider<float>::SpatialIndex> pixels;
    while (provider->nextWorkItem(c)) {
        // Checked before c is used, since it indexes both statistics lists below.
        if (c >= info.numClusters)
            throw std::runtime_error("Invalid cluster index!");
        provider->getSpatialIndices(c, pixels);
        // Row by row, left to right. Floating-point accumulation depends on the order, so a fixed
        // one keeps the results independent of how the provider lists its pixels.
        std::sort(pixels.begin(), pixels.end(),
                  [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        for (const auto& px : pixels) {
            if (px.x >= info.clusterMap.width() || px.y >= info.clusterMap.height())
                throw std::runtime_error("ParameterStatistics: Mismatch cluster map size and pixel coordinates!");
            // A pixel listed by two clusters counts in the statistics of both, while the map keeps
            // the one handled last.
            info.clusterMap(px.x, px.y, 0, 0) = static_cast<int>(c);
            const D v = makeParameterSpaceDatum<float>(current, px);
            D change;
            if (previous != nullptr) {
                const D p = makeParameterSpaceDatum<float>(*previous, px);
                // Absolute differences, so that a rise and a fall of the same size do not cancel
                // in the mean. The angle between the normals is then set separately.
                change = (v - p).abs();
                change.fields[D::NORMAL_CHANGE] = normalAngle(v, p);
            }
            info.valueStatistics[c].push(v);
            // Pushed even without a previous state, when the change is a default record, so both
            // lists receive the same number of samples per cluster.
            info.changeStatistics[c].push(change);
        }
    }
}

// Throws for an empty map or a position outside it, but returns -1 for a pixel without a cluster,
// so callers must test before indexing.
int clusterIndexAt(const ParameterSpaceClusterInfo& info, const SampleIndexProvider<float>::SpatialIndex& px)
{
    if (info.clusterMap.isEmpty())
        throw std::runtime_error("ParameterStatistics: Invalid cluster map!");
    if (px.x >= info.clusterMap.width() || px.y >= info.clusterMap.height())
        throw std::runtime_error("ParameterStatistics: Mismatch cluster map size and pixel coordinates!");
    return info.clusterMap(px.x, px.y, 0, 0);
}

// The reference points into info and becomes invalid once the statistics lists are rebuilt, for
// instance by computeClusterInfo.
const ParameterStatistics& clusterStatisticsAt(const ParameterSpaceClusterInfo& info, ClusterStatisticsKind which,
                                               const SampleIndexProvider<float>::SpatialIndex& px)
{
    const auto& list = which == ClusterStatisticsKind::VALUE ? info.valueStatistics : info.changeStatistics;
    const int index = clusterIndexAt(info, px);
    if (index < 0 || static_cast<std::uint64_t>(index) >= list.size())
        throw std::runtime_error("ParameterStatistics: Encountered invalid cluster index!");
    return list[static_cast<std::size_t>(index)];
}

OutlierDump::OutlierDump(std::uint64_t width, std::uint64_t height, std::string prefix)
    : width(width)
    , height(height)
    , prefix(std::move(prefix))
{
    // Gives each image of the four groups its own three-channel texture of the full size, which
    // writeDatumPixel can then fill without a null check.
    for (Group* group : {&change, &meandiff, &mean, &var})
        for (auto& image : *group)
            image = boost::shared_ptr<KELMIRO::utils::Texture<float>>(
                new KELMIRO::utils::Texture<float>(width, height, 1, 3));
    // Reserves room but adds no entries; writeOutlierDumps relies on the number of entries
    // matching the outliers.
    infos.reserve(1000);
}

void writeDatumPixel(OutlierDump::Group& group, const SampleIndexProvider<float>::SpatialIndex& px,
                     const ParameterSpaceDatum<float>& datum)
{
    for (std::size_t k = 0; k < 3; ++k) {
        auto& image = *group[k];
        if (px.x >= image.width() || px.y >= image.height())
            throw std::runtime_error("ParameterStatistics: Mismatch cluster map size and pixel coordinates!");
        // Spreads fields 0 to 8 over three images of three channels: image 1, channel 2 receives
        // field 5. Later fields are not drawn.
        for (std::size_t c = 0; c < 3; ++c)
            image(px.x, px.y, 0, c) = datum.fields[3 * k + c];
    }
}

void writeOutlierDumps(const OutlierDump& dump, const std::vector<SampleIndexProvider<float>::SpatialIndex>& outliers)
{
    // Infos and outliers are matched by index. If their counts differ the pairing is meaningless,
    // so the map then just marks positions and the text reports invalid info.
    const bool infosValid = dump.infos.size() == outliers.size();
    KELMIRO::utils::Texture<float> map(dump.width, dump.height, 1, 3);
    for (std::size_t i = 0; i < outliers.size(); ++i) {
        const auto& px = outliers[i];
        // An outlier outside the image is left out of the map but still listed in the text file.
        if (px.x >= dump.width || px.y >= dump.height)
            continue;
        // Small integers, exact as floats.
        map(px.x, px.y, 0, 0) = 1.0f;
        if (infosValid) {
            map(px.x, px.y, 0, 1) = static_cast<float>(static_cast<int>(dump.infos[i].criterion));
            map(px.x, px.y, 0, 2) = static_cast<float>(static_cast<int>(dump.infos[i].bits));
        }
    }
    const auto name = [&](const char* pattern) { return (boost::format(pattern) % dump.prefix).str(); };
    fitting::utils::writeDebugDump(
        [&] { KELMIRO::utils::saveTexture(widePath(name("%s_outliermap.exr")), map, false, false, nullptr, false); });
    const std::pair<const char*, const OutlierDump::Group*> groups[] = {{"%s_change%d.exr", &dump.change},
                                                                        {"%s_meandiff%d.exr", &dump.meandiff},
                                                                        {"%s_mean%d.exr", &dump.mean},
                                                                        {"%s_var%d.exr", &dump.var}};
    // Writes twelve images; for k = 0 and the prefix "run" the first is run_change0.exr.
    for (int k = 0; k < 3; ++k)
        for (const auto& [pattern, group] : groups)
            fitting::utils::writeDebugDump([&] {
                KELMIRO::utils::saveTexture(widePath((boost::format(pattern) % dump.prefix % k).str()),
                                            *(*group)[static_cast<std::size_t>(k)], false, false, nullptr, false);
            });

    std::ofstream text(name("%s_outliers.txt"), std::ios::trunc);
    if (!text)
        return;
    // The classic locale keeps digit grouping and decimal commas out of the file, whatever the
    // global locale is. The format objects below get it separately, as they do not take it from
    // the stream.
    text.imbue(std::locale::classic());
    const auto description = [](std::int32_t criterion) {
        switch (criterion) {
        case 0:
            return "None.";
        case 1:
            return "Cluster statistics on absolute parameter change.";
        case 2:
            return "User threshold on absolute parameter change.";
        case 3:
            return "Cluster statistics on parameter value.";
        default:
            return "Unknown.";
        }
    };
    for (std::size_t i = 0; i < outliers.size(); ++i) {
        const std::int32_t criterion = infosValid ? dump.infos[i].criterion : 0;
        const std::uint32_t bits = infosValid ? dump.infos[i].bits : 0;
        const char* what = infosValid ? description(criterion) : "INVALID OUTLIER INFO!";
        // Numbers are padded with zeros to three digits and the description to 50 characters, so
        // the columns line up. The flags are 32 binary digits with bit 0 at the far right: a value
        // of 5 ends in 101.
        text << boost::format("outlier#%03d (%03d,%03d) criterion=%d \"%-50s\"", std::locale::classic()) % i
                % outliers[i].x % outliers[i].y % criterion % what
             << " flags=" << std::bitset<32>(bits).to_string() << '\n';
    }
}

// Writes one line per cluster, with the mean and variance of seven selected fields. If the file
// cannot be opened it returns without an error.
void writeClusterStatistics(const OutlierDump& dump, const std::vector<ParameterStatistics>& statistics,
                            const std::string& which)
{
    using D = ParameterSpaceDatum<float>;
    std::ofstream text((boost::format("%s_%s.txt") % dump.prefix % which).str(), std::ios::trunc);
    if (!text)
        return;
    text.imbue(std::locale::classic());
    for (std::size_t i = 0; i < statistics.size(); ++i) {
        const auto& s = statistics[i];
        boost::format line("cluster#%02d n=%04d normal_change=(%7.4f, %7.4f) AR=(%5.3f, %5.3f) lobeP1=(%7.4f, "
                           "%7.4f) lobeP2=(%7.4f, %7.4f) fresnelF0=(%7.4f, %7.4f) diffuse=(%7.4f, %7.4f) "
                           "specular=(%7.4f, %7.4f)",
                           std::locale::classic());
        line % i % s.count;
        // The order must match the labels in the format text. It has 16 places: index, count and
        // seven pairs of mean and variance; a missing or extra argument makes boost::format throw
        // by default.
        for (const int f : {D::NORMAL_CHANGE, D::ANISOTROPY_ROTATION, D::LOBE_1, D::LOBE_2, D::FRESNEL,
                            D::DIFFUSE_LEVEL, D::SPECULAR_LEVEL})
            line % s.mean.fields[static_cast<std::size_t>(f)] % s.variance.fields[static_cast<std::size_t>(f)];
        text << line << '\n';
    }
}

// The template bodies are in this file, so float is the value type that other code can link
// against.
template struct ParameterSpaceDatum<float>;
template class ParameterSpaceChangeComparator<float>;
template ParameterSpaceDatum<float> makeParameterSpaceDatum<float>(const FittingStep<float>::FittingData&,
                                                                   const SampleIndexProvider<float>::SpatialIndex&);
template float normalAngle<float>(const ParameterSpaceDatum<float>&, const ParameterSpaceDatum<float>&);
template ParameterSpaceDatum<float> parameterDifference<float>(const ParameterSpaceDatum<float>&,
                                                               const ParameterSpaceDatum<float>&);
template float parameterDistance<float>(const ParameterSpaceDatum<float>&, const ParameterSpaceDatum<float>&,
                                        const ParameterSpaceDatum<float>&, const ParameterSpaceDatum<float>&);

} // namespace KELMIRO::fitting::svbrdffitting
