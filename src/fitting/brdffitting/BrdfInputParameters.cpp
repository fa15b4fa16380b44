#include "fitting/brdffitting/BrdfInputParameters.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace KELMIRO::fitting::brdffitting {

template <class T>
BrdfInputParameters<T>::~BrdfInputParameters()
{
    clear();
}

template <class T>
void BrdfInputParameters<T>::clear()
{
    recordBlocks.clear();
    texelMap.clear();
    std::free(texelBlocks);
    std::free(uniformBlock);
    texelBlocks = nullptr;
    uniformBlock = nullptr;
    numFresnel = numSpecular = numRotation = numSheen = 0;
}

template <class T>
void BrdfInputParameters<T>::setFromFittingData(const data::FittingData<T>& data, std::uint64_t specular,
                                                std::uint64_t fresnel, std::uint64_t sheen)
{
    std::free(uniformBlock);
    uniformBlock = nullptr;
    numFresnel = fresnel;
    numSpecular = specular;
    numRotation = 1;
    numSheen = sheen;
    const std::uint64_t length = 2 + fresnel + specular + 1 + (sheen > 0 ? sheen + 1 : 0);
    uniformBlock = static_cast<T*>(std::calloc(length, sizeof(T)));
    if (uniformBlock == nullptr)
        throw std::bad_alloc();
    T* at = uniformBlock;
    *at++ = data.diffuseIntegral;
    *at++ = data.specularIntegral;
    if (data.fresnelParameters)
        for (std::uint64_t i = 0; i < fresnel; ++i)
            at[i] = data.fresnelParameters[i];
    at += fresnel;
    if (data.lobeParameters)
        for (std::uint64_t i = 0; i < specular; ++i)
            at[i] = data.lobeParameters[i];
    at += specular;
    *at++ = data.rotation;
    if (sheen > 0) {
        if (data.sheenParameters)
            for (std::uint64_t i = 0; i < sheen; ++i)
                at[i] = data.sheenParameters[i];
        at += sheen;
        *at = data.sheenIntegral;
    }
}

template <class T>
const T* BrdfInputParameters<T>::parameters(std::uint64_t recordIndex) const
{
    if (texelBlocks != nullptr) {
        // A record outside the list has no texel of this work item.
        if (recordIndex < recordBlocks.size())
            return recordBlocks[recordIndex];
    } else if (uniformBlock != nullptr) {
        return uniformBlock;
    }
    throw std::runtime_error("Invalid use of BrdfInputParameters!");
}

template class BrdfInputParameters<float>;

} // namespace KELMIRO::fitting::brdffitting
