/*
 * Checks what a decoder hands to a renderer: texture layouts, uniforms and shader text for the
 * desktop and ES render types. Most tests start from `loaded`, which writes a small synthetic file
 * in memory and reads it back, so the expected numbers follow from a known texel pattern. Tests
 * that need only the desktop shader text configure a decoder directly, since that text does not
 * depend on texels. Reads that could block run in a bounded child process, and the generated
 * desktop shaders are written to a temporary folder and compiled by the external glslangValidator,
 * which has to be on the PATH.
 */
#include "legacy/btfdecode/Svbrdf.h"

#include "brdf/testing/ShaderModelNames.h"
#include "legacy/common/LegacyBrdfModels.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "utils/TextureStruct.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// POSIX leaves it to the program to declare this variable; `validate` passes it on so that the
// compiler runs with the environment of the test.
extern char** environ;

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::svbrdfModelWord;
using ::testing::HasSubstr;

// A loaded decoder of `width` x 1 texels of the given model, shadow type and
// channels whose texel floats are 0.01 x their index within the texel.
std::unique_ptr<svbrdf> loaded(std::uint32_t model, std::uint32_t shadowType, std::uint32_t channels,
                               std::uint32_t width = 2)
{
    // The probe is configured only to learn `texelSize` for this combination. The layout needs
    // exactly that many floats per texel, because `load` throws when texels are short.
    svbrdf probe;
    probe.configure(static_cast<int>(model), static_cast<int>(shadowType), static_cast<int>(channels), 1);
    legacy::testing::SvbrdfLayout layout;
    layout.container.width = width;
    layout.container.height = 1;
    layout.modelWord = svbrdfModelWord(model, shadowType, channels);
    // Float 2 is the z of the normal and is set to 1 instead of 0.02, so every texel has the
    // normal (0, 0.01, 1), close to the surface normal, and the lobes are well defined.
    for (std::uint32_t t = 0; t < width; ++t)
        for (int f = 0; f < probe.texelSize; ++f)
            layout.texels.push_back(f == 2 ? 1.0f : 0.01f * static_cast<float>(f));
    legacy::testing::ByteWriter out;
    writeSvbrdf(out, layout);
    return legacy::testing::loadFromBytes<svbrdf>(out.bytes());
}

TEST(SvbrdfGpuExport, TextureCountsAndLayouts)
{
    DecodeWrapper::ParameterMap parameters;
    // Explicit diffuse grid: the parameters and the shadow atlas.
    const auto explicitGrid = loaded(6, 3, 3);
    // The shadow values leave the array texture here and become the last texture, hence index 1
    // below.
    EXPECT_EQ(explicitGrid->textureCount(renderGlsl), 2);
    utils::TextureStruct shadow;
    explicitGrid->texture(1, renderGlsl, shadow, parameters);
    EXPECT_EQ(shadow.name, "shadowTex");
    ASSERT_EQ(shadow.halfLevels.size(), 1u);
    // Each texel owns a 5 x 5 tile, so 2 x 1 texels give an atlas of 10 x 5.
    EXPECT_EQ(shadow.halfLevels[0].width(), 10u);
    EXPECT_EQ(shadow.halfLevels[0].height(), 5u);
    // The uniform counts texels, not atlas pixels: the shader multiplies the texel index by 5
    // itself to find the tile.
    EXPECT_EQ(boost::get<std::vector<float>>(parameters.at("textureSize")), (std::vector<float>{2.0f, 1.0f}));
    // PTM parameters stay in the array texture: 16 floats in 4 layers.
    const auto ptm = loaded(6, 1, 3);
    EXPECT_EQ(ptm->textureCount(renderGlsl), 1);
    utils::TextureStruct array;
    ptm->texture(0, renderGlsl, array, parameters);
    EXPECT_EQ(array.name, "svbrdfTex");
    EXPECT_TRUE(array.isArray);
    EXPECT_EQ(array.minFilter, utils::TextureStruct::glLinearMipmapLinear);
    EXPECT_EQ(array.wrapS, utils::TextureStruct::glRepeat);
    ASSERT_EQ(array.halfLevels.size(), 1u);
    // 3 normal floats, 6 colour floats, 1 roughness and 6 polynomial coefficients make 16, which
    // fills 4 layers of 4.
    EXPECT_EQ(array.halfLevels[0].depth(), 4u);
    EXPECT_EQ(array.halfLevels[0].channels(), 4u);
    // Layer 3, channel 1 is float 3 x 4 + 1 = 13 of the texel, written as 0.13; the tolerance
    // allows for rounding to half floats.
    EXPECT_NEAR(static_cast<float>(array.halfLevels[0](1, 0, 3, 1)), 0.13f, 1e-3f);
    // OpenGL ES: a 13-float texel (anisotropic Ward, three channels, one
    // extra float of the Ashikhmin-Shirley pair is not needed) in 4, 4, 4, 1.
    const auto es = loaded(10, 0, 3);
    ASSERT_EQ(es->gpuTexelSize, 12);
    // Model 10 has three parameters, 3 + 6 + 3 = 12 floats; model 18 has four and so 13, which
    // spills a single float into a fourth texture.
    const auto thirteen = loaded(18, 0, 3);
    ASSERT_EQ(thirteen->gpuTexelSize, 13);
    ASSERT_EQ(thirteen->textureCount(renderGlEs), 4);
    const std::uint64_t channels[4] = {4, 4, 4, 1};
    for (int i = 0; i < 4; ++i) {
        utils::TextureStruct layer;
        thirteen->texture(i, renderGlEs, layer, parameters);
        EXPECT_EQ(layer.name, "svbrdfTex" + std::to_string(i));
        EXPECT_FALSE(layer.isArray);
        ASSERT_EQ(layer.halfLevels.size(), 1u);
        EXPECT_EQ(layer.halfLevels[0].channels(), channels[i]) << i;
    }
    // Unsupported render types must answer with zero textures and empty text instead of throwing.
    for (int renderType : {0, 2, 4, 5}) {
        EXPECT_EQ(ptm->textureCount(renderType), 0);
        EXPECT_EQ(ptm->shaderText(renderType), "");
    }
}

TEST(SvbrdfGpuExport, UniformsHeadAndExaggeratedEsNormals)
{
    const auto single = loaded(6, 0, 1);
    DecodeWrapper::ParameterMap parameters;
    single->shaderParameters(parameters, renderGlsl);
    // A single-channel file stores only factors, so the colours they scale have to reach the
    // shader as uniforms; these are the defaults of the decoder.
    EXPECT_EQ(boost::get<std::vector<float>>(parameters.at("diffuseColor")), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(boost::get<std::vector<float>>(parameters.at("specularColor")), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(boost::get<float>(parameters.at("normalExaggeration")), 0.0f);
    EXPECT_THAT(single->shaderText(renderGlsl),
                HasSubstr("#define MODEL 6\n#define SHADOWMODEL 0\n#define GLOBAL_CHROMA 1\n"));
    const auto colour = loaded(6, 1, 3);
    DecodeWrapper::ParameterMap colourParameters;
    colour->shaderParameters(colourParameters, renderGlsl);
    // With three channels the colours lie in the texels, and no uniform may be sent for them.
    EXPECT_EQ(colourParameters.count("diffuseColor"), 0u);
    EXPECT_EQ(boost::get<float>(colourParameters.at("normalExaggeration")), 0.2f);
    EXPECT_THAT(colour->shaderText(renderGlsl), HasSubstr("#define GLOBAL_CHROMA 0\n#define NUM_GAUSSIANS 3\n"));
    DecodeWrapper::ParameterMap esParameters;
    colour->shaderParameters(esParameters, renderGlEs);
    // ES gets no exaggeration uniform because the tilt is already in the exported normals, as
    // checked next.
    EXPECT_TRUE(esParameters.empty());
    // Texture 0 of ES carries the tilted normal (0, 0.01, 1) normalised.
    utils::TextureStruct first;
    colour->texture(0, renderGlEs, first, esParameters);
    float n[3] = {0.0f, 0.01f, 1.0f};
    // The polar angle is about 0.01. With k = 0.2 it becomes (0.01 / (pi / 2))^0.8 x pi / 2, about
    // 0.0275, so an untilted y of 0.01 would miss the tolerance of 0.001.
    exaggerateNormal(n, 0.2f);
    EXPECT_NEAR(static_cast<float>(first.halfLevels[0](0, 0, 0, 1)), n[1], 1e-3f);
    EXPECT_NEAR(static_cast<float>(first.halfLevels[0](0, 0, 0, 2)), n[2], 1e-3f);
}

TEST(SvbrdfGpuExport, EsShaderTextComesFromTheRegisteredFiles)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const auto decoder = loaded(3, 0, 3);
    const char* names[] = {"common_gles.fsh", "svbrdf_gles.fsh", "btf_main_gles.fsh"};
    for (const char* name : names) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the decoder reads it.
        std::ofstream(folder / name, std::ios::binary) << "// " << name << "\n";
        // Comparing pointers is enough, as `name` is a copy of the array's entry. One key is
        // registered in capitals to show that the lookup ignores case.
        decoder->shaderFiles[name == names[1] ? std::string("SVBRDF_GLES.FSH") : std::string(name)]
            = (folder / name).string();
    }
    // The order matters: light counts and precision first, then the model defines, then the files,
    // whose code may depend on all of these.
    EXPECT_EQ(decoder->shaderText(renderGlEs),
              "#define NUM_POINT_LIGHTS 1\n#define NUM_DIR_LIGHTS   0\nprecision highp float;\n"
              "#define MODEL 3\n#define SHADOWMODEL 0\n#define GLOBAL_CHROMA 0\n"
              "// common_gles.fsh\n// svbrdf_gles.fsh\n// btf_main_gles.fsh\n");
    // The path stays registered while its file is gone. The message then names the shader file,
    // not the path, and has no suffix since nothing is there to describe.
    std::filesystem::remove(folder / "btf_main_gles.fsh");
    try {
        decoder->shaderText(renderGlEs);
        ADD_FAILURE() << "missing shader file accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error reading btf_main_gles.fsh!");
    }
    // An empty stream is valid content and must not be taken for a failed read.
    std::istringstream empty;
    EXPECT_EQ(readStreamText(empty), "");
}

// A shader file's name may lead anywhere; an ifstream would wait on a FIFO
// for a writer for ever. Each read runs in a child that is killed where it
// waits.
TEST(SvbrdfGpuExport, AnEsShaderFileThatIsNotAFileIsRefusedAtOnceSayingWhatItIs)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path pipe = temporary.path() / "common_gles.fsh";
    const std::filesystem::path socket = temporary.path() / "socket.fsh";
    vk::testing::makeFifo(pipe);
    vk::testing::makeSocket(socket);
    const struct
    {
        std::filesystem::path path;
        std::string what;
    } cases[] = {
        {pipe, "is a FIFO"},
        {socket, "is a socket"},
        {"/dev/zero", "is a device"},
        {temporary.path(), "is a directory"},
    };
    // Besides the FIFO, /dev/zero would keep a plain read busy without end, which is why each case
    // gets a child of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            const auto decoder = loaded(3, 0, 3);
            // Registering this one name is enough, because it is the first file `shaderText`
            // reads.
            decoder->shaderFiles["common_gles.fsh"] = c.path.string();
            try {
                decoder->shaderText(renderGlEs);
                // Reached only if the path was accepted; the report then reads "read" and the
                // comparison below fails.
                return std::string("read");
            } catch (const std::runtime_error& error) {
                return std::string(error.what());
            }
        });
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_EQ(outcome.report, "Error reading common_gles.fsh! \"" + c.path.string() + "\" " + c.what);
    }
}

// Runs glslangValidator on the files, each compiled on its own; its output
// goes to `log`.
int validate(const std::vector<std::string>& shaders, const std::filesystem::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened as descriptor 1 before 2 is duplicated from it. In the opposite order,
    // errors would go to the stderr of the test and not to the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The spawn interface wants pointers to non-const characters. They point into `shaders`, which
    // has to stay alive until the process is started.
    std::vector<char*> argv{const_cast<char*>("glslangValidator")};
    for (const std::string& shader : shaders)
        argv.push_back(const_cast<char*>(shader.c_str()));
    // The argument list must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "glslangValidator", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a compiler that could not be started or was ended by a signal, so that neither
    // passes for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The desktop shader's hand-kept model names must keep the legacy model ids.
TEST(SvbrdfGpuExport, ShaderModelListAgreesWithTheLegacyModelTable)
{
    // No file is loaded: configuring is enough for the desktop text.
    svbrdf decoder;
    decoder.configure(0, 0, 3, 1);
    const auto defines = brdf::testing::modelIdDefines(decoder.shaderText(renderGlsl));
    // The whole list, ids 0 to 20, and not some other block of defines.
    ASSERT_EQ(defines.size(), 21u);
    EXPECT_THAT(brdf::testing::modelListDisagreements(defines, &common::brdfModelInfoForLegacyModel),
                ::testing::IsEmpty());
}

TEST(SvbrdfGpuExport, DesktopShaderCompilesForEveryModelAndShadowType)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    std::vector<std::string> shaders;
    // 21 models, 5 shadow types and 2 channel counts give 210 shaders, collected first so that a
    // single compiler run checks them all.
    for (int model = 0; model <= 20; ++model) {
        for (int shadowType = 0; shadowType <= 4; ++shadowType) {
            for (int channels : {1, 3}) {
                svbrdf decoder;
                decoder.configure(model, shadowType, channels, 1);
                const auto shader = folder
                    / ("model" + std::to_string(model) + "-shadow" + std::to_string(shadowType) + "-channels"
                       + std::to_string(channels) + ".frag");
                // The version directive has to come first. Both light counts are above zero so
                // that both light loops are compiled, and the .frag extension tells the validator
                // the shader stage.
                std::ofstream(shader) << "#version 330 core\n#define NUM_DIR_LIGHTS 1\n#define NUM_POINT_LIGHTS 2\n"
                                      << decoder.shaderText(renderGlsl) << "void main() { FragColor = shade_btf(); }\n";
                shaders.push_back(shader.string());
            }
        }
    }
    const auto log = folder / "log.txt";
    const int status = validate(shaders, log);
    std::ifstream logFile(log);
    const std::string output{std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, 0) << output;
    // Searched in addition to the exit status, so an error reported in the log fails the test even
    // if the status is 0.
    EXPECT_THAT(output, ::testing::Not(HasSubstr("ERROR")));
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
