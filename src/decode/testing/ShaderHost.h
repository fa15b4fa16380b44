#pragma once

#include "decode/TextureDecoderInterface.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A minimal renderer for the decoders' fragment shaders, for tests only: the
// common library, light extraction, inputs and main function that the stored
// sources expect of a host, with the same meaning (lights from uniforms, a
// flat patch in the xy plane whose world frame is its tangent frame, no
// global shadow, no parallax correction, identity colour spaces).
namespace KELMIRO::decode::shader_testing {

// The host's own switches.
struct RendererSwitches
{
    int pointLights = 0;
    int spotLights = 0;
    int surfelLights = 0;
    int quadLights = 0;
    int dirLights = 0;
    bool cubeMap = false;
    bool prefilteredDiffuse = false;
    bool prefilteredGauss = false;
    bool prefilteredRoughCoat = false;
    bool geometricNormalTest = false;
    bool viewerNormalCorrection = false;
    bool fullEnvEnergyConservation = false;
    bool specularAntialiasing = false;
    bool ambient = false;
    // FORCE_USING_GAUSSIAN2_APPROX: 0 (unset), 1 or 2.
    int gaussian2Approx = 0;

    std::string defines() const;
    // Short, for test messages.
    std::string name() const;
};

// No lights, all light kinds with the shading switches, the cube map, and
// the prefiltered diffuse, Gaussian and rough-coat maps.
std::vector<RendererSwitches> rendererVariants();
// Lights through either Gaussian2 approximation, which only the SVBRDF
// shader knows.
std::vector<RendererSwitches> gaussian2ApproximationVariants();

// "#version 450 compatibility", the switches, the host library, the
// decoder's text and a main writing shade_btf() to gl_FragColor.
std::string hostFragmentSource(const std::string& decoderText, const RendererSwitches& switches);
// A shader with a main of its own (a shadow pass) behind the version line
// and the host library.
std::string hostShadowSource(const std::string& decoderText);
// The matching vertex shader: a patch over clip space [-1, 1]^2, texture
// coordinates [0, 1]^2, world positions scaled by "patchSize" / 2.
std::string hostVertexSource();

// Compiles each (name, decoder text) under each variant with
// glslangValidator in one run; the failures by "name [variant]".
std::map<std::string, std::string> glslangFailures(
    const std::vector<std::pair<std::string, std::string>>& decoderTexts,
    const std::vector<RendererSwitches>& variants);

// Compiles and links vertex and fragment shader on the current GL context;
// nothing on success, else the reason.
std::optional<std::string> linkFailure(const std::string& fragmentSource);

// One rendering of a decoder's export on the current GL context.
struct PatchRendering
{
    RendererSwitches switches;
    // Towards the camera, in the patch's frame (= world frame).
    std::array<float, 3> viewDirection{0.0f, 0.0f, 1.0f};
    // Host uniforms such as "dirLightDirections" (float values; vectors and
    // arrays flattened).
    std::map<std::string, std::vector<float>> hostUniforms;
    // When set, "env_gauss" holds this RGBA on every face at every filter
    // width (RGB radiance, alpha the share not left to the ambient light).
    std::optional<std::array<float, 4>> uniformGaussEnvironment;
    int width = 4;
    int height = 4;
};

// One directional light of unit irradiance from `light`, seen from `view`;
// its size is small enough that no lobe reaches the 1 / solid angle bound.
PatchRendering directionalLightRendering(const std::array<float, 3>& light, const std::array<float, 3>& view);

// Renders the decoder's fragment shader with its textures and uniforms over
// a patch of width x height pixels; RGBA per pixel, rows from the bottom,
// pixel (x, y) at texture position ((x + 0.5) / width, (y + 0.5) / height).
// Nothing, with the reason in `error`, when it cannot be drawn.
std::optional<std::vector<float>> renderPatch(const ymf::decoding::v1_9::detail::TextureDecoderInterface& decoder,
                                              const PatchRendering& rendering, std::string& error);

// Cases (a, b) of a list such that every pair of values of two different
// dimensions occurs in at least one case: dimension sizes in, one index per
// dimension out. Greedy, so not minimal, but small.
std::vector<std::vector<int>> pairwiseCover(const std::vector<int>& sizes);

} // namespace KELMIRO::decode::shader_testing
