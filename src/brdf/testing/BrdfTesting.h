#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Sample geometries shared by the model tests.

namespace KELMIRO::brdf::brdftest {

struct Direction
{
    float v[3];
};

inline Direction directionAt(float thetaDegrees, float phiDegrees)
{
    const float t = thetaDegrees * 3.14159265f / 180.0f;
    const float p = phiDegrees * 3.14159265f / 180.0f;
    return {{std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)}};
}

struct SampleGeometry
{
    Direction normal, light, view;
    float rotation;
};

// Unit directions in the upper hemisphere of a slightly tilted normal, both
// at most 80 degrees from it, from a fixed seed.
inline std::vector<SampleGeometry> randomGeometries(int count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> theta(0.0f, 80.0f);
    std::uniform_real_distribution<float> phi(0.0f, 360.0f);
    std::uniform_real_distribution<float> tilt(0.0f, 20.0f);
    std::uniform_real_distribution<float> rotation(-3.0f, 3.0f);
    std::vector<SampleGeometry> samples;
    for (int i = 0; i < count; ++i) {
        SampleGeometry g;
        g.normal = directionAt(tilt(engine), phi(engine));
        // Directions relative to the tilted normal: build them around z and
        // keep those above the tilted surface.
        do {
            g.light = directionAt(theta(engine), phi(engine));
            g.view = directionAt(theta(engine), phi(engine));
        } while (g.normal.v[0] * g.view.v[0] + g.normal.v[1] * g.view.v[1] + g.normal.v[2] * g.view.v[2] < 0.05f ||
                 g.normal.v[0] * g.light.v[0] + g.normal.v[1] * g.light.v[1] + g.normal.v[2] * g.light.v[2] < 0.05f);
        g.rotation = rotation(engine);
        samples.push_back(g);
    }
    return samples;
}

inline float cosineOf(const Direction& a, const Direction& b)
{
    return std::max(0.0f, a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]);
}

} // namespace KELMIRO::brdf::brdftest
