/*
 * Tests the importer registry, the defaults of the Importer base and the typed settings store. The
 * registry tests work on one shared instance whose entries outlive a test, so they compare with
 * what is already registered instead of expecting an empty registry. The settings tests build
 * their own ImporterSettings and check what the typed getters and get return for values stored
 * under the same keys.
 */
#include "import/Importer.h"
#include "import/ImporterRegistration.h"
#include "import/ImporterSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace importer_test {

using namespace KELMIRO::import;

KELMIRO::utils::SettingValue utils_value(float v)
{
    return KELMIRO::utils::SettingValue(v);
}

class NamedImporter : public Importer
{
public:
    std::wstring name() const override { return L"Test"; }
    SourceList import(const boost::filesystem::path&, std::uint64_t*) override { return {}; }
};

TEST(ImporterRegistry, DuplicateNameIsRefusedAndKeepsTheEntries)
{
    ImporterRegistry& registry = ImporterRegistry::instance();
    const auto before = registry.names();
    // The name has to differ from those of the built-in importers, or this first call would throw
    // already.
    registry.registerImporter("registry test", [] { return std::make_unique<NamedImporter>(); });
    auto after = registry.names();
    EXPECT_EQ(after.size(), before.size() + 1);
    try {
        // This factory differs from the first one, so the refusal rests on the name and not on
        // comparing factories.
        registry.registerImporter("registry test", [] { return nullptr; });
        FAIL() << "a second registration under the name must throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "name already registered");
    }
    EXPECT_EQ(registry.names(), after);
}

TEST(ImporterRegistry, StartUpRegistersTheBuiltInImportersOnceUnderTheirNames)
{
    registerImporters();
    // The repeated call must not throw, although registering a taken name directly does, as the
    // last check of the loop shows.
    registerImporters();
    const auto names = ImporterRegistry::instance().names();
    for (ImporterEntry& entry : builtInImporters()) {
        EXPECT_NE(std::find(names.begin(), names.end(), entry.name), names.end()) << entry.name;
        // Widening char by char gives the right text as long as the registered names are plain
        // ASCII.
        EXPECT_EQ(entry.factory()->name(), std::wstring(entry.name.begin(), entry.name.end()));
        EXPECT_THROW(ImporterRegistry::instance().registerImporter(entry.name, entry.factory), std::invalid_argument);
    }
}

TEST(Importer, DefaultsOfTheBase)
{
    NamedImporter importer;
    EXPECT_FALSE(importer.takesDirectory());
    EXPECT_TRUE(importer.adaptsInput());
    EXPECT_EQ(importer.fileExtension(), L"");
}

TEST(ImporterSettings, TypedGettersDoNotConvert)
{
    ImporterSettings settings;
    settings.setValue(ImporterSettings::keyFlakeTextureSize(), std::int32_t{512});
    settings.setValue(ImporterSettings::keyIOR(), 1.5f);
    // The stored 512 is an integer, so asking for a float yields nothing rather than 512.0f.
    EXPECT_FALSE(settings.getFloat(ImporterSettings::keyFlakeTextureSize()));
    EXPECT_EQ(settings.getInt(ImporterSettings::keyFlakeTextureSize()), 512);
    EXPECT_FALSE(settings.getInt(ImporterSettings::keyIOR()));
    // This key was never set: an absent value reads the same as one of another type.
    EXPECT_FALSE(settings.getBool(ImporterSettings::keyClearCoat()));
    EXPECT_EQ(ImporterSettings::keyFlakeTextureThetaIComp(), "FlakeTextureThetaIComp");
    EXPECT_EQ(ImporterSettings::keySpatialFitPreferClusterFitter(), "SpatialFitPreferClusterFitter");
}

TEST(ImporterSettings, GetPrefersTheObject)
{
    ImporterSettings settings;
    ImporterSettings::ValueOrObject entry;
    EXPECT_FALSE(settings.get(ImporterSettings::keyWhiteBacking(), entry));
    settings.set(ImporterSettings::keyWhiteBacking(), utils_value(1.0f));
    ASSERT_TRUE(settings.get(ImporterSettings::keyWhiteBacking(), entry));
    EXPECT_EQ(std::get<float>(std::get<KELMIRO::utils::SettingValue>(entry)), 1.0f);
    // Even an object holding a null pointer takes precedence over the value stored before.
    settings.set(ImporterSettings::keyWhiteBacking(),
                 ImporterSettings::SharedInput(std::shared_ptr<const vk::measurement::Sample>()));
    ASSERT_TRUE(settings.get(ImporterSettings::keyWhiteBacking(), entry));
    EXPECT_TRUE(std::holds_alternative<ImporterSettings::SharedInput>(entry));
    EXPECT_EQ(settings.getFloat(ImporterSettings::keyWhiteBacking()), 1.0f) << "the value stays";
}

} // namespace importer_test
