/*
 * Writes a float vector as its shape, a storage flag and, if it has storage, a count and raw
 * elements, while a 3 x 3 matrix becomes nine raw floats inside its own versioned object.
 */
#include "vk/image/MatrixArchiving.h"

#include "vk/serialization/Archiver.h"

namespace vk::serialization {

void ObjectArchiving<Eigen::VectorXf>::write(Archiver& archiver, const Eigen::VectorXf& vector)
{
    archiver.writeUInt64(static_cast<std::uint64_t>(vector.rows()));
    archiver.writeUInt64(static_cast<std::uint64_t>(vector.cols()));
    const bool hasStorage = vector.data() != nullptr;
    archiver.writeBool(hasStorage);
    if (!hasStorage)
        return;
    const auto count = static_cast<std::uint64_t>(vector.size());
    archiver.writeUInt64(count);
    archiver.writeBytes(vector.data(), count * sizeof(float));
}

void ObjectArchiving<vk::MatrixT<float, 3, 3>>::write(Archiver& archiver, const vk::MatrixT<float, 3, 3>& matrix)
{
    const std::uint64_t start = archiver.writeVersion(0);
    // No shape or count is written, so a reader must already know the size.
    archiver.writeBytes(matrix.data(), 9 * sizeof(float));
    archiver.endObject(start);
}

} // namespace vk::serialization
