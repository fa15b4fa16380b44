#pragma once

#include "mview/TriangleMeshObject.h"

#include <cstdlib>
#include <memory>

// A mesh object whose stream records can be read and written without GL:
// nothing here draws or computes visibility.
class MeshObjectForFuzzing final : public KELMIRO::mview::TriangleMeshObject
{
public:
    std::unique_ptr<KELMIRO::mview::SceneObject> clone() const override
    {
        auto copy = std::make_unique<MeshObjectForFuzzing>();
        copyMeshTo(*copy);
        return copy;
    }
    void updateVisibility(const KELMIRO::mview::RenderSettings&, const KELMIRO::mview::Scene&,
                          KELMIRO::utils::ProgressListener*) override
    {
        std::abort();
    }
    void drawGL(const KELMIRO::mview::RenderSettings*, bool, bool) override { std::abort(); }
};
