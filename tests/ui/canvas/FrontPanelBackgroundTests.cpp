// The front panel's background image without a window: the MIME types, the decoders and their size limits,
// and where and how opaque the image is drawn on the artboard.

#include "ui/canvas/FrontPanelBackground.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelAsset;
using Serialization::FrontPanelBackground;
using Serialization::FrontPanelBackgroundScaling;

// Builds small pictures and asset records in memory and hands them to the decoding and placement
// functions, so no window and no image file on disk is needed. One 4 x 4 picture is encoded as
// PNG, WebP or BMP, wrapped by assetOf as base64 and decoded again, and its rows are then compared
// with the two colours here. Several refusal cases start from the same valid bytes and spoil one
// thing, which ties the empty result to that change. Placement and opacity are arithmetic, checked
// against figures worked out by hand.
constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t blue = 0xFF0000FFu;

// A 4 x 4 picture: red rows above blue rows, so that an upside-down decode shows.
juce::Image redOverBlue()
{
    juce::Image image(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelAt(x, y, juce::Colour(y < 2 ? red : blue));
    return image;
}

juce::MemoryBlock pngOf(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    // The block is a copy of what the stream holds, so it outlives the stream.
    return out.getMemoryBlock();
}

juce::MemoryBlock webpOf(const juce::Image& image)
{
    // The encoder wants R, G, B, A bytes in that order, row after row without padding; that is why
    // the stride passed below is the width times 4.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            rgba.insert(rgba.end(), { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() });
        }
    std::uint8_t* encoded = nullptr;
    // Lossless, because the decode test compares exact ARGB values and a lossy encoder could shift
    // them.
    const auto size = WebPEncodeLosslessRGBA(rgba.data(), image.getWidth(), image.getHeight(), image.getWidth() * 4, &encoded);
    // MemoryBlock copies the encoder's buffer, so the buffer can be freed before the block is
    // returned.
    juce::MemoryBlock block(encoded, size);
    WebPFree(encoded);
    return block;
}

// Writes the low count bytes of value, lowest byte first: 9000 is 0x2328 and becomes 28 23 00 00.
// The caller must keep at + count within the vector, and count at most 4, the width of the value.
void putLittle(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A bottom-up 24-bit BMP, rows padded to four bytes.
juce::MemoryBlock bmpOf(const juce::Image& image, int claimedWidth = 0)
{
    const int w = image.getWidth();
    const int h = image.getHeight();
    // Rounds a row up to a multiple of four: 4 pixels are 12 bytes and stay 12, while 5 pixels
    // would be 15 and become 16.
    const int stride = (w * 3 + 3) / 4 * 4;
    // The 54 bytes are the 14-byte file header and the 40-byte info header, so the 4 x 4 picture
    // takes 54 + 48 = 102 bytes. The vector starts zeroed, and the fields not written below, such
    // as the compression, rely on that.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(54 + stride * h));
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLittle(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    putLittle(bytes, 10, 54, 4);
    putLittle(bytes, 14, 40, 4);
    // Only the header takes the claimed width; stride and pixels keep the real one. A test can
    // thus state 9000 pixels without making them.
    putLittle(bytes, 18, static_cast<std::uint32_t>(claimedWidth > 0 ? claimedWidth : w), 4);
    putLittle(bytes, 22, static_cast<std::uint32_t>(h), 4);
    putLittle(bytes, 26, 1, 2);
    putLittle(bytes, 28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // File row 0 is the picture's bottom row, so y counts up in the file and down in the
            // picture. The bytes of a pixel go blue, green, red.
            const auto c = image.getPixelAt(x, h - 1 - y);
            auto* p = &bytes[static_cast<std::size_t>(54 + y * stride + x * 3)];
            p[0] = c.getBlue();
            p[1] = c.getGreen();
            p[2] = c.getRed();
        }
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

FrontPanelAsset assetOf(const juce::MemoryBlock& bytes, juce::String mimeType)
{
    FrontPanelAsset asset;
    asset.id = "asset-bg-test";
    asset.kind = "image";
    asset.mimeType = std::move(mimeType);
    asset.dataBase64 = encodeBase64(bytes.getData(), bytes.getSize());
    return asset;
}

FrontPanelAsset svgAsset(const char* svg)
{
    // strlen leaves the terminating zero out, so the asset holds the SVG text alone.
    juce::MemoryBlock bytes(svg, std::strlen(svg));
    return assetOf(bytes, "image/svg+xml");
}
} // namespace

TEST(FrontPanelBackgroundImport, TheMimeTypeFollowsTheExtensionIgnoringCase)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const std::pair<const char*, const char*> cases[] {
        { "photo.JPG", "image/jpeg" }, { "a.jpeg", "image/jpeg" }, { "b.Bmp", "image/bmp" },
        { "c.gif", "image/gif" },      { "d.webp", "image/webp" }, { "e.SVG", "image/svg+xml" },
        { "scan.tiff", "image/png" },  { "noext", "image/png" },   { "f.png", "image/png" },
    };
    // The files need not exist: getChildFile only builds a path, so the answer comes from the
    // name. An unlisted extension and a missing one both fall back to PNG.
    for (const auto& [name, mime] : cases)
        EXPECT_EQ(detectImageMimeType(folder.getChildFile(name)), mime) << name;
}

TEST(FrontPanelBackgroundDecode, PngWebpAndBmpImagesComeOutTheRightWayUp)
{
    const auto source = redOverBlue();
    const std::pair<juce::MemoryBlock, const char*> files[] {
        { pngOf(source), "image/png" }, { webpOf(source), "image/webp" }, { bmpOf(source), "image/bmp" },
        // The content decides, not the name: a WebP file saved as .png still decodes.
        { webpOf(source), "image/png" },
    };
    for (const auto& [bytes, mime] : files)
    {
        const auto image = decodeEmbeddedImage(assetOf(bytes, mime));
        ASSERT_TRUE(image.isValid()) << mime;
        EXPECT_EQ(image.getWidth(), 4);
        // Row 0 must be red and row 3 blue; a flipped decode would swap them, and swapped channels
        // would exchange the two colours.
        EXPECT_EQ(image.getPixelAt(1, 0).getARGB(), red) << mime;
        EXPECT_EQ(image.getPixelAt(1, 3).getARGB(), blue) << mime;
    }
}

TEST(FrontPanelBackgroundDecode, SvgsRasteriseAtTwiceTheirSizeAtLeast64AndNothingBeyond8192)
{
    struct Case
    {
        const char* svg;
        int width, height;
    };
    // Both sides are doubled and then raised to 64 separately: 20 x 10 gives 40 x 20 and ends as
    // 64 x 64, so the proportions are not kept there. 100 x 40 gives 200 x 80. 5000 doubles to
    // 10000, above 8192, and an invalid image reports 0 x 0.
    const Case cases[] {
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" fill="red"/></svg>)", 64, 64 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="40"><rect width="100" height="40" fill="red"/></svg>)", 200, 80 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="5000" height="10"><rect width="5000" height="10" fill="red"/></svg>)", 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto image = decodeEmbeddedImage(svgAsset(c.svg));
        EXPECT_EQ(image.getWidth(), c.width) << c.svg;
        EXPECT_EQ(image.getHeight(), c.height) << c.svg;
    }
}

TEST(FrontPanelBackgroundDecode, HeadersStatingMoreThan8192OnASideOrBrokenDataDecodeToNothing)
{
    // A PNG header claiming 9000 x 10: refused from the header, before any pixel is read.
    auto png = pngOf(redOverBlue());
    auto* bytes = static_cast<std::uint8_t*>(png.getData());
    // Bytes 16 to 19 hold the PNG width, highest byte first: 00 00 23 28 is 9000. The height stays
    // 4, and the chunk's checksum is not renewed, so readImageHeaderSize must report the size
    // without checking it.
    bytes[16] = 0;
    bytes[17] = 0;
    bytes[18] = 0x23;
    bytes[19] = 0x28;
    EXPECT_EQ(readImageHeaderSize(png.getData(), png.getSize()), std::make_pair(9000, 4));
    EXPECT_FALSE(decodeEmbeddedImage(assetOf(png, "image/png")).isValid());

    EXPECT_FALSE(decodeEmbeddedImage(assetOf(bmpOf(redOverBlue(), 9000), "image/bmp")).isValid());

    // A BMP whose pixel rows run past its end is refused, not read beyond it.
    auto shortBmp = bmpOf(redOverBlue());
    // The header still promises four rows of 12 bytes, but 98 of 102 bytes remain, so one row is 4
    // bytes short. decodeBmpImage is called directly to pin the refusal on this decoder.
    shortBmp.setSize(shortBmp.getSize() - 4);
    EXPECT_FALSE(decodeBmpImage(shortBmp.getData(), shortBmp.getSize()).isValid());

    auto notAnImage = assetOf(juce::MemoryBlock("hello", 5), "image/png");
    EXPECT_FALSE(decodeEmbeddedImage(notAnImage).isValid());
    auto wrongKind = assetOf(pngOf(redOverBlue()), "image/png");
    // The bytes and the MIME type are valid here; the kind alone makes the decoder refuse.
    wrongKind.kind = "font";
    EXPECT_FALSE(decodeEmbeddedImage(wrongKind).isValid());
}

TEST(FrontPanelBackgroundPlacement, EachScalingOnA900By520Artboard)
{
    const FrontPanelScreenRect artboard { 100.0f, 50.0f, 900.0f, 520.0f };
    struct Case
    {
        const char* name;
        FrontPanelBackgroundScaling scaling;
        float scale;
        int iw, ih;
        FrontPanelScreenRect expected;
    };
    // A 200 x 100 image needs a factor of 4.5 to match the width of 900 and 5.2 to match the
    // height of 520. Fill takes the larger, giving 1040 x 520 with 70 hanging over at either side;
    // fit takes the smaller, giving 900 x 450 with 35 free above and below. Center puts 400 x 200
    // around the artboard's middle (550, 310), hence (350, 210).
    const Case cases[] {
        { "fill 2:1", FrontPanelBackgroundScaling::fill, 1.0f, 200, 100, { 100.0f - 70.0f, 50.0f, 1040.0f, 520.0f } },
        { "fit 2:1", FrontPanelBackgroundScaling::fit, 1.0f, 200, 100, { 100.0f, 50.0f + 35.0f, 900.0f, 450.0f } },
        { "stretch ignores scale", FrontPanelBackgroundScaling::stretch, 3.0f, 200, 100, artboard },
        { "center at scale 2", FrontPanelBackgroundScaling::center, 2.0f, 200, 100, { 350.0f, 210.0f, 400.0f, 200.0f } },
        { "empty image covers the artboard", FrontPanelBackgroundScaling::center, 2.0f, 0, 100, artboard },
    };
    for (const auto& c : cases)
    {
        FrontPanelBackground background;
        background.scaling = c.scaling;
        background.scale = c.scale;
        const auto r = placeFrontPanelBackgroundImage(background, c.iw, c.ih, artboard);
        EXPECT_NEAR(r.x, c.expected.x, 0.01f) << c.name;
        EXPECT_NEAR(r.y, c.expected.y, 0.01f) << c.name;
        EXPECT_NEAR(r.w, c.expected.w, 0.01f) << c.name;
        EXPECT_NEAR(r.h, c.expected.h, 0.01f) << c.name;
    }

    // Scaling and scale keep their defaults, which place the image as the fill case does, at (30,
    // 50). The offset is added after that, in artboard units.
    FrontPanelBackground offset;
    offset.offsetX = 12.0f;
    offset.offsetY = -7.0f;
    const auto moved = placeFrontPanelBackgroundImage(offset, 200, 100, artboard);
    EXPECT_FLOAT_EQ(moved.x, 30.0f + 12.0f);
    EXPECT_FLOAT_EQ(moved.y, 50.0f - 7.0f);
}

TEST(FrontPanelBackgroundPlacement, OpacityIsHeldToZeroToOne)
{
    EXPECT_EQ(frontPanelBackgroundAlphaByte(1.5f), 255);
    EXPECT_EQ(frontPanelBackgroundAlphaByte(-1.0f), 0);
    // 0.5 x 255 is 127.5; cutting the fraction off would give 127.
    EXPECT_EQ(frontPanelBackgroundAlphaByte(0.5f), 128) << "halves round away from zero";
}

} // namespace Vostrelle::Quillmere::UI
