#include "utils/FreeImageReading.h"

#include "utils/testing/FreeImageTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;

// Big-endian fields of a Photoshop file, with the length fields that the
// format puts before its sections filled in afterwards.
struct PsdBytes
{
    std::string bytes;

    PsdBytes& text(const std::string& t) { bytes += t; return *this; }
    PsdBytes& be(std::uint64_t value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            bytes += char((value >> (8 * i)) & 0xFF);
        return *this;
    }
    std::size_t lengthField()
    {
        be(0, 4);
        return bytes.size() - 4;
    }
    // The bytes after the field at `at` (or `padTo` aligned), as its value.
    void endSection(std::size_t at, std::size_t padTo = 1)
    {
        while ((bytes.size() - at - 4) % padTo != 0)
            bytes += '\0';
        const std::uint64_t length = bytes.size() - at - 4;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((length >> (8 * (3 - i))) & 0xFF);
    }
};

// PackBits as Photoshop's writers pack rows: runs of three or more equal
// bytes, literals between them.
std::string packBits(const std::string& row)
{
    std::string out;
    for (std::size_t at = 0; at < row.size();) {
        std::size_t same = 1;
        while (at + same < row.size() && same < 128 && row[at + same] == row[at])
            ++same;
        if (same >= 3) {
            out += char(1 - int(same));
            out += row[at];
            at += same;
            continue;
        }
        std::size_t literal = 0;
        while (at + literal < row.size() && literal < 128
               && !(at + literal + 2 < row.size() && row[at + literal] == row[at + literal + 1]
                    && row[at + literal] == row[at + literal + 2]))
            ++literal;
        out += char(literal - 1);
        out += row.substr(at, literal);
        at += literal;
    }
    return out;
}

// An RGBA document of one layer covering the canvas, laid out as GIMP 2.10
// and Krita 5.1 write it: the header, no colour mode data, the writer's
// image resources, the layer and its channels, then the merged image.
struct PsdDocument
{
    enum Writer { gimp, krita };
    Writer writer = gimp;
    unsigned depth = 8;
    bool layerPackBits = true;
    bool mergedPackBits = true;
    unsigned opacity = 255;
    bool hidden = false;
    // Another layer record of no pixels before the covering one.
    bool twoLayers = false;
    // The layers in an "Lr16" block after an empty layer info, where
    // Photoshop keeps layers of 16 bits.
    bool inLr16 = false;
    // Layer data a reader must not trust: the blue channel's last row
    // decodes past the row's end, or its length reaches past the file, or
    // the layer's last tagged block says it is longer than the record.
    enum Forgery { sound, rowPastItsEnd, channelPastTheFile, blockPastItsRecord };
    Forgery forgery = sound;
    // What the covering layer's record may hold beside its name: a layer
    // mask, "Blend If" ranges that hold back the blue channel's dark pixels,
    // the flag that says its pixels do not show, and tagged blocks of four
    // zero bytes by key after its Unicode name ("iOpa" starts with
    // `fillOpacity`).
    bool layerMask = false;
    bool blendIf = false;
    bool pixelsIrrelevant = false;
    std::vector<std::string> blocks;
    unsigned fillOpacity = 255;
    // The merged image's colours stored inverted, as no writer stores them:
    // a document whose merged image holds its layer's colours (Krita) then
    // shows which of the two was read.
    bool mergedOff = false;

    static constexpr unsigned width = 7;
    static constexpr unsigned height = 5;

    std::uint32_t maximum() const { return depth == 8 ? 255 : 65535; }
    // The layer's own (unmatted) sample at (x, y), channels R, G, B, A; the
    // alpha runs from transparent through half to opaque.
    std::uint32_t layer(unsigned x, unsigned y, unsigned c) const
    {
        if (c == 3) {
            const std::uint32_t alphas[] = {0, 1, 77, 128, 200, 254, 255};
            const std::uint32_t a = alphas[(x + 2 * y) % 7];
            return depth == 8 ? a : a * 257 + (a > 0 && a < 255 ? 91 : 0);
        }
        const std::uint32_t v = (x * 37 + y * 101 + c * 71 + 13) % 256;
        return depth == 8 ? v : v * 257 ^ (x * 7 + c);
    }
    // GIMP mattes the merged image against white where alpha is below 1, as
    // Photoshop stores it; Krita stores the layer's colours.
    std::uint32_t merged(unsigned x, unsigned y, unsigned c) const
    {
        const std::uint32_t value = layer(x, y, c);
        if (c == 3)
            return value;
        const std::uint32_t m = maximum();
        const std::uint32_t alpha = layer(x, y, 3);
        const std::uint32_t stored
            = writer == krita ? value : std::uint32_t((std::uint64_t(value) * alpha + m / 2) / m + m - alpha);
        return mergedOff ? m - stored : stored;
    }

    std::string row(unsigned y, unsigned c, bool mergedImage) const
    {
        PsdBytes b;
        for (unsigned x = 0; x < width; ++x)
            b.be(mergedImage ? merged(x, y, c) : layer(x, y, c), int(depth / 8));
        return b.bytes;
    }
    // A channel's data: its compression, then its rows.
    std::string channel(unsigned c) const
    {
        PsdBytes b;
        b.be(layerPackBits ? 1 : 0, 2);
        std::string rows;
        for (unsigned y = 0; y < height; ++y) {
            std::string r = layerPackBits ? packBits(row(y, c, false)) : row(y, c, false);
            if (forgery == rowPastItsEnd && c == 2 && y == height - 1)
                r = std::string("\x81\x00", 2); // a run of 128
            if (layerPackBits)
                b.be(r.size(), 2);
            rows += r;
        }
        return b.bytes + rows;
    }

    static void resource(PsdBytes& b, unsigned id, const std::string& data)
    {
        b.text("8BIM").be(id, 2).be(0, 2).be(data.size(), 4).text(data);
        if (data.size() % 2 != 0)
            b.be(0, 1);
    }

    std::string bytes() const
    {
        PsdBytes b;
        b.text("8BPS").be(1, 2).be(0, 6).be(4, 2).be(height, 4).be(width, 4).be(depth, 2).be(3, 2);
        b.be(0, 4); // colour mode data
        const std::size_t resources = b.lengthField();
        const std::string seventyTwoDpi("\x00\x48\x00\x00\x00\x01\x00\x01\x00\x48\x00\x00\x00\x01\x00\x01", 16);
        if (writer == gimp) {
            resource(b, 0x03EE, "\x0cTransparency"); // the merged image's alpha channel name
            resource(b, 0x03ED, seventyTwoDpi);
            resource(b, 0x0400, std::string(2, '\0')); // the active layer
        } else {
            resource(b, 0x03ED, seventyTwoDpi);
        }
        b.endSection(resources);

        const std::size_t section = b.lengthField();
        if (inLr16)
            b.be(0, 4).be(0, 4).text("8BIMLr16"); // no layer info, no global mask
        const std::size_t info = b.lengthField();
        const int layers = twoLayers ? 2 : 1;
        // GIMP says that the merged image's first extra channel is its
        // transparency; Krita counts its layers as they are.
        b.be(std::uint16_t(writer == gimp ? -layers : layers), 2);
        const auto record = [&](unsigned bottom, unsigned right, unsigned layerOpacity, bool layerHidden,
                                const std::string& name, const std::vector<std::string>& channels,
                                const std::vector<int>& ids) {
            b.be(0, 4).be(0, 4).be(bottom, 4).be(right, 4).be(channels.size(), 2);
            for (std::size_t i = 0; i < channels.size(); ++i)
                b.be(std::uint16_t(ids[i]), 2)
                    .be(channels[i].size() + (forgery == channelPastTheFile && ids[i] == 2 ? 1000000 : 0), 4);
            const bool covering = right != 0;
            b.text("8BIMnorm").be(layerOpacity, 1).be(0, 1);
            b.be((layerHidden ? 0x0A : 0x08) | (pixelsIrrelevant && covering ? 0x10 : 0), 1).be(0, 1);
            const std::size_t extra = b.lengthField();
            if (layerMask && covering) // a rectangle of the canvas, white outside
                b.be(20, 4).be(1, 4).be(1, 4).be(bottom - 1, 4).be(right - 1, 4).be(255, 1).be(0, 1).be(0, 2);
            else
                b.be(0, 4);
            if (writer == krita || (blendIf && covering)) {
                // Composite gray, then R, G, B, A; source, then destination.
                b.be(40, 4);
                for (int i = 0; i < 10; ++i)
                    b.be(blendIf && covering && i == 6 ? 0x4000FFFF : 0x0000FFFF, 4);
            } else {
                b.be(0, 4);
            }
            std::string pascal = char(name.size()) + name;
            pascal.resize((pascal.size() + 3) / 4 * 4, '\0');
            b.text(pascal);
            b.text("8BIMluni");
            const std::size_t unicode = b.lengthField();
            b.be(name.size(), 4);
            for (const char ch : name)
                b.be(std::uint8_t(ch), 2);
            b.endSection(unicode, 4);
            if (covering) {
                for (const std::string& key : blocks) {
                    b.text("8BIM" + key).be(forgery == blockPastItsRecord ? 1000 : 4, 4);
                    b.be(key == "iOpa" ? fillOpacity : 0, 1).be(0, 3);
                }
            }
            b.endSection(extra);
        };
        // GIMP writes the transparency first, Krita last.
        const std::vector<int> ids = writer == gimp ? std::vector<int>{-1, 0, 1, 2} : std::vector<int>{0, 1, 2, -1};
        std::vector<std::string> channels;
        for (const int id : ids)
            channels.push_back(channel(id < 0 ? 3u : unsigned(id)));
        const std::string emptyChannel("\0\0", 2);
        if (twoLayers)
            record(0, 0, 255, false, "Empty", {emptyChannel, emptyChannel, emptyChannel, emptyChannel}, ids);
        record(height, width, opacity, hidden, "Background", channels, ids);
        if (twoLayers)
            for (int i = 0; i < 4; ++i)
                b.text(emptyChannel);
        for (const std::string& c : channels)
            b.text(c);
        b.endSection(info, inLr16 ? 4 : 2);
        if (!inLr16)
            b.be(0, 4); // global mask
        b.endSection(section);

        b.be(mergedPackBits ? 1 : 0, 2);
        std::string rows;
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned y = 0; y < height; ++y) {
                const std::string r = mergedPackBits ? packBits(row(y, c, true)) : row(y, c, true);
                if (mergedPackBits)
                    b.be(r.size(), 2);
                rows += r;
            }
        b.text(rows);
        return b.bytes;
    }
};

class FreeImageReadingPsdTest : public ::testing::Test
{
protected:
    FreeImageFiles files;
};

// A document of one visible normal layer at full opacity covering the canvas
// reads with that layer's unmatted colours, whether the merged image holds
// them matted against white (GIMP) or not (Krita). Documents whose merged
// image is more than one layer's pixels, or whose layer data cannot be
// trusted, read the merged image as stored.
TEST_F(FreeImageReadingPsdTest, RgbaDocumentsReadWithTheColoursTheirLayersHold)
{
    using D = PsdDocument;
    struct Case
    {
        PsdDocument document;
        bool asLayer;
        const char* why;
    };
    const auto doc = [](D::Writer writer, unsigned depth, bool layerPackBits, bool mergedPackBits) {
        D d;
        d.writer = writer;
        d.depth = depth;
        d.layerPackBits = layerPackBits;
        d.mergedPackBits = mergedPackBits;
        return d;
    };
    const auto with = [](D d, const auto& change) {
        change(d);
        return d;
    };
    const D gimp = doc(D::gimp, 8, true, true);
    // Krita's merged image holds the layer's colours: stored off, it shows
    // which of the two was read.
    const D krita = with(doc(D::krita, 8, true, true), [](D& d) { d.mergedOff = true; });
    const std::vector<std::string> harmless
        = {"iOpa", "lnsr", "lyid", "clbl", "infx", "knko", "lspf", "lclr", "fxrp", "shmd", "cust"};
    const Case cases[] = {
        {gimp, true, "GIMP, 8 bits"},
        {doc(D::gimp, 16, false, true), true, "GIMP, 16 bits, raw layer channels"},
        {doc(D::gimp, 16, true, false), true, "GIMP, 16 bits, raw merged image"},
        {krita, true, "Krita, 8 bits"},
        {with(doc(D::krita, 16, true, true), [](D& d) { d.mergedOff = true; }), true, "Krita, 16 bits"},
        {with(doc(D::gimp, 16, true, true), [](D& d) { d.inLr16 = true; }), true,
         "16 bits, the layer in an Lr16 block"},
        {with(gimp, [&](D& d) { d.blocks = harmless; }), true, "GIMP, blocks that change nothing, fill at 100%"},
        {with(krita, [&](D& d) { d.blocks = harmless; }), true, "Krita, blocks that change nothing, fill at 100%"},
        {with(gimp, [](D& d) { d.opacity = 128; }), false, "a layer at half opacity is not the merged image"},
        {with(gimp, [](D& d) { d.hidden = true; }), false, "a hidden layer is not the merged image"},
        {with(gimp, [](D& d) { d.twoLayers = true; }), false, "two layers"},
        {with(gimp,
              [](D& d) {
                  d.blocks = {"iOpa"};
                  d.fillOpacity = 128;
              }),
         false, "a fill opacity of 50%"},
        {with(gimp,
              [](D& d) {
                  d.blocks = {"lyid", "lfx2"};
              }),
         false, "a layer style"},
        {with(gimp, [](D& d) { d.blocks = {"vmsk"}; }), false, "a vector mask"},
        {with(gimp, [](D& d) { d.layerMask = true; }), false, "a layer mask"},
        {with(gimp, [](D& d) { d.blendIf = true; }), false, "GIMP, Blend If ranges that hold pixels back"},
        {with(krita, [](D& d) { d.blendIf = true; }), false, "Krita, Blend If ranges that hold pixels back"},
        {with(gimp, [](D& d) { d.pixelsIrrelevant = true; }), false, "pixels flagged as not showing"},
        // The blue channel comes last: nothing of the layer may have been
        // taken when it fails.
        {with(gimp, [](D& d) { d.forgery = D::rowPastItsEnd; }), false, "a layer row that decodes past its end"},
        {with(gimp, [](D& d) { d.forgery = D::channelPastTheFile; }), false, "a layer channel longer than the file"},
        {with(gimp,
              [](D& d) {
                  d.blocks = {"lyid"};
                  d.forgery = D::blockPastItsRecord;
              }),
         false, "a tagged block longer than its layer record"},
    };
    for (const Case& c : cases) {
        const PsdDocument& d = c.document;
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.write("rgba.psd", d.bytes()), image, false, nullptr, &refusal))
            << c.why << ": " << refusal;
        ASSERT_EQ(image.width(), D::width) << c.why;
        ASSERT_EQ(image.height(), D::height) << c.why;
        ASSERT_EQ(image.channels(), 4u) << c.why;
        const float tolerance = d.depth == 8 ? 1e-6f : 1e-7f;
        for (unsigned y = 0; y < D::height; ++y)
            for (unsigned x = 0; x < D::width; ++x)
                for (unsigned ch = 0; ch < 4; ++ch) {
                    const std::uint32_t stored = c.asLayer ? d.layer(x, y, ch) : d.merged(x, y, ch);
                    ASSERT_NEAR(image(x, y, 0, ch), float(stored) / float(d.maximum()), tolerance)
                        << c.why << " at " << x << "," << y << "," << ch;
                }
    }
}

// An indexed document as GIMP writes it: the colour table as the colour mode
// data (all reds, all greens, all blues), one layer of indices, and the
// merged indices. It reads as the table's colours.
TEST_F(FreeImageReadingPsdTest, IndexedDocumentsReadTheColoursOfTheirTable)
{
    constexpr unsigned width = 6;
    constexpr unsigned height = 3;
    const auto index = [](unsigned x, unsigned y) { return (x * 41 + y * 97 + 3) % 256; };
    // A table no ramp of greys resembles: index i is (i, 255 - i, i * 7 % 256).
    const auto colour = [](unsigned i, unsigned c) { return c == 0 ? i : c == 1 ? 255 - i : i * 7 % 256; };
    for (const bool packed : {false, true}) {
        std::string rows;
        std::vector<std::string> packedRows;
        for (unsigned y = 0; y < height; ++y) {
            std::string r;
            for (unsigned x = 0; x < width; ++x)
                r += char(index(x, y));
            packedRows.push_back(packed ? packBits(r) : r);
            rows += packedRows.back();
        }
        PsdBytes b;
        b.text("8BPS").be(1, 2).be(0, 6).be(1, 2).be(height, 4).be(width, 4).be(8, 2).be(2, 2);
        b.be(768, 4);
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned i = 0; i < 256; ++i)
                b.be(colour(i, c), 1);
        const std::size_t resources = b.lengthField();
        PsdDocument::resource(b, 0x03ED, std::string("\x00\x48\x00\x00\x00\x01\x00\x01\x00\x48\x00\x00\x00\x01\x00\x01", 16));
        b.endSection(resources);
        const std::size_t section = b.lengthField();
        const std::size_t info = b.lengthField();
        PsdBytes channel;
        channel.be(packed ? 1 : 0, 2);
        if (packed)
            for (const std::string& r : packedRows)
                channel.be(r.size(), 2);
        channel.text(rows);
        b.be(1, 2).be(0, 4).be(0, 4).be(height, 4).be(width, 4).be(1, 2).be(0, 2).be(channel.bytes.size(), 4);
        b.text("8BIMnorm").be(255, 1).be(0, 1).be(0x08, 1).be(0, 1).be(12, 4).be(0, 4).be(0, 4).text(std::string("\x02Bg\0", 4));
        b.text(channel.bytes);
        b.endSection(info, 2);
        b.be(0, 4);
        b.endSection(section);
        b.be(packed ? 1 : 0, 2);
        if (packed)
            for (const std::string& r : packedRows)
                b.be(r.size(), 2);
        b.text(rows);

        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.write("indexed.psd", b.bytes), image, false, nullptr, &refusal))
            << refusal;
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), height);
        ASSERT_EQ(image.channels(), 3u);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    ASSERT_EQ(image(x, y, 0, c), float(colour(index(x, y), c)) / 255.0f)
                        << (packed ? "PackBits" : "raw") << " at " << x << "," << y << "," << c;
    }
}

} // namespace
