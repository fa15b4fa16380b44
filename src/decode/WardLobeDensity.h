#pragma once

namespace KELMIRO::decode {

// Density of the reflected direction for an isotropic Ward lobe when called
// with a = alpha², b = the given direction · half vector, c = cos θh and
// d = tan θh: exp(e) · 0.25 / (π · a · b · c³), e = -d² / a clamped to
// [-30, 30] so grazing half vectors neither overflow nor vanish.
float wardLobeDensity(float a, float b, float c, float d);

} // namespace KELMIRO::decode
