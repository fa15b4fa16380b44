/*
 * Tests the checks that precede an import: checkXML on parsed strings, checkXMLFile on files in a
 * temporary folder and checkMaterialDirectory on whole directory layouts, and also the
 * relativePath helper. The fixtures build on one another: VeduDescriptionFile writes files,
 * VeduMaterialDirectory lays out and scans directories from short specs, and DeliveredYmfFile adds
 * a Ymf file whose reads are made to fail. Results are judged by return value, by out parameters
 * and by captured log lines of the form "level|message". A capture has to exist before the call
 * whose messages it is to hold.
 */
#include "import/VeduMaterialImporter.h"

#include "import/RelativePath.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/WithoutWorkingFolder.h"

#include "import/testing/ImporterLogCapture.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/LeaseBreaks.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::import {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The check alone: the import operations are not exercised here.
class CheckingImporter : public VeduMaterialImporter
{
public:
    // Carries the name that the directory fixture also gives to the scan. The log is made public
    // because that fixture passes it to scan.
    CheckingImporter()
        : VeduMaterialImporter(L"sample", std::make_shared<const MaterialCodeMap>(parseMaterialCodes(MaterialCodeList)))
    {
    }
    using VeduMaterialImporter::log;
    // Both overrides return false at once, so neither the metadata nor the texture import can run
    // through this class.
    bool fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback&) override { return false; }
    bool collectResources(ymf::YmfMaterialNode&, utils::ProgressListener*) override { return false; }
};

// An empty version leaves out the whole "XMLVersion" element, which is how the unversioned
// description is made. The measurement is inserted as raw markup ahead of the material.
std::string description(const std::string& version, const std::string& material,
                        const std::string& root = "MeasuredMaterials", const std::string& measurement = "")
{
    std::string xml = "<" + root + ">";
    if (!version.empty())
        xml += "<XMLVersion><Version>" + version + "</Version></XMLVersion>";
    xml += measurement + material + "</" + root + ">";
    return xml;
}

// Passes the material part of checkXML by its group alone, so tests of version or tile size can
// fail only for their own reason.
const std::string kGroupMaterial = "<Material><VisualMaterialGroup>Leather</VisualMaterialGroup></Material>";

struct CheckResult
{
    bool passed = false;
    // Zero marks the default: a tile size that could not be read shows up as 0 by 0.
    TileSize tileSize{0.0f, 0.0f};
    std::vector<std::wstring> children;
    // Both flags start as true, so a test that finds false knows that checkXML has reset them.
    bool multi = true;
    bool noTypeOrGroup = true;
    std::vector<std::string> log;
};

// Runs checkXML on a text and gathers everything it reports. The document is released on return
// unless `keep` takes it over, which a test needs when it looks at nodes that the check added.
CheckResult check(const std::string& xml, boost::shared_ptr<XmlDocWrapperClass>* keep = nullptr)
{
    testing::ImporterLogCapture capture;
    CheckingImporter importer;
    CheckResult result;
    // Text that does not parse throws here, before checkXML is reached.
    const auto document = xmlParseString(xml);
    result.passed = importer.checkXML(xmlGetRootElement(*document), &result.tileSize, &result.children, &result.multi,
                                      &result.noTypeOrGroup);
    result.log = capture.lines();
    if (keep != nullptr)
        *keep = document;
    return result;
}

TEST(VeduMaterialImporterCheckXML, RootAndVersion)
{
    // 1.10 shows that the parts are compared as numbers, and 0.9 that a minor part of 7 or more
    // does not help a major part of 0. A blank before a number is accepted, as in "1. 7", while
    // one after it raises in the next test.
    struct Case
    {
        std::string root;
        std::string version;
        bool passed;
        std::string message;
    } cases[] = {
        {"MeasuredMaterials", "1.7", true, "info|checkXML: Supported XML version info found"},
        {"measuredmaterials", "1.10", true, "info|checkXML: Supported XML version info found"},
        {"MeasuredMaterials", "1.7.3", true, "info|checkXML: Supported XML version info found"},
        {"MeasuredMaterials", "2.0", true, "info|checkXML: Supported XML version info found"},
        {"MeasuredMaterials", "1. 7", true, "info|checkXML: Supported XML version info found"},
        {"MeasuredMaterials", "1.6", false, "error|checkXML: found XML version not supported"},
        {"MeasuredMaterials", "1", false, "error|checkXML: found XML version not supported"},
        {"MeasuredMaterials", "0.9", false, "error|checkXML: found XML version not supported"},
        {"Materials", "1.7", false, "error|checkXML: No valid version info found"},
    };
    for (const Case& c : cases) {
        const CheckResult result = check(description(c.version, kGroupMaterial, c.root));
        EXPECT_EQ(result.passed, c.passed) << c.root << " " << c.version;
        // Contains asks for one matching line, so further messages would not fail the case.
        EXPECT_THAT(result.log, Contains(c.message)) << c.root << " " << c.version;
    }
    // No version at all passes silently.
    const CheckResult unversioned = check(description("", kGroupMaterial));
    EXPECT_TRUE(unversioned.passed);
    EXPECT_TRUE(unversioned.log.empty());
}

TEST(VeduMaterialImporterCheckXML, VersionPartThatIsNoIntegerRaises)
{
    // The fault sits in the minor part, in a blank behind the major part and in the major part in
    // turn.
    for (const std::string version : {"1.7a", "1 .7", "x.7"})
        EXPECT_THROW(check(description(version, kGroupMaterial)), std::invalid_argument) << version;
}

TEST(VeduMaterialImporterCheckXML, TileSizeInMillimetres)
{
    // The first case scales 2.5 and 3 by ten. The next three keep the numbers as they are, two of
    // them with an unknown unit. The last three lack a usable unit, Y or X and fall back to the 0
    // by 0 of CheckResult.
    struct Case
    {
        std::string tile;
        TileSize expected;
        bool unknownUnit;
    } cases[] = {
        {"<X>2.5</X><Y>3</Y><Unit>cm</Unit>", {25.0f, 30.0f}, false},
        {"<X>2.5</X><Y>3</Y><Unit>mm</Unit>", {2.5f, 3.0f}, false},
        {"<X>2.5</X><Y>3</Y><Unit>CM</Unit>", {2.5f, 3.0f}, true},
        {"<X>2.5</X><Y>3</Y><Unit>in</Unit>", {2.5f, 3.0f}, true},
        {"<X>2.5</X><Y>3</Y>", {0.0f, 0.0f}, false},
        {"<X>2.5</X><Unit>mm</Unit>", {0.0f, 0.0f}, false},
        {"<X/><Y>3</Y><Unit>mm</Unit>", {0.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        const CheckResult result = check(description("1.7", kGroupMaterial, "MeasuredMaterials",
                                                     "<Measurement><TileSize>" + c.tile + "</TileSize></Measurement>"));
        // The tile size has no say in whether the description is valid, so even the incomplete
        // cases pass.
        EXPECT_TRUE(result.passed) << c.tile;
        EXPECT_FLOAT_EQ(result.tileSize.first, c.expected.first) << c.tile;
        EXPECT_FLOAT_EQ(result.tileSize.second, c.expected.second) << c.tile;
        // Searches for the whole line and compares the outcome with the flag, so a message that
        // appears without cause fails the case too. A missing unit is not an unknown one and logs
        // nothing.
        EXPECT_EQ(std::find(result.log.begin(), result.log.end(), "error|Unknown <Unit> value for TileSize ")
                      != result.log.end(),
                  c.unknownUnit)
            << c.tile;
    }
}

TEST(VeduMaterialImporterCheckXML, ChildNamesInOrderWithoutDuplicates)
{
    // The second A is trimmed and dropped as a duplicate; the empty "FAKOM" and the child without
    // one are skipped. Of five children two names remain.
    const CheckResult result
        = check(description("1.7",
                            "<Material><VisualMaterialGroup>X</VisualMaterialGroup><MultiMaterial>"
                            "<Material><FAKOM>A</FAKOM></Material><Material><FAKOM> A </FAKOM></Material>"
                            "<Material><FAKOM></FAKOM></Material><Material><FAKOM>B</FAKOM></Material><Material/>"
                            "</MultiMaterial></Material>"));
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.children, (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_TRUE(result.multi);
    // The group X is present, so the flag reset at the start of checkXML stays false.
    EXPECT_FALSE(result.noTypeOrGroup);

    // A section whose only child has an empty name yields no names and does not make the material
    // a multi-material.
    const CheckResult emptyNames
        = check(description("1.7",
                            "<Material><VisualMaterialGroup>X</VisualMaterialGroup><MultiMaterial>"
                            "<Material><FAKOM/></Material></MultiMaterial></Material>"));
    EXPECT_TRUE(emptyNames.children.empty());
    EXPECT_FALSE(emptyNames.multi);
}

// The document is kept because checkXML adds the group to it. The text is copied from the type and
// trimmed, so the blanks around Leather are gone.
TEST(VeduMaterialImporterCheckXML, MaterialTypeAloneAddsTheVisualMaterialGroup)
{
    boost::shared_ptr<XmlDocWrapperClass> document;
    const CheckResult result
        = check(description("1.7", "<Material><MaterialType> Leather </MaterialType></Material>"), &document);
    EXPECT_TRUE(result.passed);
    const auto* material = xmlGetChildElement(xmlGetRootElement(*document), L"Material");
    const auto* group = xmlGetChildElement(material, L"VisualMaterialGroup");
    // A fatal check, because the next line reads the text of this node.
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(xmlGetText(group, true), L"Leather");
}

TEST(VeduMaterialImporterCheckXML, MissingMaterialOrGroup)
{
    // The version is valid, so the check gets as far as looking for "Material".
    const CheckResult noMaterial = check(description("1.7", "<Other/>"));
    EXPECT_FALSE(noMaterial.passed);
    EXPECT_THAT(noMaterial.log, Contains("error|Section <Material> not found"));

    // Neither type nor group is given, yet the flag is false: it reports only the tolerated case
    // of a multi-material, not this failure.
    const CheckResult single = check(description("1.7", "<Material><Name>x</Name></Material>"));
    EXPECT_FALSE(single.passed);
    EXPECT_FALSE(single.noTypeOrGroup);
    EXPECT_THAT(single.log, Contains("error|checkXML: no information about material type or group found"));

    // The same gap with a named child passes, sets the flag and is logged as a warning in place of
    // an error.
    const CheckResult multi = check(description("1.7",
                                                "<Material><MultiMaterial><Material><FAKOM>A</FAKOM></Material>"
                                                "</MultiMaterial></Material>"));
    EXPECT_TRUE(multi.passed);
    EXPECT_TRUE(multi.noTypeOrGroup);
    EXPECT_THAT(multi.log, Contains("warning|checkXML: no information about material type or group found"));
}

class VeduDescriptionFile : public ::testing::Test
{
protected:
    // Binary mode keeps the bytes as given, which the text in ISO-8859-1 depends on. The temporary
    // stream is closed at the end of its statement, so the file is complete before its path is
    // returned.
    std::wstring write(const std::string& name, const std::string& content) const
    {
        const auto path = directory / name;
        std::ofstream(path.native(), std::ios::binary) << content;
        return vk::widePath(path);
    }

    // Passes null for both flags, so these tests also cover a caller that does not ask for them.
    bool checkFile(const std::wstring& path, TileSize* tile = nullptr, std::vector<std::wstring>* names = nullptr)
    {
        return importer.checkXMLFile(path, tile, names, nullptr, nullptr);
    }

    vk::testing::TemporaryFolder folder;
    // Refers to the path held by `folder`, which therefore has to be declared first.
    const boost::filesystem::path& directory = folder.path();
    CheckingImporter importer;
};

TEST_F(VeduDescriptionFile, ReadsTheDescriptionFromFile)
{
    TileSize tile{0.0f, 0.0f};
    std::vector<std::wstring> names;
    // The byte e4 is a letter in ISO-8859-1 but not valid UTF-8 before a "t", so the file parses
    // only if the declared encoding is respected.
    const std::wstring path
        = write("a.xml",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                    + description("1.7",
                                  "<Material><MaterialType>Le\xe4ther</MaterialType><MultiMaterial><Material>"
                                  "<FAKOM>A</FAKOM></Material></MultiMaterial></Material>",
                                  "MeasuredMaterials",
                                  "<Measurement><TileSize><X>1</X><Y>2</Y><Unit>cm</Unit></TileSize></Measurement>"));
    EXPECT_TRUE(checkFile(path, &tile, &names));
    // 1 and 2 cm, each times ten.
    EXPECT_EQ(tile, (TileSize{10.0f, 20.0f}));
    EXPECT_EQ(names, std::vector<std::wstring>{L"A"});
}

TEST_F(VeduDescriptionFile, MissingFileFailsWithoutMessage)
{
    testing::ImporterLogCapture capture;
    EXPECT_FALSE(checkFile(vk::widePath(directory / "missing.xml")));
    // A directory in the file's place ends like a missing file: false, with no line from the size
    // test.
    EXPECT_FALSE(checkFile(vk::widePath(directory)));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(VeduDescriptionFile, HostileDescriptionsEndInErrors)
{
    // External entities are never loaded, and the entity bound stops a bomb.
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE MeasuredMaterials [<!ENTITY e SYSTEM \"file:///etc/"
                                 "passwd\">]><MeasuredMaterials><Material><VisualMaterialGroup>&e;"
                                 "</VisualMaterialGroup></Material></MeasuredMaterials>";
    // The type of the exception is left open here, as in the next two cases.
    EXPECT_ANY_THROW(checkFile(write("external.xml", external)));

    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE MeasuredMaterials [<!ENTITY a0 \"xxxxxxxxxx\">";
    // Each level refers ten times to the one before. With a0 at 10 characters, a1 stands for 100
    // and a9 for 10 to the power of 10, from a file of less than a kilobyte that the size bound
    // lets through.
    for (int level = 1; level < 10; ++level)
        bomb += "<!ENTITY a" + std::to_string(level) + " \"" + [&] {
            std::string refs;
            for (int i = 0; i < 10; ++i)
                refs += "&a" + std::to_string(level - 1) + ";";
            return refs;
        }() + "\">";
    bomb += "]><MeasuredMaterials><Material><VisualMaterialGroup>&a9;</VisualMaterialGroup></Material>"
            "</MeasuredMaterials>";
    EXPECT_ANY_THROW(checkFile(write("bomb.xml", bomb)));

    // Here depth is the load: 100000 opened elements take about 300 kilobytes, far below the size
    // bound, so the error has to come from parsing. The elements are never closed either.
    std::string deep = "<MeasuredMaterials>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_ANY_THROW(checkFile(write("deep.xml", deep)));

    // For plain malformed text the type is fixed as well; std::runtime_error is what
    // migrateMetaData catches around its own parse.
    EXPECT_THROW(checkFile(write("broken.xml", "<MeasuredMaterials><Material>")), std::runtime_error);
}

TEST_F(VeduDescriptionFile, OversizedDescriptionIsRefusedUnread)
{
    const auto path = directory / "huge.xml";
    {
        // The inner block closes the stream, so its text is written before the file is resized.
        std::ofstream stream(path.native(), std::ios::binary);
        stream << "<MeasuredMaterials>";
    }
    // Sparse: the size is what counts, the content would not even parse.
    boost::filesystem::resize_file(path, 100u << 20);
    testing::ImporterLogCapture capture;
    // 100 << 20 is 104857600 bytes, above the bound of 67108864.
    EXPECT_FALSE(checkFile(vk::widePath(path)));
    // This text comes from the size test in checkXMLFile, so finding it tells this refusal apart
    // from a file that could not be opened.
    EXPECT_THAT(capture.text(), HasSubstr("not read"));
}

// A Ymf file with the given materials, each holding representations of the
// given node types.
void writeYmf(const boost::filesystem::path& path, const std::vector<std::vector<std::string>>& materials)
{
    ymf::YmfFile file(vk::widePath(path), true, false, false);
    // A fatal check leaves only this helper. The calling test goes on with the failure recorded,
    // and the layout may then be incomplete.
    ASSERT_TRUE(file.isOpen());
    auto* collection = file.getMaterials(true);
    for (std::size_t i = 0; i < materials.size(); ++i) {
        // The materials are named M0, M1 and so on.
        auto* material = collection->create("M" + std::to_string(i), false);
        ASSERT_NE(material, nullptr);
        // An empty list skips the loop, so the material gets no representations node at all.
        for (const std::string& type : materials[i])
            ASSERT_NE(material->getOrCreateRepresentations(true)->appendOfType(type), nullptr);
    }
    // Closed here so that the check under test can open the finished file.
    file.close();
}

// Names two children and has a group of its own, so the description passes checkXML and acceptance
// depends on the folders beside it.
const std::string kChildrenAB
    = "<MeasuredMaterials><Material><VisualMaterialGroup>X</VisualMaterialGroup><MultiMaterial>"
      "<Material><FAKOM>A</FAKOM></Material><Material><FAKOM>B</FAKOM></Material>"
      "</MultiMaterial></Material></MeasuredMaterials>";

// One directory layout with its expected outcome. The children are given in sorted order and may
// be non-empty for a refused layout, since children accepted before the refusal stay in the list.
struct LayoutCase
{
    const char* why;
    // Relative paths; "name.ymf:Svbrdf" writes a Ymf file with one material
    // holding representations of those types ("-" for none, "2" for two
    // materials, "0" for an empty collection), "name.xml=text" a file with
    // that text, anything else an empty file.
    std::vector<std::string> files;
    bool accepted;
    std::string message; // empty: none expected
    std::vector<std::string> children = {};
};

class VeduMaterialDirectory : public VeduDescriptionFile
{
protected:
    void lay(const std::vector<std::string>& files) const
    {
        for (const std::string& spec : files) {
            // find gives npos, the largest value, for a mark that is absent. The smaller of the
            // two positions is therefore the end of the name, and without either mark the whole
            // spec is the name.
            const auto colon = spec.find(':');
            const auto equals = spec.find('=');
            const std::string name = spec.substr(0, std::min(colon, equals));
            const auto path = directory / name;
            // Creates the folder of a nested name, so "A/a_d.tif" needs no separate entry for A.
            boost::filesystem::create_directories(path.parent_path());
            if (name.back() == '/')
                boost::filesystem::create_directories(path);
            else if (colon != std::string::npos) {
                // The colon is tested before the equals sign, so the text of an "=" spec must not
                // contain a colon, or the file would be written as a Ymf file.
                const std::string types = spec.substr(colon + 1);
                if (types == "0")
                    writeYmf(path, {});
                else if (types == "2")
                    writeYmf(path, {{"com.vemko.Svbrdf"}, {"com.vemko.Svbrdf"}});
                else if (types == "-")
                    writeYmf(path, {{}});
                else {
                    // The comma list describes one material: "Svbrdf,Svbrdf" gives it two
                    // representations.
                    std::vector<std::string> list;
                    boost::algorithm::split(list, types, [](char c) { return c == ','; });
                    for (std::string& type : list)
                        type = "com.vemko." + type;
                    writeYmf(path, {list});
                }
            } else
                std::ofstream(path.native(), std::ios::binary)
                    << (equals == std::string::npos ? std::string() : spec.substr(equals + 1));
        }
    }

    bool checkDirectory(std::vector<VeduMaterialFiles>& children)
    {
        // The check looks at the scanned file sets, so the scan has to run first. `files` is a
        // member so that a test can look at its tile size or textures afterwards.
        files.scan(vk::widePath(directory), "sample", importer.log());
        return importer.checkMaterialDirectory(files, children);
    }

    VeduMaterialFiles files;
};

TEST_F(VeduMaterialDirectory, LayoutsAcceptedOrRefused)
{
    // The message is one expected fragment, not the whole log. "children found" passes and yet
    // warns that the parent has no resources, and "child missing but own textures" passes despite
    // an error line. B.old shows that a folder is matched by its stem.
    const LayoutCase cases[] = {
        {"upper-case texture name", {"a_D.TIF"}, true, "info|Texture found: \"a_D.TIF\""},
        {"every texture suffix",
         {"a_dif.tif", "a_h.tif", "a_height.tif", "a_n.tif", "a_s.tif", "a_a.tif", "a_ccn.tif"},
         true,
         ""},
        {"four-letter extension and unknown suffix",
         {"a_d.tiff", "a_r.tif"},
         false,
         "warning|No resources found for sample"},
        {"two CxF files",
         {"a_d.tif", "a.cxf", "b.cxf"},
         false,
         "error|More than a single *.cxf file per directory is not supported"},
        {"one CxF file alone", {"colour.CXF"}, true, "info|CxF found: \"colour.CXF\""},
        {"two BTF files", {"a.btf", "b.btf"}, false, "error|Multiple *.btf files per directory not supported"},
        {"BTF and CPA",
         {"a.btf", "b.cpa"},
         false,
         "error|Multiple measurement files (*.btf, *.cpa, *.ymf) not supported"},
        {"two CPA files", {"a.cpa", "b.cpa"}, false, "error|Multiple *.cpa files per directory not supported"},
        {"CPA and Ymf",
         {"a.cpa", "b.ymf:Svbrdf"},
         false,
         "error|Multiple measurement files (*.btf, *.cpa, *.ymf) not supported"},
        {"two Ymf files",
         {"a.ymf:Svbrdf", "b.ymf:Svbrdf"},
         false,
         "error|Multiple *.ymf files per directory not supported"},
        {"Ymf beside a description",
         {"a.ymf:Svbrdf", "d.xml=" + kChildrenAB},
         false,
         "error|Having both *.ymf *.xml files not supported"},
        {"SVBRDF Ymf", {"a.ymf:Svbrdf"}, true, "info|Ymf found: \"a.ymf\""},
        {"car-paint Ymf", {"a.ymf:Carpaint"}, false, "error|Only Svbrdf representations supported"},
        {"two representations",
         {"a.ymf:Svbrdf,Svbrdf"},
         false,
         "error|Multiple representations per *.ymf file not supported"},
        {"two materials", {"a.ymf:2"}, false, "error|Multiple materials per *.ymf file not supported"},
        {"material without representation", {"a.ymf:-"}, false, "error|No representations found"},
        {"empty material collection", {"a.ymf:0"}, false, "error|No representations found"},
        {"not HDF5", {"a.ymf"}, false, "a.ymf\" could not be opened"},
        {"invalid description", {"a_d.tif", "d.xml=<Other/>"}, false, "error|Found XML file not valid for import!"},
        {"children found",
         {"d.xml=" + kChildrenAB, "A/a_d.tif", "B.old/b_d.tif"},
         true,
         "warning|No resources found for sample",
         {"A", "B"}},
        {"child missing",
         {"d.xml=" + kChildrenAB, "A/a_d.tif", "B/"},
         false,
         "error|Child material B not found",
         {"A"}},
        {"child missing but own textures",
         {"d.xml=" + kChildrenAB, "A/a_d.tif", "x_n.tif"},
         true,
         "error|Child material B not found",
         {"A"}},
        {"child with an invalid description",
         {"d.xml=" + kChildrenAB, "A/a_d.tif", "B/b_d.tif", "B/b.xml=<Other/>"},
         false,
         "error|Child material B not found",
         {"A"}},
        {"child with only a valid description",
         {"d.xml=" + kChildrenAB, "A/a_d.tif",
          "B/b.xml=<MeasuredMaterials><Material><MaterialType>T</MaterialType>"
          "</Material></MeasuredMaterials>"},
         true,
         "info|Found child material B",
         {"A", "B"}},
    };
    for (const LayoutCase& c : cases) {
        // Removes the folder itself along with its content, so it has to be created again before
        // the next layout is written.
        boost::filesystem::remove_all(directory);
        boost::filesystem::create_directories(directory);
        lay(c.files);
        // Created after the layout is written, so it holds only what the scan and the check
        // report.
        testing::ImporterLogCapture capture;
        std::vector<VeduMaterialFiles> children;
        EXPECT_EQ(checkDirectory(children), c.accepted) << c.why;
        if (!c.message.empty()) {
            EXPECT_THAT(capture.lines(), Contains(HasSubstr(c.message))) << c.why;
        }
        std::vector<std::string> childNames;
        for (const VeduMaterialFiles& child : children)
            childNames.push_back(child.name);
        // Folders are visited in no fixed order, so the names are sorted before they are compared.
        std::sort(childNames.begin(), childNames.end());
        EXPECT_EQ(childNames, c.children) << c.why;
    }
}

// The import's check of a delivered Ymf file, with every read of the file
// failing in turn: it refuses the file or fails with an error that names it;
// it never crashes.
TEST_F(VeduMaterialDirectory, EveryFailedReadOfADeliveredYmfFileIsReportedAndCrashesNothing)
{
    lay({"a.ymf:Svbrdf"});
    // Each run gets its own list of children, so nothing carries over from one failed read to the
    // next.
    const auto check = [&] {
        std::vector<VeduMaterialFiles> children;
        return checkDirectory(children);
    };
    const std::string name = (directory / "a.ymf").string();
    // Both kinds of fault are tried: a single failing read, and one after which the later reads
    // fail too. Each reported fault becomes a test failure of its own.
    for (const bool lasting : {false, true})
        for (const std::string& fault : ymf::testing::failEveryDriverReadInTurn(name, check, EIO, lasting))
            ADD_FAILURE() << (lasting ? "every read from one on: " : "one read: ") << fault;
}

// The check of a delivered Ymf file, passing only a refusal that names the
// file.
class DeliveredYmfFile : public VeduMaterialDirectory
{
protected:
    void SetUp() override { lay({"a.ymf:Svbrdf"}); }

    // Passing gives true, and a refusal gives false only if some log line holds the file's path. A
    // refusal without the path is turned into an exception, so it cannot be mistaken for a proper
    // one.
    bool checkNamingTheFile()
    {
        testing::ImporterLogCapture capture;
        std::vector<VeduMaterialFiles> children;
        if (checkDirectory(children))
            return true;
        for (const std::string& line : capture.lines())
            if (line.find(name) != std::string::npos)
                return false;
        // Carries the captured log, which shows what the refusal said in place of the path.
        throw std::runtime_error("refused without naming the file: " + capture.text());
    }

    // Initialised after the base fixture, whose directory it uses, and before SetUp writes the
    // file.
    const std::string name = (directory / "a.ymf").string();
};

// The check of a delivered Ymf file whose reads fail from each one in turn,
// as after a lease that lapsed: it passes the file it read, or fails with an
// error or a refusal that names the file; a part that the failure made
// unreadable never reads as absent.
TEST_F(DeliveredYmfFile, EveryFailedReadAfterALapsedLeaseIsNamed)
{
    // The last argument makes the fault lasting: from the chosen read on, the later ones fail with
    // ESTALE as well.
    for (const std::string& fault :
         ymf::testing::failEveryDriverReadInTurn(name, [&] { return checkNamingTheFile(); }, ESTALE, true))
        ADD_FAILURE() << fault;
}

// The same of a file leased without room for its copy, with another
// program's write breaking the lease at each read in turn.
TEST_F(DeliveredYmfFile, EveryBreakOfALeaseWithoutRoomForACopyIsNamed)
{
    // Whether a lease can be had depends on the system the test runs on, so without one the test
    // is skipped and not failed.
    if (!ymf::testing::leasesGranted(directory.string()))
        GTEST_SKIP() << "the kernel grants no leases here";
    for (const std::string& fault :
         ymf::testing::breakTheLeaseAtEveryDriverReadInTurn(name, [&] { return checkNamingTheFile(); }))
        ADD_FAILURE() << fault;
}

TEST_F(VeduMaterialDirectory, TwoDescriptionsUseOneOfThemSilently)
{
    // The extensions differ in case, and both count as descriptions. Only the scan runs, and which
    // of the two it keeps is left open.
    lay({"a_d.tif", "one.xml=<MeasuredMaterials/>", "two.XML=<MeasuredMaterials/>"});
    testing::ImporterLogCapture capture;
    files.scan(vk::widePath(directory), "sample", importer.log());
    EXPECT_FALSE(files.xmlFile.empty());
    const std::vector<std::string> lines = capture.lines();
    // rfind with position 0 tests whether the line starts with this text, so exactly one
    // description may be announced.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("info|XML found: ", 0) == 0; }),
              1);
}

TEST_F(VeduMaterialDirectory, DescriptionSetsTheTileSize)
{
    // The description names no children, so the texture is what lets the directory pass.
    lay({"a_d.tif",
         "d.xml=<MeasuredMaterials><Measurement><TileSize><X>2.5</X><Y>3</Y><Unit>cm</Unit></TileSize>"
         "</Measurement><Material><VisualMaterialGroup>X</VisualMaterialGroup></Material>"
         "</MeasuredMaterials>"});
    std::vector<VeduMaterialFiles> children;
    EXPECT_TRUE(checkDirectory(children));
    // An exact comparison works here because 2.5, 3, 25 and 30 are all exact as floats.
    EXPECT_EQ(files.tileSize, (TileSize{25.0f, 30.0f}));
}

TEST_F(VeduMaterialDirectory, LinkLoopsEndTheScan)
{
    lay({"a_d.tif"});
    // A link to the directory itself is a directory and skipped, so nothing
    // recurses.
    boost::filesystem::create_directory_symlink(directory, directory / "self");
    std::vector<VeduMaterialFiles> children;
    EXPECT_TRUE(checkDirectory(children));
    // A scan that followed the link would meet a_d.tif again and count more than one texture.
    EXPECT_EQ(files.textureFiles.size(), 1u);

    // A link to itself has no status: the file-system error leaves the scan.
    boost::filesystem::create_symlink(directory / "loop_n.tif", directory / "loop_n.tif");
    EXPECT_THROW(checkDirectory(children), boost::filesystem::filesystem_error);
}

TEST(VeduRelativePath, LexicalPaths)
{
    // From /a/b/c to /a/x the common part is /a, which takes two steps up and then x. A trailing
    // slash on the base makes no difference, letter case does, and equal paths give an empty
    // result.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/lib", "/data/paint", "../data/paint"}, {"/lib", "/lib/paint", "paint"}, {"/lib", "/lib", ""},
        {"/lib/", "/lib/paint", "paint"},         {"/a/b/c", "/a/x", "../../x"},   {"/Lib", "/lib", "../lib"},
    };
    // Joins the expected results with a separator, so the run without a working folder can be
    // compared as a single string.
    std::string expectedReport;
    for (const auto& [base, target, expected] : cases) {
        EXPECT_EQ(relativePath(base, target).generic_string(), expected) << base << " " << target;
        expectedReport += std::string(expected) + "|";
    }

    // Absolute paths need no working folder, which may have been removed.
    const auto outcome = vk::testing::runWithoutWorkingFolder([&] {
        // Built in the same order and with the same separator as the expected text.
        std::string report;
        for (const auto& [base, target, expected] : cases)
            report += relativePath(base, target).generic_string() + "|";
        return report;
    });
    // The report is added to the message, so a failed run shows how far it got.
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, expectedReport);
}

} // namespace
} // namespace KELMIRO::import
