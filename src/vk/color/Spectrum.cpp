/*
 * Pairs wavelengths with values, compares two such pairs exactly and writes them out. One
 * constructor holds the length check and the other delegates to it, so neither can skip it.
 */
#include "vk/color/Spectrum.h"

#include "vk/image/MatrixArchiving.h"
#include "vk/serialization/Values.h"

#include <stdexcept>

namespace vk {

Spectrum::Spectrum(Eigen::VectorXf wavelengths, Eigen::VectorXf values)
    : wavelengths(std::move(wavelengths)), values(std::move(values))
{
    // The parameters hide the members and have already been moved from, so without this-> the
    // check would look at the wrong vectors.
    if (this->wavelengths.size() != this->values.size())
        throw std::invalid_argument("spectrum wavelengths and values differ in length");
}

Spectrum::Spectrum(const std::vector<float>& wavelengths, const std::vector<float>& values)
    : Spectrum(Eigen::Map<const Eigen::VectorXf>(wavelengths.data(), static_cast<Eigen::Index>(wavelengths.size())),
               Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size())))
{
}

bool operator==(const Spectrum& a, const Spectrum& b)
{
    // Sizes go first because Eigen's == needs operands of equal size.
    return a.wavelengths.size() == b.wavelengths.size() && a.values.size() == b.values.size()
           && a.wavelengths == b.wavelengths && a.values == b.values;
}

void Spectrum::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, wavelengths);
    vk::serialization::write(archiver, values);
}

} // namespace vk
