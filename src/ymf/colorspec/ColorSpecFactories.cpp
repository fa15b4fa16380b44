/*
 * Builds non-spectral colour specifications from a matrix or a colour space and holds the shared
 * ones for sRGB and XYZ. A matrix is either turned into a colour space and passed on to
 * makeColorSpecFromColorSpace, or kept as the projection itself. What is made here starts with
 * defaultSpectralReconstruction(), which does not count as a reconstruction until
 * withSpectralReconstruction supplies one.
 */
#include "ymf/colorspec/ColorSpecFactories.h"

#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace ymf::resource {

boost::shared_ptr<const ColorSpec> makeColorSpecFromMatrix(const vk::MatrixT<float, 3, 3>& toXYZ, bool asColorSpace,
                                                           const std::string& name)
{
    if (asColorSpace)
        return makeColorSpecFromColorSpace(KELMIRO::utils::TrichromaticColorSpace(vk::ColorSpace::fromMatrixToXYZ(toXYZ)),
                                           true, name);
    return boost::make_shared<NonSpectralColorSpec>(name, makeSpectralProjectionFromMatrix(toXYZ),
                                                    defaultSpectralReconstruction());
}

boost::shared_ptr<const ColorSpec> makeColorSpecFromColorSpace(const KELMIRO::utils::TrichromaticColorSpace& space,
                                                               bool keepMatrix, const std::string& fallbackName)
{
    // The library's name takes precedence, so a caller's name is lost when the space is a known
    // one.
    std::string name = space.colorSpace.getName();
    if (name.empty())
        name = fallbackName;
    return boost::make_shared<NonSpectralColorSpec>(name, makeSpectralProjectionFromColorSpace(space, keepMatrix),
                                                    defaultSpectralReconstruction());
}

boost::shared_ptr<const ColorSpec> makeCustomColorSpec(const vk::ColorSpace& space)
{
    return makeColorSpecFromColorSpace(KELMIRO::utils::TrichromaticColorSpace(space), false, "custom");
}

const boost::shared_ptr<const NonSpectralColorSpec>& nonSpectralColorSpecSRGB_E()
{
    static const boost::shared_ptr<const NonSpectralColorSpec> instance =
        boost::make_shared<const NonSpectralColorSpec>("sRGB,E", projectionSRGB_E(), defaultSpectralReconstruction());
    return instance;
}

const boost::shared_ptr<const ColorSpec>& colorSpecSRGB_E()
{
    // The base-class pointer needs a static of its own: converting in the return statement would
    // make a temporary, and the returned reference would dangle. Both statics own the same object,
    // so their pointers compare equal.
    static const boost::shared_ptr<const ColorSpec> instance = nonSpectralColorSpecSRGB_E();
    return instance;
}

const boost::shared_ptr<const NonSpectralColorSpec>& nonSpectralColorSpecXYZ_E()
{
    static const boost::shared_ptr<const NonSpectralColorSpec> instance =
        boost::make_shared<const NonSpectralColorSpec>("XYZ,E", projectionXYZ(), defaultSpectralReconstruction());
    return instance;
}

const boost::shared_ptr<const ColorSpec>& colorSpecXYZ_E()
{
    static const boost::shared_ptr<const ColorSpec> instance = nonSpectralColorSpecXYZ_E();
    return instance;
}

void multiplyInStorageOrder(vk::MatrixT<float, 3, 3>& m, const vk::MatrixT<float, 3, 3>& n)
{
    const float* a = m.data();
    const float* b = n.data();
    // The result is collected apart because a row of m is read for all three j; writing in place
    // would spoil a[3 * i] after j = 0. It also lets m and n be the same matrix. For i = 1, j = 2
    // the sum is a[3] * b[2] + a[4] * b[5] + a[5] * b[8].
    float product[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            product[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(product, product + 9, m.data());
}

} // namespace ymf::resource
