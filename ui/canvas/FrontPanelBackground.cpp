// The front panel's backdrop and background image: the import on the message thread, the embedding as a
// patch asset, the bounded decoders, and the per-asset texture the frame draws from.

#include "FrontPanelBackground.h"

#include "ImGuiGraphCanvasComponent.h"

#include "graphcore/RegularFile.h"

#include <imgui.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelAsset;
using Serialization::FrontPanelBackground;
using Serialization::FrontPanelBackgroundScaling;

// Both are plain 0xRRGGBB values; argbWithAlpha and colourAtAlpha supply the opacity where they
// are used.
constexpr std::uint32_t backdropWhite = 0xFFFFFFu;
constexpr std::uint32_t backdropBlack = 0x000000u;

// Each byte is widened to 32 bits before its shift, because a top byte of 0x80 or more shifted by
// 24 would overflow an int. The read has no bounds check, so callers prove four bytes are there
// first.
std::uint32_t readLittle32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t readLittle16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint16_t readBig16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t readBig32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
           | (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Bytes 4 to 7 hold the RIFF length, which is not compared here; a cut-off file passes this test
// and is left to libwebp to refuse.
bool isWebpData(const std::uint8_t* p, std::size_t size)
{
    return size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0;
}

// The 26 bytes reach to the end of the height at offset 22, so readImageHeaderSize can read both
// sides without another check.
bool isBmpData(const std::uint8_t* p, std::size_t size) { return size >= 26 && p[0] == 'B' && p[1] == 'M'; }

// Walks the JPEG segments from one marker to the next until a start-of-frame segment gives the
// size. The caller has already matched the two opening bytes, so the walk starts at offset 2.
std::optional<std::pair<int, int>> jpegHeaderSize(const std::uint8_t* p, std::size_t size)
{
    std::size_t i = 2;
    while (i + 1 < size)
    {
        if (p[i] != 0xFF)
            return std::nullopt;
        // A marker may be preceded by any number of 0xFF fill bytes, so the first byte that
        // differs is the marker code.
        while (i < size && p[i] == 0xFF)
            ++i;
        if (i >= size)
            return std::nullopt;
        const std::uint8_t marker = p[i++];
        // These markers (start of image, TEM and the restarts D0 to D7) stand alone with no length
        // field, so reading one would misplace the walk.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // End of image or start of scan means no frame header came first; past a scan start lies
        // entropy-coded data that cannot be walked as segments.
        if (marker == 0xD9 || marker == 0xDA || i + 2 > size)
            return std::nullopt;
        // The length counts its own two bytes but not the marker, so a value below 2 is malformed.
        const std::size_t length = readBig16(p + i);
        if (length < 2)
            return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning), which share the range but carry no size.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame)
        {
            // Seven bytes cover the length (2), the sample precision (1), the height (2) and the
            // width (2).
            if (i + 7 > size)
                return std::nullopt;
            // JPEG stores the height before the width, so the offsets are swapped to return width
            // first.
            return std::make_pair(static_cast<int>(readBig16(p + i + 5)), static_cast<int>(readBig16(p + i + 3)));
        }
        // A length that runs past the data just ends the loop, and the result is then empty.
        i += length;
    }
    return std::nullopt;
}

// The software type keeps the pixels in ordinary memory on every platform, and the cleared start
// leaves whatever a drawing does not cover transparent.
juce::Image newArgbImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace

// ---- assets and files -------------------------------------------------------------------------------------

const FrontPanelAsset* findFrontPanelAsset(const Serialization::FrontPanelModel& model, const juce::String& id)
{
    // The pointer refers into the model's own asset list, so it must not be kept across a change
    // to that list, such as the push_back in embedFrontPanelBackgroundImage.
    const auto found = std::find_if(model.assets.begin(), model.assets.end(),
                                    [&id](const FrontPanelAsset& asset) { return asset.id == id; });
    return found == model.assets.end() ? nullptr : &*found;
}

// Goes by the name alone and ignores case. A wrong raster type does little harm, since
// decodeEmbeddedImage recognises those formats by their bytes; the SVG type is the one it acts on.
juce::String detectImageMimeType(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".bmp")
        return "image/bmp";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".webp")
        return "image/webp";
    if (extension == ".svg")
        return "image/svg+xml";
    return "image/png";
}

juce::String encodeBase64(const void* data, std::size_t size)
{
    juce::MemoryOutputStream stream;
    juce::Base64::convertToBase64(stream, data, size);
    return stream.toString();
}

// ---- decoding ---------------------------------------------------------------------------------------------

std::optional<std::pair<int, int>> readImageHeaderSize(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (p == nullptr)
        return std::nullopt;
    static constexpr std::uint8_t pngSignature[] { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // 24 bytes cover the signature (8), the chunk length (4), "IHDR" (4), the width (4) and the
    // height (4), so both reads below stay inside.
    if (size >= 24 && std::memcmp(p, pngSignature, 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0)
    {
        const auto w = readBig32(p + 16);
        const auto h = readBig32(p + 20);
        // A side above the int range would turn negative in the cast and slip under the callers'
        // upper limit. Reporting the largest int for both sides makes them refuse it instead.
        if (w > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
            || h > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            return std::make_pair(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
        return std::make_pair(static_cast<int>(w), static_cast<int>(h));
    }
    // This is the GIF's logical screen size, held as two little-endian 16-bit values.
    if (size >= 10 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return std::make_pair(static_cast<int>(readLittle16(p + 6)), static_cast<int>(readLittle16(p + 8)));
    if (size >= 4 && p[0] == 0xFF && p[1] == 0xD8)
        return jpegHeaderSize(p, size);
    if (isWebpData(p, size))
    {
        int w = 0;
        int h = 0;
        // WebPGetInfo returns 0 when it cannot parse the header.
        if (WebPGetInfo(p, size, &w, &h) == 0)
            return std::nullopt;
        return std::make_pair(w, h);
    }
    if (isBmpData(p, size))
    {
        const auto w = static_cast<std::int32_t>(readLittle32(p + 18));
        const auto h = static_cast<std::int32_t>(readLittle32(p + 22));
        // A BMP height may be negative to mark top-down rows, so -480 is reported as 480. The
        // smallest 32-bit value has no positive counterpart and std::abs on it would be undefined,
        // so it becomes the largest int.
        const auto magnitude = [](std::int32_t v) {
            return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<int>::max() : std::abs(v);
        };
        return std::make_pair(magnitude(w), magnitude(h));
    }
    return std::nullopt;
}

// Checks every offset and length against the size before touching pixels, then reads palette,
// 24-bit or masked 32-bit rows into one ARGB image.
juce::Image decodeBmpImage(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers the fixed
    // fields read below.
    if (p == nullptr || ! isBmpData(p, size) || size < 54)
        return {};
    const std::uint64_t pixelOffset = readLittle32(p + 10);
    const std::uint32_t headerSize = readLittle32(p + 14);
    // The sum is made in 64 bits so a huge header size cannot wrap around and pass. Headers
    // shorter than 40 bytes, such as the old 12-byte form, are refused because their fields lie
    // elsewhere.
    if (headerSize < 40 || 14u + static_cast<std::uint64_t>(headerSize) > size)
        return {};
    const auto rawWidth = static_cast<std::int32_t>(readLittle32(p + 18));
    const auto rawHeight = static_cast<std::int32_t>(readLittle32(p + 22));
    const int bitsPerPixel = readLittle16(p + 28);
    const std::uint32_t compression = readLittle32(p + 30);
    // The plane count must be 1. The smallest 32-bit height is refused here because std::abs is
    // applied to it below.
    if (readLittle16(p + 26) != 1 || rawWidth <= 0 || rawHeight == 0
        || rawHeight == std::numeric_limits<std::int32_t>::min())
        return {};
    const int width = rawWidth;
    const int height = std::abs(rawHeight);
    const bool topDown = rawHeight < 0;
    // The limit comes before the stride is worked out and the image allocated, so a tiny file that
    // claims enormous sides costs no memory.
    if (width > frontPanelBackgroundMaximumSide || height > frontPanelBackgroundMaximumSide)
        return {};

    // Order is red, green, blue, alpha. These defaults serve uncompressed 32-bit pixels, whose
    // fourth byte is ignored while the alpha mask stays 0.
    std::uint32_t masks[4] { 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0 };
    if (compression == 3)
    {
        // Bit fields only for 32 bits; their masks follow the 40-byte header or sit inside a longer one.
        if (bitsPerPixel != 32 || size < 14u + 40u + 12u)
            return {};
        for (int i = 0; i < 3; ++i)
            masks[i] = readLittle32(p + 54 + 4 * i);
        // The alpha mask exists when the header has at least 56 bytes; the earlier header check
        // then guarantees 70 bytes in the data, enough for the read at 66.
        if (headerSize >= 56)
            masks[3] = readLittle32(p + 66);
    }
    else if (compression != 0 || (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32))
        return {};

    // Rows are padded to a multiple of four bytes. At 24 bits, 5 pixels take 120 bits: (120 + 31)
    // / 32 = 4 words, so 16 bytes of which 15 are used.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) + 31u) / 32u) * 4u;
    // The offset is tested first so that the subtraction cannot wrap. Once this passes, every row
    // read in the pixel loop lies within the data.
    if (pixelOffset > size || stride * static_cast<std::uint64_t>(height) > size - pixelOffset)
        return {};

    // Entries start at zero, so a pixel index beyond the stored colours gives black rather than a
    // stray read.
    std::uint32_t palette[256] {};
    if (bitsPerPixel == 8)
    {
        std::uint32_t colours = readLittle32(p + 46);
        // A count of 0 stands for the full 256 colours; a larger count is cut to 256 to fit the
        // table.
        if (colours == 0 || colours > 256)
            colours = 256;
        const std::uint64_t paletteStart = 14u + static_cast<std::uint64_t>(headerSize);
        // The palette must end before the pixels begin. As pixelOffset is already known to be
        // within the size, this bounds the palette reads too.
        if (paletteStart + 4u * colours > pixelOffset)
            return {};
        // Entries are stored blue, green, red and a spare byte, so the little-endian read gives
        // 0x00RRGGBB once the spare byte is masked off.
        for (std::uint32_t i = 0; i < colours; ++i)
            palette[i] = readLittle32(p + paletteStart + 4u * i) & 0x00FFFFFFu;
    }

    // Moves the masked bits down to bit 0 and stretches them to 0..255. With mask 0x7C00 and value
    // 0x4000, the shift is 10, the field is 16 of at most 31, and 16 * 255 / 31 gives 131. A zero
    // mask returns early, since the shift loop would never find a set bit.
    const auto channel = [](std::uint32_t value, std::uint32_t mask) -> std::uint8_t {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const std::uint32_t top = mask >> shift;
        return static_cast<std::uint8_t>(((value & mask) >> shift) * 255u / top);
    };

    auto image = newArgbImage(width, height);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int row = 0; row < height; ++row)
    {
        // BMP rows are normally stored bottom first, so with a height of 3 the image's row 0 comes
        // from stored row 2; a negative height in the file marks the reverse.
        const auto* source = p + pixelOffset + stride * static_cast<std::uint64_t>(topDown ? row : height - 1 - row);
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t a = 255;
            std::uint8_t r = 0;
            std::uint8_t g = 0;
            std::uint8_t b = 0;
            if (bitsPerPixel == 8)
            {
                // The index is a single byte and the table has 256 entries, so no range check is
                // needed.
                const auto c = palette[source[x]];
                r = static_cast<std::uint8_t>(c >> 16);
                g = static_cast<std::uint8_t>(c >> 8);
                b = static_cast<std::uint8_t>(c);
            }
            else if (bitsPerPixel == 24)
            {
                // 24-bit pixels are stored blue first.
                b = source[3 * x];
                g = source[3 * x + 1];
                r = source[3 * x + 2];
            }
            else
            {
                const auto value = readLittle32(source + 4 * x);
                r = channel(value, masks[0]);
                g = channel(value, masks[1]);
                b = channel(value, masks[2]);
                // Without an alpha mask the pixel stays opaque, whatever its spare bits hold.
                if (masks[3] != 0)
                    a = channel(value, masks[3]);
            }
            // setPixelColour takes a plain colour and does the premultiplying that ARGB images
            // need.
            pixels.setPixelColour(x, row, juce::Colour(r, g, b, a));
        }
    }
    return image;
}

juce::Image decodeWebpImage(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    int width = 0;
    int height = 0;
    // The size is read and limited from the header first, because WebPDecodeRGBA allocates four
    // bytes for every pixel.
    if (p == nullptr || ! isWebpData(p, size) || WebPGetInfo(p, size, &width, &height) == 0 || width <= 0
        || height <= 0 || width > frontPanelBackgroundMaximumSide || height > frontPanelBackgroundMaximumSide)
        return {};
    auto* decoded = WebPDecodeRGBA(p, size, &width, &height);
    if (decoded == nullptr)
        return {};
    auto image = newArgbImage(width, height);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The buffer is tightly packed RGBA, so pixel (x, y) starts at (y * width + x) *
                // 4, worked out in size_t.
                const auto* q = decoded + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4u;
                pixels.setPixelColour(x, y, juce::Colour(q[0], q[1], q[2], q[3]));
            }
    }
    // libwebp allocated this buffer, so it has to go back through WebPFree.
    WebPFree(decoded);
    return image;
}

juce::Image decodeEmbeddedImage(const FrontPanelAsset& asset)
{
    if (asset.kind != "image" || asset.dataBase64.isEmpty())
        return {};
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64(bytes, asset.dataBase64))
        return {};
    const auto* data = bytes.getData();
    const auto size = bytes.getDataSize();

    // SVG is text with no fixed signature, so the stored MIME type selects it. If no drawable can
    // be made, the bytes go on to the signature checks below.
    if (asset.mimeType.equalsIgnoreCase("image/svg+xml"))
        if (auto drawable = juce::Drawable::createFromImageData(data, size))
        {
            const auto bounds = drawable->getDrawableBounds();
            // A 24 x 24 icon doubles to 48 and is raised to 64 x 64, while a side of 4097 doubles
            // to 8194 and is refused.
            const double w = std::max(64.0, std::floor(static_cast<double>(bounds.getWidth()) * 2.0));
            const double h = std::max(64.0, std::floor(static_cast<double>(bounds.getHeight()) * 2.0));
            if (! std::isfinite(w) || ! std::isfinite(h) || w > frontPanelBackgroundMaximumSide
                || h > frontPanelBackgroundMaximumSide)
                return {};
            auto image = newArgbImage(static_cast<int>(w), static_cast<int>(h));
            juce::Graphics g(image);
            // Centred placement keeps the proportions: a 20 x 100 drawing gets a 64 x 200 image
            // and fills 40 x 200 in its middle, with transparent margins.
            drawable->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
            return image;
        }

    // The stated size is tested before any decoder runs, so a small file cannot make one allocate
    // for huge sides. Formats readImageHeaderSize does not know end here as well.
    const auto header = readImageHeaderSize(data, size);
    if (! header.has_value() || header->first > frontPanelBackgroundMaximumSide
        || header->second > frontPanelBackgroundMaximumSide)
        return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    // WebP and BMP go to the decoders above; PNG, JPEG and GIF are what remains for JUCE's own
    // loaders.
    if (isWebpData(p, size))
        return decodeWebpImage(data, size);
    if (isBmpData(p, size))
        return decodeBmpImage(data, size);
    return juce::ImageFileFormat::loadFrom(data, size);
}

// ---- placement --------------------------------------------------------------------------------------------

FrontPanelScreenRect placeFrontPanelBackgroundImage(const FrontPanelBackground& background, int imageWidth,
                                                    int imageHeight, FrontPanelScreenRect artboard)
{
    const auto [x, y, w, h] = artboard;
    // An empty image has no aspect ratio, so the artboard itself is returned and the divisions
    // below never see a zero.
    if (imageWidth < 1 || imageHeight < 1)
        return artboard;
    const float iw = static_cast<float>(imageWidth);
    const float ih = static_cast<float>(imageHeight);
    // Comparing the image's ratio with the artboard's decides which side governs. For 1600 x 800
    // on 800 x 600, a is 2 and b about 1.33, so fill gives 1200 x 600 and fit gives 800 x 400.
    const float a = iw / ih;
    const float b = w / std::max(1.0f, h);
    float dw = w;
    float dh = h;
    bool scaled = true;
    switch (background.scaling)
    {
        case FrontPanelBackgroundScaling::fill:
            dw = a > b ? h * a : w;
            dh = a > b ? h : w / a;
            break;
        case FrontPanelBackgroundScaling::fit:
            dw = a > b ? w : h * a;
            dh = a > b ? w / a : h;
            break;
        // Stretch keeps the artboard's size and ignores the scale, though the offsets below still
        // move it.
        case FrontPanelBackgroundScaling::stretch:
            scaled = false;
            break;
        // Center starts from the image's own pixel size, and the scale still applies.
        case FrontPanelBackgroundScaling::center:
            dw = iw;
            dh = ih;
            break;
        default:
            break;
    }
    if (scaled)
    {
        dw *= background.scale;
        dh *= background.scale;
    }
    // Scaling happens around the artboard's centre, then the offset shifts the result. The
    // 1200-wide fill example on an 800-wide artboard starts 200 to the left of it.
    return { x + w * 0.5f - dw * 0.5f + background.offsetX, y + h * 0.5f - dh * 0.5f + background.offsetY, dw, dh };
}

int frontPanelBackgroundAlphaByte(float opacity)
{
    // std::clamp passes NaN through and rounding it has no defined result, so NaN counts as fully
    // transparent. An opacity of 0.5 gives 127.5, which rounds to 128.
    const float clamped = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    return static_cast<int>(std::lround(clamped * 255.0f));
}

// ---- import and embedding (message thread) -------------------------------------------------------------------

void embedFrontPanelBackgroundImage(juce::Component::SafePointer<ImGuiGraphCanvasComponent> canvas, juce::File file,
                                    std::shared_ptr<juce::MemoryBlock> bytes)
{
    if (canvas == nullptr || bytes == nullptr)
        return;
    FrontPanelAsset asset;
    // A fresh id for every import means the same file imported twice makes two assets, and the
    // texture cache, which compares ids, sees a new image.
    asset.id = "asset-bg-" + juce::Uuid().toString();
    asset.kind = "image";
    asset.mimeType = detectImageMimeType(file);
    asset.name = file.getFileName();
    asset.dataBase64 = encodeBase64(bytes->getData(), bytes->getSize());

    auto& view = canvas->getOwner();
    std::optional<Serialization::FrontPanelModel> before;
    {
        // The copy and the change happen under one hold of the view lock, so `before` is exactly
        // the state that the change replaced.
        const juce::ScopedLock lock(view.getViewLock());
        if (auto* model = view.getFrontPanelModel())
        {
            before = *model;
            // The id is copied out first because the asset is moved into the list on the next
            // line.
            const auto id = asset.id;
            model->assets.push_back(std::move(asset));
            // This replaces the panel-wide background. A page with a background of its own keeps
            // showing that one, as drawFrontPanelBackground prefers it.
            model->background = FrontPanelBackground {};
            model->background.assetId = id;
            model->background.scaling = FrontPanelBackgroundScaling::fill;
            model->background.opacity = 1.0f;
            model->background.offsetX = 0.0f;
            model->background.offsetY = 0.0f;
            model->background.scale = 1.0f;
            canvas->releaseFrontPanelBackground();
        }
    }
    // `before` stays empty when there was no model, so no step is recorded. The commit runs after
    // the lock's scope has ended.
    if (before.has_value())
        view.commitFrontPanelState("Import Front Panel Background", std::move(*before));
}

void ImGuiGraphCanvasComponent::requestFrontPanelBackgroundImport()
{
    // The canvas may be destroyed before the message is delivered, so the lambda holds a
    // SafePointer rather than a bare this.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this)] {
        if (safe == nullptr)
            return;
        // launchAsync returns at once, so the chooser lives in a member; a local one would be
        // destroyed while its dialog was still open.
        safe->frontPanelBackgroundChooser = std::make_unique<juce::FileChooser>(
            "Choose front panel background image", juce::File(), "*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.webp;*.svg", true);
        safe->frontPanelBackgroundChooser->launchAsync(
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [safe](const juce::FileChooser& chooser) {
                // Checked again because the canvas can go away while the dialog is open.
                if (safe != nullptr)
                    safe->importFrontPanelBackgroundFile(chooser.getResult());
            });
    });
}

void ImGuiGraphCanvasComponent::importFrontPanelBackgroundFile(const juce::File& file)
{
    // A cancelled chooser yields an empty File.
    if (file.getFullPathName().isEmpty())
        return;
    // Only a plain file, never more than the cap: a directory, a device or a pipe never reaches the decoder.
    auto read = GraphCore::readRegularFile(file, static_cast<std::size_t>(frontPanelBackgroundMaximumBytes));
    if (read.status == GraphCore::RegularFileStatus::tooLarge)
    {
        owner.showToast("Background image is too large to embed (8 MB max).", 4000);
        return;
    }
    if (! read.wasRead() || read.bytes.getSize() == 0)
        return;
    const auto size = static_cast<juce::int64>(read.bytes.getSize());
    // Shared ownership lets the confirmation callback keep the bytes after this method returns
    // without copying them.
    auto bytes = std::make_shared<juce::MemoryBlock>(std::move(read.bytes));

    const juce::Component::SafePointer<ImGuiGraphCanvasComponent> safe(this);
    // A file of exactly 1048576 bytes still embeds without a question.
    if (size <= frontPanelBackgroundConfirmBytes)
    {
        embedFrontPanelBackgroundImage(safe, file, bytes);
        return;
    }

    auto message = juce::String::formatted("The selected image exceeds 1 MB (%.1f MB compressed). ",
                                           static_cast<double>(size) / 1048576.0);
    const auto header = readImageHeaderSize(bytes->getData(), bytes->getSize());
    // This decode serves just the memory figure in the message, and the image is dropped
    // afterwards. The header test comes first for the same reason as in decodeEmbeddedImage; an
    // SVG has no such header and so gets no figure.
    const auto decoded = header.has_value() && header->first <= frontPanelBackgroundMaximumSide
                                 && header->second <= frontPanelBackgroundMaximumSide
                             ? juce::ImageFileFormat::loadFrom(bytes->getData(), bytes->getSize())
                             : juce::Image();
    // Four bytes per pixel: 4000 x 3000 makes 48000000 bytes, shown as 45.8 MB.
    if (decoded.isValid())
        message << juce::String::formatted("When decompressed in memory, it will use approximately %.1f MB.\n\n",
                                           static_cast<double>(decoded.getWidth()) * decoded.getHeight() * 4.0 / 1048576.0);
    else
        message << "\n\n";
    message << "This will significantly increase the size of the patch file.\n\nAre you sure you want to embed this image?";

    DialogOverlayOptions options;
    options.title = "Large Image";
    options.message = message;
    options.acceptText = "Continue";
    options.cancelText = "Cancel";
    options.showCancel = true;
    // The answer arrives later, so the callback captures the SafePointer, and
    // embedFrontPanelBackgroundImage does nothing if the canvas has gone by then.
    owner.showDialog(options, [safe, file, bytes](bool accepted) {
        if (accepted)
            embedFrontPanelBackgroundImage(safe, file, bytes);
    });
}

// ---- the cache and the drawing (OpenGL thread, inside the frame) ---------------------------------------------

void ImGuiGraphCanvasComponent::releaseFrontPanelBackground()
{
    frontPanelBackgroundAssetId.clear();
    frontPanelBackgroundImage = juce::Image();
    // A texture can be deleted only while its OpenGL context is current. From elsewhere, such as
    // the import on the message thread, a flag is raised and the next
    // drawFrontPanelBackgroundImage call drops the texture.
    if (juce::OpenGLContext::getCurrentContext() == &openGLContext)
        frontPanelBackgroundTexture.reset();
    else
        frontPanelBackgroundTextureStale = true;
}

// Returns true once the image is queued in the draw list; the caller uses that to choose between
// the veil over an image and the plain decoration.
bool ImGuiGraphCanvasComponent::drawFrontPanelBackgroundImage(const FrontPanelBackground& background,
                                                              FrontPanelScreenRect artboard)
{
    // The exchange reads and clears the flag in one step, so a request raised just after it is
    // kept for the next frame.
    if (frontPanelBackgroundTextureStale.exchange(false))
    {
        frontPanelBackgroundTexture.reset();
        frontPanelBackgroundAssetId.clear();
        frontPanelBackgroundImage = juce::Image();
    }
    auto* model = owner.getFrontPanelModel();
    auto* list = ImGui::GetWindowDrawList();
    if (model == nullptr || list == nullptr || background.assetId.isEmpty())
        return false;
    const auto* asset = findFrontPanelAsset(*model, background.assetId);
    if (asset == nullptr || asset->kind != "image")
    {
        releaseFrontPanelBackground();
        return false;
    }
    // The id alone decides whether the cached texture still fits, so decoding and upload happen
    // when the asset changes, not on every frame.
    if (asset->id != frontPanelBackgroundAssetId)
    {
        releaseFrontPanelBackground();
        // An asset that failed to decode is remembered so it is not tried again each frame. The
        // text's address and length stand in for its contents, which avoids comparing megabytes; a
        // different type, address or length allows another try.
        const auto& failed = frontPanelBackgroundFailedAsset;
        if (failed.id == asset->id && failed.mimeType == asset->mimeType
            && failed.data == asset->dataBase64.getCharPointer().getAddress() && failed.length == asset->dataBase64.length())
            return false;
        // Counts attempts, including those that fail.
        ++frontPanelBackgroundDecodeCount;
        auto image = decodeEmbeddedImage(*asset);
        if (! image.isValid())
        {
            frontPanelBackgroundFailedAsset = { asset->id, asset->mimeType, asset->dataBase64.getCharPointer().getAddress(),
                                                asset->dataBase64.length() };
            return false;
        }
        frontPanelBackgroundImage = image;
        frontPanelBackgroundTexture = std::make_unique<CanvasTexture>();
        frontPanelBackgroundTexture->loadImage(frontPanelBackgroundImage);
        // Recorded after the texture is loaded, so an early return above leaves the cache empty
        // rather than naming an image it does not hold.
        frontPanelBackgroundAssetId = asset->id;
    }
    // A texture id of 0 means there is nothing to draw with; the asset id stays cached, so later
    // frames stop here without decoding again.
    if (frontPanelBackgroundTexture == nullptr || ! frontPanelBackgroundImage.isValid()
        || frontPanelBackgroundTexture->getTextureID() == 0)
        return false;

    const auto target = placeFrontPanelBackgroundImage(background, frontPanelBackgroundImage.getWidth(),
                                                       frontPanelBackgroundImage.getHeight(), artboard);
    const int alpha = frontPanelBackgroundAlphaByte(background.opacity);
    // Fill, scale and offsets can push the image past the artboard. The last argument intersects
    // this clip with the one already in force.
    list->PushClipRect(ImVec2(artboard.x, artboard.y), ImVec2(artboard.x + artboard.w, artboard.y + artboard.h), true);
    // The texture holds its rows bottom-up.
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(frontPanelBackgroundTexture->getTextureID())),
                   ImVec2(target.x, target.y), ImVec2(target.x + target.w, target.y + target.h), ImVec2(0.0f, 1.0f),
                   ImVec2(1.0f, 0.0f), IM_COL32(255, 255, 255, alpha));
    list->PopClipRect();
    return true;
}

// Paints back to front: base colour, gradient, image with its veil or else the decoration, top
// highlight, then border. The order matters because each layer is blended over those before it.
void ImGuiGraphCanvasComponent::drawFrontPanelBackground(FrontPanelScreenRect artboard)
{
    auto* list = ImGui::GetWindowDrawList();
    if (list == nullptr)
        return;
    const bool meaty = owner.getFrontPanelVisualStyle() == 0;
    const auto accent = getFrontPanelAccentColour(owner);
    const auto [x, y, w, h] = artboard;
    const ImVec2 a(x, y);
    const ImVec2 b(x + w, y + h);

    list->AddRectFilled(a, b, argbToImU32(meaty ? 0xFF05070Cu : 0xFF0D1218u));
    drawVerticalGradientRect(list, artboard, meaty ? 0xE0101927u : 0xB817212Au, meaty ? 0xF503050Au : 0xE00B1016u, 0.0f,
                             ImDrawFlags_RoundCornersAll);

    const FrontPanelBackground* background = nullptr;
    if (auto* model = owner.getFrontPanelModel())
    {
        // A page's own background wins whenever it is present, even with an empty asset id; such a
        // page shows no image instead of falling back to the panel's.
        const auto* page = model->findPage(model->activePageId);
        background = page != nullptr && page->background.has_value() ? &*page->background : &model->background;
    }
    // With no image chosen, the cached texture is let go instead of staying in memory.
    if (background == nullptr || background->assetId.isEmpty())
        releaseFrontPanelBackground();
    const bool drawn = background != nullptr && drawFrontPanelBackgroundImage(*background, artboard);

    if (drawn)
    {
        // A black veil mutes the image, stronger in the meaty style.
        drawVerticalGradientRect(list, artboard, argbWithAlpha(backdropBlack, meaty ? 0.18f : 0.10f),
                                 argbWithAlpha(backdropBlack, meaty ? 0.46f : 0.32f), 0.0f, ImDrawFlags_RoundCornersAll);
        // This frame sits one pixel inside the artboard; the max calls keep its far corner from
        // crossing the near one when a side is under 2.
        list->AddRect(ImVec2(x + 1.0f, y + 1.0f), ImVec2(x + 1.0f + std::max(0.0f, w - 2.0f), y + 1.0f + std::max(0.0f, h - 2.0f)),
                      meaty ? colourAtAlpha(accent, 0.20f) : colourAtAlpha(backdropWhite, 0.10f), meaty ? 9.0f : 1.0f,
                      ImDrawFlags_RoundCornersAll, 1.0f);
    }
    else if (meaty)
    {
        const ImVec2 centre(x + w * 0.5f, y + h * 0.5f + 10.0f);
        // The shorter side sets the rings: on 800 x 600, r is 204 and the outlines have radii of
        // about 143, 214 and 286.
        const float r = 0.34f * std::min(w, h);
        list->AddCircle(centre, 0.7f * r, colourAtAlpha255(accent, 51), 128, 2.0f);
        list->AddCircle(centre, 1.05f * r, colourAtAlpha255(accent, 31), 128, 1.5f);
        list->AddCircle(centre, 1.4f * r, colourAtAlpha255(accent, 18), 128, 1.0f);
        list->AddCircleFilled(centre, 0.2f * r, colourAtAlpha255(accent, 6), 96);
        for (int i = 0; i <= 6; ++i)
        {
            // Seven evenly spaced lines, from 86 below the top to 40 above the bottom. With a
            // height of 600 they lie 79 apart.
            const float lineY = y + 86.0f + (static_cast<float>(i) / 6.0f) * (h - 126.0f);
            list->AddLine(ImVec2(x + 18.0f, lineY), ImVec2(x + w - 18.0f, lineY), argbToImU32(0x0EFFFFFFu), 1.0f);
        }
    }

    // The highlight covers 28% of the height but at most 110: a height of 300 gives 84, while 600
    // would give 168 and is cut to 110.
    drawVerticalGradientRect(list, { x, y, w, std::max(0.0f, std::min(0.28f * h, 110.0f)) },
                             argbWithAlpha(backdropWhite, meaty ? 0.035f : 0.018f), argbWithAlpha(backdropWhite, 0.0f), 0.0f,
                             ImDrawFlags_RoundCornersAll);
    // The border comes last so that neither the image nor the highlight covers it.
    list->AddRect(a, b, argbToImU32(meaty ? 0x1AFFFFFFu : 0x12FFFFFFu), meaty ? 9.0f : 1.0f,
                  ImDrawFlags_RoundCornersAll, 1.0f);
}

} // namespace Vostrelle::Quillmere::UI
