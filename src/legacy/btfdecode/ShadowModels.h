#pragma once

#include "brdf/SVBRDFShadowModel.h"

#include <memory>

// The shadow models of the legacy SVBRDF files are those of the current
// SVBRDF representation; only the choice by the file's shadow type is the
// legacy decoder's own.
namespace KELMIRO::legacy::btfdecode {

using SVBRDFShadowModel = brdf::SVBRDFShadowModel;
using PTMShadowModel = brdf::PTMShadowModel;
using CosLobesShadowModel = brdf::CosLobesShadowModel;
using ExplicitShadowModelBase = brdf::ExplicitShadowModelBase;
using ExplicitShadowModelDiffuse = brdf::ExplicitShadowModelDiffuse;
using ExplicitShadowModelColor = brdf::ExplicitShadowModelColor;

// Resolution of the tabulated models the legacy files store.
constexpr int kExplicitShadowResolution = 5;

// The model of a legacy shadow type (8 already read as 1): 1 PTM, 2 two
// cosine lobes, 3 a diffuse 5 x 5 grid, 4 a 5 x 5 grid of `channels`
// values; null for 0 and every other type.
std::unique_ptr<SVBRDFShadowModel> createLegacyShadowModel(int shadowType, int channels);

// Types 3 and 4 keep their parameters in a texture of their own.
constexpr bool isExplicitShadowType(int shadowType)
{
    return shadowType == 3 || shadowType == 4;
}

} // namespace KELMIRO::legacy::btfdecode
