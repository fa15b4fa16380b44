/*
 * Holds the name tables of three enumerations, each in the order of its enumerators, so that value
 * and name share an index.
 */
#include "utils/ThumbnailEnumerations.h"

namespace Libraries::Materials::Thumbnails {

const char* const ECreatorBase::names[2] = {"Kelmiro", "YmfDecodingSDK"};

const char* const EIlluminationBase::names[3] = {"PointLight", "DirectionalLight", "AreaLight"};

const char* const ETechniqueBase::names[2] = {"CPUDecoder", "OpenGL"};

} // namespace Libraries::Materials::Thumbnails
