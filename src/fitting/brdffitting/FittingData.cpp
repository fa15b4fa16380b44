/*
 * Implements the deep copy that lets a fit try values and throw them away. Construction duplicates
 * a record's scalars and arrays into blocks owned by the snapshot, assignFrom carries values from
 * one snapshot to another, and restoreTo writes them back into a caller's record. After
 * construction only values move: no array pointer is handed over, so each side keeps its own
 * storage. The blocks come from malloc and calloc and must be released with free.
 */
#include "fitting/brdffitting/FittingData.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace KELMIRO::fitting::brdffitting::data {

namespace {

// A null source or a zero count yields null, so an array the source lacks stays absent in the
// copy.
template <class T>
T* copyBlock(const T* source, std::uint64_t count)
{
    if (source == nullptr || count == 0)
        return nullptr;
    T* block = static_cast<T*>(std::malloc(sizeof(T) * count));
    if (block == nullptr)
        throw std::bad_alloc();
    std::copy_n(source, count, block);
    return block;
}

// Does nothing when either side is null; the target then keeps its earlier values.
template <class T>
void copyValues(const T* source, T* target, std::uint64_t count)
{
    if (source != nullptr && target != nullptr)
        std::copy_n(source, count, target);
}

// Leaves the array pointers and stepsStream alone. A new scalar in FittingData has to be added
// here and in restoreTo, which lists the fields itself.
template <class T>
void copyScalars(const FittingData<T>& from, FittingData<T>& to)
{
    std::copy_n(from.normal, 3, to.normal);
    to.rotation = from.rotation;
    std::copy_n(from.secondaryNormal, 3, to.secondaryNormal);
    to.secondaryValue = from.secondaryValue;
    to.diffuseScale = from.diffuseScale;
    to.iteration = from.iteration;
    to.error = from.error;
    to.diffuseIntegral = from.diffuseIntegral;
    to.specularIntegral = from.specularIntegral;
    to.sheenIntegral = from.sheenIntegral;
    to.debugPath = from.debugPath;
}

} // namespace

// The count of the B extras comes before that of the A extras. Both have the same type, so swapped
// arguments would compile and copy wrong lengths.
template <class T>
FittingDataSnapshot<T>::FittingDataSnapshot(const FittingData<T>& source, int numSpecular, int numFresnel,
                                            std::uint64_t numChannels, std::uint64_t numExtraB,
                                            std::uint64_t numExtraA, int numSheen)
    : numSpecular(numSpecular), numFresnel(numFresnel), numSheen(numSheen), numChannels(numChannels),
      numExtraA(numExtraA), numExtraB(numExtraB)
{
    copyScalars(source, data);
    // The stream is shared, not owned. It is set here once; assignFrom and restoreTo do not touch
    // it.
    data.stepsStream = source.stepsStream;
    // The destructor does not run for an object whose constructor throws, so blocks already
    // allocated must be freed here.
    try {
        // Colours and lobe always get a block of their own, even when the
        // source has none, so that trial values can be written into them.
        const auto owned = [](const T* from, std::uint64_t count) {
            // calloc may return null for zero elements, which would look like a failed allocation;
            // asking for at least one avoids that. The zeroed memory is also the value used when
            // the source has no array.
            T* block = static_cast<T*>(std::calloc(std::max<std::uint64_t>(count, 1), sizeof(T)));
            if (block == nullptr)
                throw std::bad_alloc();
            if (from != nullptr)
                std::copy_n(from, count, block);
            return block;
        };
        data.diffuseColor = owned(source.diffuseColor, numChannels);
        data.specularColor = owned(source.specularColor, numChannels);
        // A negative count would turn into a huge unsigned length, so it is cut to 0 first.
        data.lobeParameters = owned(source.lobeParameters, numSpecular > 0 ? numSpecular : 0);
        if (numFresnel > 0)
            data.fresnelParameters = copyBlock(source.fresnelParameters, numFresnel);
        // The sheen parameters decide: without them the sheen colour stays null too. With
        // parameters but no colour, the snapshot gets a zeroed colour block.
        if (numSheen > 0 && source.sheenParameters != nullptr) {
            data.sheenParameters = copyBlock(source.sheenParameters, numSheen);
            data.sheenColor = source.sheenColor ? copyBlock(source.sheenColor, numChannels)
                                                : owned(nullptr, numChannels);
        }
        data.extraParametersA = copyBlock(source.extraParametersA, numExtraA);
        data.extraParametersB = copyBlock(source.extraParametersB, numExtraB);
    } catch (...) {
        freeBlocks();
        throw;
    }
}

template <class T>
FittingDataSnapshot<T>::~FittingDataSnapshot()
{
    freeBlocks();
}

template <class T>
void FittingDataSnapshot<T>::freeBlocks()
{
    // Has to name every owned array. Null entries are fine, as free ignores them, which the
    // cleanup of a half-built snapshot relies on.
    for (T* block : {data.diffuseColor, data.specularColor, data.lobeParameters, data.fresnelParameters,
                     data.sheenColor, data.sheenParameters, data.extraParametersA, data.extraParametersB})
        std::free(block);
    // Cleared so that a second call finds nothing to free.
    data.diffuseColor = data.specularColor = data.lobeParameters = data.fresnelParameters = nullptr;
    data.sheenColor = data.sheenParameters = data.extraParametersA = data.extraParametersB = nullptr;
}

// Lengths are this snapshot's own counts, so an `other` with smaller counts would be read past its
// end.
template <class T>
void FittingDataSnapshot<T>::assignFrom(const FittingDataSnapshot& other)
{
    copyScalars(other.data, data);
    copyValues(other.data.diffuseColor, data.diffuseColor, numChannels);
    copyValues(other.data.specularColor, data.specularColor, numChannels);
    if (numSpecular > 0)
        copyValues(other.data.lobeParameters, data.lobeParameters, numSpecular);
    if (numFresnel > 0)
        copyValues(other.data.fresnelParameters, data.fresnelParameters, numFresnel);
    if (numSheen > 0) {
        copyValues(other.data.sheenColor, data.sheenColor, numChannels);
        copyValues(other.data.sheenParameters, data.sheenParameters, numSheen);
    }
    copyValues(other.data.extraParametersA, data.extraParametersA, numExtraA);
    copyValues(other.data.extraParametersB, data.extraParametersB, numExtraB);
}

// The target's arrays must hold at least the snapshot's counts. Arrays that are null on either
// side are skipped, and the target keeps its own stepsStream.
template <class T>
void FittingDataSnapshot<T>::restoreTo(FittingData<T>& target) const
{
    std::copy_n(data.normal, 3, target.normal);
    target.rotation = data.rotation;
    std::copy_n(data.secondaryNormal, 3, target.secondaryNormal);
    target.secondaryValue = data.secondaryValue;
    target.diffuseScale = data.diffuseScale;
    target.iteration = data.iteration;
    target.error = data.error;
    target.diffuseIntegral = data.diffuseIntegral;
    target.specularIntegral = data.specularIntegral;
    target.sheenIntegral = data.sheenIntegral;
    target.debugPath = data.debugPath;
    copyValues(data.diffuseColor, target.diffuseColor, numChannels);
    copyValues(data.specularColor, target.specularColor, numChannels);
    if (numSpecular > 0)
        copyValues(data.lobeParameters, target.lobeParameters, numSpecular);
    if (numFresnel > 0)
        copyValues(data.fresnelParameters, target.fresnelParameters, numFresnel);
    if (numSheen > 0) {
        copyValues(data.sheenColor, target.sheenColor, numChannels);
        copyValues(data.sheenParameters, target.sheenParameters, numSheen);
    }
    copyValues(data.extraParametersA, target.extraParametersA, numExtraA);
    copyValues(data.extraParametersB, target.extraParametersB, numExtraB);
}

// Pairs with the extern template in the header. Another value type needs a line in both places, as
// the definitions are visible only here.
template class FittingDataSnapshot<float>;

} // namespace KELMIRO::fitting::brdffitting::data
