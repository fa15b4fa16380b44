#pragma once

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace Libraries::Materials::testing {

// The process-wide definition sets load once per process: the executable
// that registers this environment sees two sets that both place "Approved"
// (set A below the metadata node "ReviewA", set B below "ReviewB"), in a
// temporary data folder, never the user's own definitions.
class DescriptorDefinitions : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<vk::testing::TemporaryFolder>();
        setenv("XDG_DATA_HOME", (folder->path() / "xdg").c_str(), 1);
        application = std::make_unique<QCoreApplication>(argc, argv);
        application->setProperty("DataRootPath", QString::fromStdWString(vk::widePath(folder->path())));
        for (const char* set : {"A", "B"}) {
            folder->writeFile(std::string("Data/Ymf/Definitions/review") + set + ".xml",
                              std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Review)")
                                  + set + R"(" DisplayName="Review" YmfNode="com.review)" + set + R"(">
  <Properties>
    <Property ID="Approved" DataType="Boolean" YmfNode="Review)"
                                  + set + R"(" YmfProperty="Approved"/>
  </Properties>
  <DedicatedProperties><Approved ID="Approved"/></DedicatedProperties>
</YmfMetaDataDefinitions>
)");
        }
    }

    void TearDown() override
    {
        application.reset();
        folder.reset();
    }

private:
    int argc = 1;
    char name[32] = "materials_descriptor_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<vk::testing::TemporaryFolder> folder;
    std::unique_ptr<QCoreApplication> application;
};

// Gives the first representation of the material a square "default"
// preview of `size` pixels without mip levels.
inline void writeDefaultPreview(const boost::filesystem::path& path, const std::string& material, int size)
{
    ymf::YmfFile file(vk::widePath(path), false, false, false);
    ymf::YmfRepresentationNode* representation = file.getMaterial(material)->getRepresentation(0);
    ymf::YmfColorSpecNode* colorSpec = file.getColorSpecs(true)->create("sRGB", false);
    if (!colorSpec)
        colorSpec = file.getColorSpecs(false)->get("sRGB");
    const std::vector<float> pixels(static_cast<std::size_t>(size * size * 3), 0.5f);
    if (!ymf::writePreviewImage(representation, "default", pixels, {}, size, size, 50.0f, 50.0f, 3, colorSpec, nullptr,
                                false, ymf::TextureOrigin::TOP_LEFT, false))
        throw std::runtime_error("test preview was not written");
}

// Stores "Approved" below the metadata node of each set that has a value.
inline void writeApproved(const boost::filesystem::path& path, const std::string& material, std::optional<bool> setA,
                          std::optional<bool> setB)
{
    ymf::YmfFile file(vk::widePath(path), false, false, false);
    ymf::YmfMaterialNode* node = file.getMaterial(material);
    for (const auto& [nodeName, value] : {std::pair{"ReviewA", setA}, std::pair{"ReviewB", setB}}) {
        if (!value)
            continue;
        const std::uint8_t stored = *value ? 1 : 0;
        ymf::getMetaData(node, nodeName, true)->writeBooleanDataset("Approved", &stored, 0, nullptr);
    }
}

} // namespace Libraries::Materials::testing
