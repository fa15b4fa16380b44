/*
 * Converts fitted colour vectors between the space they are fitted in and the form they are
 * delivered in, and supplies the weights that reduce a colour to one intensity. The base converter
 * averages, the fill-up converter appends zero channels, and the trichromatic one applies a matrix
 * or its inverse. In the trichromatic case toIntensity rewrites its argument into the working
 * space and toOutput takes it back, so calling toIntensity twice in a row converts twice.
 */
#include "fitting/svbrdffitting/ColorConverter.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "utils/Matrix3.h"

namespace KELMIRO::fitting::svbrdffitting {

template <class T>
T ColorConverter<T>::toIntensity(std::vector<T>& colour) const
{
    T sum = 0;
    for (const T v : colour)
        sum += v;
    return sum / static_cast<T>(colour.size());
}

template <class T>
Eigen::MatrixXd ColorConverter<T>::channelWeights(std::uint64_t channels) const
{
    const double weight = 1.0 / static_cast<double>(channels);
    return Eigen::MatrixXd::Constant(1, static_cast<Eigen::Index>(channels), weight);
}

template <class T>
void FillupColorConverter<T>::toOutput(std::vector<T>& colour) const
{
    // Longer vectors are refused first, because the resize below would otherwise cut channels off
    // silently.
    if (colour.size() > channels) {
        std::ostringstream text;
        // The classic locale keeps digit grouping out of the message, so 1000 channels print as
        // 1000 under every global locale.
        text.imbue(std::locale::classic());
        text << "This FillupColorConverter expects input vectors with " << channels << " channels";
        throw std::runtime_error(text.str());
    }
    colour.resize(channels, T(0));
}

namespace {

void requireThreeChannels(std::size_t count)
{
    if (count != 3)
        throw std::runtime_error("TrichromaticColorConverter expects input vectors with 3 channels");
}

} // namespace

template <class T>
TrichromaticColorConverter<T>::TrichromaticColorConverter(
    const brdffitting::ColorConversionInfo& info, const boost::shared_ptr<const ymf::resource::ColorSpec>& outputSpec,
    const Eigen::MatrixXd& weights)
{
    toOutputMatrix = brdffitting::trichromaticMatrix(outputSpec, *brdffitting::checkedColorSpec(info.workingSpace),
                                                     true);
    const brdffitting::Matrix3 toXyz = info.toXyzMatrixOf(true);
    float q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = static_cast<float>(weights(0, i));
    // With weights (0, 1, 0) entry i becomes toXyz[3i + 1]. The results are later multiplied with
    // working-space values.
    for (int i = 0; i < 3; ++i)
        intensityWeights[i] = toXyz[3 * i] * q[0] + toXyz[3 * i + 1] * q[1] + toXyz[3 * i + 2] * q[2];
}

template <class T>
T TrichromaticColorConverter<T>::toIntensity(std::vector<T>& colour) const
{
    requireThreeChannels(colour.size());
    vk::MatrixT<float, 3, 3> m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = toOutputMatrix[3 * r + c];
    // The stored matrix leads from working space to output, so its inverse leads back; it is
    // computed anew on each call.
    const vk::MatrixT<float, 3, 3> inverse = KELMIRO::utils::inverse(m);
    // A copy is needed because every row reads all three old values while colour is being
    // overwritten.
    const float v[3] = {colour[0], colour[1], colour[2]};
    T intensity = 0;
    for (int r = 0; r < 3; ++r) {
        colour[r] = inverse(r, 0) * v[0] + inverse(r, 1) * v[1] + inverse(r, 2) * v[2];
        intensity += intensityWeights[r] * colour[r];
    }
    return intensity;
}

template <class T>
void TrichromaticColorConverter<T>::toOutput(std::vector<T>& colour) const
{
    requireThreeChannels(colour.size());
    const float v[3] = {colour[0], colour[1], colour[2]};
    for (int r = 0; r < 3; ++r)
        colour[r] = toOutputMatrix[3 * r] * v[0] + toOutputMatrix[3 * r + 1] * v[1] + toOutputMatrix[3 * r + 2] * v[2];
}

template <class T>
Eigen::MatrixXd TrichromaticColorConverter<T>::channelWeights(std::uint64_t channels) const
{
    if (channels != 3)
        throw std::runtime_error("TrichromaticColorConverter expects only 3 channels");
    Eigen::MatrixXd weights(1, 3);
    for (int i = 0; i < 3; ++i)
        weights(0, i) = intensityWeights[i];
    return weights;
}

// The member definitions live in this source file, so another value type needs its own
// instantiation here to link.
template class ColorConverter<float>;
template class FillupColorConverter<float>;
template class TrichromaticColorConverter<float>;

} // namespace KELMIRO::fitting::svbrdffitting
