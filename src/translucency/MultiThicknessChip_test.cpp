/*
 * Checks the layout and ray queries of the stepped chip, then the XML definition that reads,
 * writes and creates such chips. The geometry tests share one staircase, 3, 1 and 2 high, whose
 * covered and partly covered faces give round coordinates and distances. The definition tests
 * parse small documents built by chipXml; loadError turns whatever is thrown, by the parser or the
 * definition, into text that a table compares. Most numbers follow from pieces that are centred on
 * the reference x and stand on its z.
 */
#include "translucency/MultiThicknessChip.h"
#include "translucency/SampleGeometryDefinition.h"

#include "metadata/xml/XmlDocWrapper.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace KELMIRO::translucency;
using KELMIRO::xmlGetRootElement;
using KELMIRO::xmlParseString;

constexpr double inf = std::numeric_limits<double>::infinity();

// Pieces (3, 10), (1, 10), (2, 10), width 20, at the origin.
MultiThicknessChip staircase()
{
    // The pieces span x = -15 .. -5, -5 .. 5 and 5 .. 15. The middle one is the lowest, so both of
    // its x faces are covered and its neighbours show theirs above z = 1.
    MultiThicknessChip chip(20.0);
    chip.addPiece(3.0, 10.0);
    chip.addPiece(1.0, 10.0);
    chip.addPiece(2.0, 10.0);
    return chip;
}

TEST(MultiThicknessChip, LaysOutPiecesAndExposedFaces)
{
    const MultiThicknessChip chip = staircase();
    const double* box = chip.getBoundingBox();
    EXPECT_EQ((std::vector<double>(box, box + 6)), (std::vector<double>{-15, -10, 0, 15, 10, 3}));
    const auto& p = chip.getPieces();
    EXPECT_EQ(p[1].box[0], -5.0);
    EXPECT_EQ(p[1].box[3], 5.0);

    // One x face and its expected z range. `rect` refers into the chip's own piece list, so the
    // chip must not be edited while the table is in use.
    struct Face
    {
        const char* what;
        const ChipPiece::Rect& rect;
        bool exposed;
        double zmin, zmax;
    };
    const Face faces[] = {
        {"first -x", p[0].minusX, true, 0, 3},   {"first +x", p[0].plusX, true, 1, 3},
        {"second -x", p[1].minusX, false, 0, 0}, {"second +x", p[1].plusX, false, 0, 0},
        {"third -x", p[2].minusX, true, 1, 2},   {"third +x", p[2].plusX, true, 0, 2},
    };
    for (const Face& f : faces) {
        EXPECT_EQ(f.rect.exposed, f.exposed) << f.what;
        // On x faces the rectangle's second coordinate is z, so min1 and max1 are the lower and
        // upper end of the exposed height. Covered faces have zeros there.
        EXPECT_EQ(f.rect.min1, f.zmin) << f.what;
        EXPECT_EQ(f.rect.max1, f.zmax) << f.what;
    }
}

TEST(MultiThicknessChip, RaysEnterAndLeaveAtOuterFacesOnly)
{
    const MultiThicknessChip chip = staircase();
    SurfaceHit hit;
    double t = 0;
    ASSERT_TRUE(chip.intersectFromOutside({Vec3(-100, 0, 0.5), Vec3(1, 0, 0)}, hit, inf, &t));
    // From x = -100 to the first face at x = -15 it is 85, which is also why the limit of 80
    // further down finds nothing.
    EXPECT_DOUBLE_EQ(t, 85.0);
    EXPECT_EQ(hit.point, Vec3(-15, 0, 0.5));
    EXPECT_EQ(hit.normal, Vec3(-1, 0, 0));
    EXPECT_EQ(hit.tangent, Vec3(0, -1, 0));
    // Measured from the rectangle's lower corner at y = -10, z = 0, although the tangent of this
    // face points along -y.
    EXPECT_DOUBLE_EQ(hit.u, 10.0);
    EXPECT_DOUBLE_EQ(hit.v, 0.5);
    EXPECT_FALSE(chip.intersectFromOutside({Vec3(-100, 0, 0.5), Vec3(1, 0, 0)}, hit, 80.0, &t));

    // At z = 0.5 the ray crosses x = -5 and x = 5 inside the material, where no surface exists,
    // and leaves at the far end, x = 15.
    ASSERT_TRUE(chip.intersectFromInside({Vec3(-10, 0, 0.5), Vec3(1, 0, 0)}, hit, &t));
    EXPECT_EQ(hit.point, Vec3(15, 0, 0.5));
    EXPECT_EQ(hit.normal, Vec3(1, 0, 0));

    // Parallel to the x faces: only the top is met.
    ASSERT_TRUE(chip.intersectFromOutside({Vec3(-10, 0, 10), Vec3(1e-9, 0, -1)}, hit, inf, &t));
    EXPECT_EQ(hit.normal, Vec3(0, 0, 1));
    // A face 5e-6 behind the origin still counts.
    ASSERT_TRUE(chip.intersectFromOutside({Vec3(-10, 0, 3 - 5e-6), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_NEAR(t, -5e-6, 1e-12);
    // Ten times deeper than the case before, the top is out of tolerance, and a ray already inside
    // has no further face to enter by.
    EXPECT_FALSE(chip.intersectFromOutside({Vec3(-10, 0, 3 - 5e-5), Vec3(0, 0, -1)}, hit, inf, &t));

    // A chip without pieces has no faces to meet.
    EXPECT_FALSE(MultiThicknessChip(20).intersectFromOutside({Vec3(0, 0, 10), Vec3(0, 0, -1)}, hit, inf, &t));
}

TEST(MultiThicknessChip, ConnectionsAcrossTheSteps)
{
    // The blocked connection falls by 0.5 over 20 in x. It leaves the first piece at x = -5 with z
    // = 1.875, above the middle piece's top, and reaches x = 5 at z = 1.625, within the third
    // piece's exposed range of 1 to 2.
    const MultiThicknessChip chip = staircase();
    SurfaceHit exit;
    double s = 0;
    // Out through the first piece's +x face above the second piece, then
    // back into the third piece's -x face.
    EXPECT_FALSE(chip.exitsUnobstructed(Vec3(-10, 0, 2), Vec3(10, 0, 1.5), 1.5f, 1.0f, exit, &s));
    // Straight up out of the top: nothing beyond.
    ASSERT_TRUE(chip.exitsUnobstructed(Vec3(-10, 0, 2), Vec3(-10, 0, 50), 1.5f, 1.0f, exit, &s));
    // From z = 2 to the first piece's top at z = 3.
    EXPECT_DOUBLE_EQ(s, 1.0);
    EXPECT_EQ(exit.normal, Vec3(0, 0, 1));

    SurfaceHit entry;
    Vec3 direction;
    double te = 0, tx = 0;
    ASSERT_TRUE(chip.entryAndExit(Vec3(0, 0, 10), Vec3(0, 0, -10), 1.0f, 1.5f, 1.0f, entry, exit, direction, &te, &tx));
    EXPECT_EQ(direction, Vec3(0, 0, -1));
    // The line meets the middle piece, whose top is at z = 1: 10 - 1 = 9 to the entry and 10 to
    // the exit at z = 0, both counted from the start point.
    EXPECT_DOUBLE_EQ(te, 9.0);
    EXPECT_DOUBLE_EQ(tx, 10.0);
    // From above the chip and pointing up, the line meets nothing.
    EXPECT_FALSE(chip.entryAndExit(Vec3(0, 0, 10), Vec3(0, 0, 20), 1.0f, 1.5f, 1.0f, entry, exit, direction, &te, &tx));
}

TEST(MultiThicknessChip, EditsRelayout)
{
    MultiThicknessChip chip = staircase();
    // Raised from 1 to 4, the middle piece now covers the first one's +x face, which reaches only
    // to 3, and sets the height of the bounding box.
    chip.setPieceThickness(1, 4.0);
    EXPECT_FALSE(chip.getPieces()[0].plusX.exposed);
    EXPECT_EQ(chip.getBoundingBox()[5], 4.0);
    // Index 7 is past the three pieces, so the height stays 4.
    chip.setPieceThickness(7, 9.0);
    EXPECT_EQ(chip.getBoundingBox()[5], 4.0);
    // Moves the whole layout: xmin goes from -15 to -14, the base to z = 3 and the third piece's
    // top to 3 + 2 = 5.
    chip.setTranslation(1, 2, 3);
    EXPECT_EQ(chip.getBoundingBox()[0], -14.0);
    EXPECT_EQ(chip.getBoundingBox()[2], 3.0);
    EXPECT_EQ(chip.getPieces()[2].box[5], 5.0);
}

// Wraps the body in a chip named C, the name that the expected load errors quote.
std::string chipXml(const std::string& body)
{
    return "<chip><string name='name'>C</string>" + body + "</chip>";
}

// Parsing happens inside the try as well, so parser errors and definition errors come back the
// same way. Input that loads gives "no error", which matches none of the expected prefixes.
std::string loadError(const std::string& xml)
{
    try {
        const auto doc = xmlParseString(xml);
        MultiThicknessChipDefinition definition(0);
        definition.readXml(xmlGetRootElement(*doc));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(MultiThicknessChipDefinition, ReadsWritesAndCreatesChips)
{
    const auto doc = xmlParseString(
        chipXml("<float name='Width'>20</float>"
                "<piece><float name='length'>10</float><float name='thick'>3</float></piece>"
                "<piece><float name='LENGTH' value='10'/><int name='thick'>1</int></piece>"
                "<exclude><float name='x'>-12</float><float name='y'>0</float><float name='w'>4</float>"
                "<float name='h'>1</float></exclude>"
                "<mat33 name='chip_rotate'>0;1;0;1;0;0;0;0;1</mat33><vec3 name='chip_translate'>1;2;3</vec3>"));
    MultiThicknessChipDefinition definition(0);
    definition.readXml(xmlGetRootElement(*doc));
    EXPECT_EQ(definition.getName(), L"C");
    EXPECT_EQ(definition.getIdentifier(), L"C");
    EXPECT_EQ(definition.getWidth(), 20.0);
    ASSERT_EQ(definition.pieceCount(), 2u);
    // The second piece spells its length in capitals, holds it in a `value` attribute and gives
    // its thickness as an int; it must read like the first.
    EXPECT_EQ(definition.pieceThickness(1), 1.0);
    // The first piece starts at -10 only if both lengths were read as 10, since the total of 20 is
    // centred on 0.
    EXPECT_EQ(definition.pieceBox(0)[0], -10.0);
    ASSERT_EQ(definition.getExclusions().size(), 1u);
    // Equal to the thickness of the first piece; the second is 1 thick.
    EXPECT_EQ(definition.getExclusions()[0].largestThickness, 3.0);
    EXPECT_EQ(definition.getRotation()[1], 1.0);
    EXPECT_EQ(definition.getTranslation()[2], 3.0);

    Placement placement;
    placement.translation = Vec3(0, 0, 5);
    // The placement goes to the created chip alone: its base is at 5, while the definition's own
    // box stays at 0. The chip_translate value of 3 shows in neither box.
    const auto chip = definition.createGeometry(placement);
    EXPECT_EQ(chip->getBoundingBox()[2], 5.0);
    EXPECT_EQ(definition.boundingBox()[2], 0.0);
    // The created object is a plain chip, not a copy of the definition.
    EXPECT_EQ(dynamic_cast<MultiThicknessChipDefinition*>(chip.get()), nullptr);

    // Without a sample holder, rotation and translation are not written.
    const auto out = KELMIRO::xmlCreateDocument(L"chip");
    definition.writeXml(xmlGetRootElement(*out));
    MultiThicknessChipDefinition reread(0);
    reread.readXml(xmlGetRootElement(*out));
    EXPECT_EQ(reread.pieceCount(), 2u);
    EXPECT_EQ(reread.getExclusions().size(), 1u);
    // The source had 1 in this place, so a zero shows that the rotation was left out of the file.
    EXPECT_EQ(reread.getRotation()[1], 0.0);
    EXPECT_EQ(reread.getTranslation()[2], 0.0);

    // With a holder set, the definition is written again into the same document, which already
    // contains the pieces of the first write.
    definition.setSampleHolder(std::make_shared<SampleHolder>(SampleHolder{L"holder"}));
    definition.writeXml(xmlGetRootElement(*out));
    MultiThicknessChipDefinition withHolder(0);
    withHolder.readXml(xmlGetRootElement(*out));
    EXPECT_EQ(withHolder.pieceCount(), 2u); // pieces replaced, not doubled, in the file
    EXPECT_EQ(withHolder.getRotation()[1], 1.0);
    EXPECT_EQ(withHolder.getTranslation()[2], 3.0);

    definition.clear();
    EXPECT_EQ(definition.pieceCount(), 0u);
    EXPECT_TRUE(definition.getExclusions().empty());
    EXPECT_EQ(definition.getRotation()[1], 0.0);
}

TEST(MultiThicknessChipDefinition, RefusesBadAndHostileInput)
{
    // A valid piece put in front of a faulty element, so that the error comes from that element.
    const std::string piece = "<piece><float name='length'>10</float><float name='thick'>3</float></piece>";
    struct Case
    {
        std::string xml;
        std::string error; // prefix
    };
    // The cases cover missing or zero thickness, values that are not finite numbers, lists of the
    // wrong length and, with the prefix "Error parsing XML", documents the parser itself refuses
    // because of entity declarations or deep nesting.
    const Case cases[] = {
        {chipXml("<piece><float name='length'>10</float><float name='thick'>0</float></piece>"),
         "Cannot load chip \"C\": Illegal chip definition"},
        {chipXml("<piece><float name='length'>10</float></piece>"), "Cannot load chip \"C\": Illegal chip definition"},
        {chipXml("<piece><float name='length'>nan</float><float name='thick'>1</float></piece>"),
         "Cannot load chip \"C\": failed to interpret \"nan\" as a number"},
        {chipXml("<piece><float name='length'>ten</float><float name='thick'>1</float></piece>"),
         "Cannot load chip \"C\": "},
        {chipXml("<piece><float name='length'>1e999</float><float name='thick'>1</float></piece>"),
         "Cannot load chip \"C\": "},
        {chipXml(piece + "<floats name='chip_rotate'>1;0;0;0;1;0</floats>"),
         "Cannot load chip \"C\": Entry for mat33 does not contain nine values"},
        {chipXml(piece + "<vec3 name='chip_translate'>1;2</vec3>"),
         "Cannot load chip \"C\": Entry for vec3 does not contain three values"},
        {chipXml("<exclude><float name='x'>wide</float></exclude>"), "Cannot load geometry \"C\": "},
        {"<!DOCTYPE chip [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><chip>&e;</chip>", "Error parsing XML"},
        {"<!DOCTYPE chip [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>"
         "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
         "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
         "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
         "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]>"
         "<chip><string name='name'>&e;</string></chip>",
         "Error parsing XML"},
        {std::string(300, '<').replace(0, 300,
                                       [] {
                                           // Builds 300 nested elements to replace the whole
                                           // initial string. Opening and closing tags match, so
                                           // the document is well formed and its depth is what
                                           // gets refused.
                                           std::string s;
                                           for (int i = 0; i < 300; ++i)
                                               s += "<a>";
                                           for (int i = 0; i < 300; ++i)
                                               s += "</a>";
                                           return s;
                                       }()),
         "Error parsing XML"},
    };
    for (const Case& c : cases) {
        const std::string error = loadError(c.xml);
        // rfind with position 0 looks only at the start, which makes this a prefix test: the
        // details after the prefix may differ. The failure text shows the first 80 characters of
        // the input to stay readable.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.xml.substr(0, 80) << " -> " << error;
    }

    // Pieces before the failing one stay.
    const auto doc = xmlParseString(
        chipXml(piece + "<piece><float name='length'>10</float><float name='thick'>0</float></piece>"));
    MultiThicknessChipDefinition definition(20);
    // An exception does not roll the definition back, so a caller that catches it holds a partly
    // loaded chip.
    EXPECT_THROW(definition.readXml(xmlGetRootElement(*doc)), std::runtime_error);
    EXPECT_EQ(definition.pieceCount(), 1u);
    // The one remaining piece is 10 long and centred on 0, so it ends at x = 5.
    EXPECT_EQ(definition.boundingBox()[3], 5.0);
}

} // namespace
