/*
 * Fills the car-paint encoder's settings from an import's optional, typed settings, putting a
 * default wherever a key yields no value. The fields are set in a fixed order, because the flake
 * angle counts at the end are computed from the coat index and AL set before them.
 */
#include "import/CarPaintEncoderSettings.h"

#include "fitting/carpaint/FlakeThetaCounts.h"
#include "import/ImporterSettings.h"

namespace KELMIRO::import {
namespace {

// Read by the encoder set-up only, so they have no key functions.
const std::string patchSizeKey = "PatchSize";
const std::string debugDirKey = "DebugDir";

} // namespace

fitting::carpaint::v2::EncoderSettings makeEncoderSettings(const ImporterSettings& settings)
{
    fitting::carpaint::v2::EncoderSettings result;
    if (settings.getBool(ImporterSettings::keyClearCoat()).value_or(true))
        result.clearCoatIor = settings.getFloat(ImporterSettings::keyIOR()).value_or(1.5f);
    else
        result.clearCoatIor = 1.0f;
    result.fixedF0 = settings.getFloat(ImporterSettings::keyF0()).value_or(0.5f);
    result.flakeTextureSize = settings.getInt(ImporterSettings::keyFlakeTextureSize()).value_or(512);
    result.flakeTextureAL = settings.getFloat(ImporterSettings::keyFlakeTextureAL()).value_or(7.5f);
    result.patchSize = settings.getInt(patchSizeKey).value_or(8);
    // Must be read before the counts are overwritten below: the default is the ratio of the
    // encoder's own initial counts, 12 / 24 = 0.5.
    const float defaultCompression = static_cast<float>(result.numThetaI) / static_cast<float>(result.numThetaF);
    const float thetaICompression
        = settings.getFloat(ImporterSettings::keyFlakeTextureThetaIComp()).value_or(defaultCompression);
    // Uses the index chosen above, so switching the coat off changes the angle counts too.
    const auto [numThetaF, numThetaI] = fitting::carpaint::v2::flakeThetaCounts(
        result.flakeTextureAL, thetaICompression, result.nonRefractiveClearCoat, result.clearCoatIor);
    result.numThetaF = numThetaF;
    result.numThetaI = numThetaI;
    result.encodeRGB = settings.getBool(ImporterSettings::keyEncodeRGB()).value_or(true);
    result.debugDirectory = settings.getWString(debugDirKey).value_or(std::wstring());
    return result;
}

} // namespace KELMIRO::import
