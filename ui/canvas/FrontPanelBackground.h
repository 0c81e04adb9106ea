#pragma once

#include "FrontPanelDrawing.h"

#include "serialization/FrontPanelModel.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace Vostrelle::Quillmere::UI
{

class ImGuiGraphCanvasComponent;

// The front panel's background image: embedded in the patch as the file's own bytes in base64, decoded on
// the canvas's OpenGL thread into a texture that the canvas keeps per asset.

// A file up to this size embeds at once; above it the user confirms first.
inline constexpr std::int64_t frontPanelBackgroundConfirmBytes = 1048576;
// A larger file is refused before it is read.
inline constexpr std::int64_t frontPanelBackgroundMaximumBytes = 8388608;
// Images larger than this on either side are not decoded, nor are SVGs rasterised beyond it.
inline constexpr int frontPanelBackgroundMaximumSide = 8192;

// The first asset with exactly that id, or null.
const Serialization::FrontPanelAsset* findFrontPanelAsset(const Serialization::FrontPanelModel& model,
                                                          const juce::String& id);

// The MIME type a file's extension stands for, "image/png" for any other extension or none.
juce::String detectImageMimeType(const juce::File& file);

// Standard base64 with padding.
juce::String encodeBase64(const void* data, std::size_t size);

// The width and height an image's header states (PNG, JPEG, GIF, WebP, BMP), without decoding it; nothing
// for another format or a header that is cut short.
std::optional<std::pair<int, int>> readImageHeaderSize(const void* data, std::size_t size);

// An uncompressed 8-, 24- or 32-bit BMP, read within the bytes given; null for anything else.
juce::Image decodeBmpImage(const void* data, std::size_t size);
// A WebP image; null when it does not decode.
juce::Image decodeWebpImage(const void* data, std::size_t size);

// The image an asset of kind "image" holds: an SVG rasterised at twice its size (at least 64 x 64), else
// the decoded bytes. Null when the asset is no image, does not decode, or is larger than 8192 on a side.
juce::Image decodeEmbeddedImage(const Serialization::FrontPanelAsset& asset);

// Where the background draws an image of `imageWidth` x `imageHeight` pixels on the artboard.
FrontPanelScreenRect placeFrontPanelBackgroundImage(const Serialization::FrontPanelBackground& background,
                                                    int imageWidth, int imageHeight, FrontPanelScreenRect artboard);
// The image's alpha byte for an opacity, held to 0..1 first.
int frontPanelBackgroundAlphaByte(float opacity);

// Message thread: makes the file's bytes an asset of the canvas's front panel and its background, as the
// step "Import Front Panel Background". Nothing when the canvas or its front panel has gone.
void embedFrontPanelBackgroundImage(juce::Component::SafePointer<ImGuiGraphCanvasComponent> canvas, juce::File file,
                                    std::shared_ptr<juce::MemoryBlock> bytes);

} // namespace Vostrelle::Quillmere::UI
