#pragma once

#include <juce_opengl/juce_opengl.h>

namespace Vostrelle::Quillmere::UI
{

// An image on the canvas's GPU: rows bottom-up, as JUCE's own textures hold them, so v runs from 1 at the top.
// It is made and freed on the OpenGL thread while the canvas's context is current. Unlike juce::OpenGLTexture it
// never asks the JUCE context about itself: the first frame's textures are made while the message thread may
// still be storing that context's attachment, and the question read it unguarded. The canvas's OpenGL 3.2
// context takes any texture size, so nothing is padded to a power of two.
class CanvasTexture
{
public:
    CanvasTexture() = default;
    ~CanvasTexture();
    CanvasTexture(const CanvasTexture&) = delete;
    CanvasTexture& operator=(const CanvasTexture&) = delete;

    // False when the image has no pixels or its format can't be read; the texture is then empty.
    bool loadImage(const juce::Image& image);
    void release();

    juce::uint32 getTextureID() const noexcept { return textureId; }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

private:
    // A texture can be freed only while its own context is current; elsewhere it is left to die with it.
    const juce::OpenGLContext* ownerContext = nullptr;
    juce::uint32 textureId = 0;
    int width = 0;
    int height = 0;
};

} // namespace Vostrelle::Quillmere::UI
