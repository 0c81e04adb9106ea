/*
 * Copies a JUCE image into a 2D OpenGL texture and frees that texture again. Loading first drops
 * the old texture, then converts the pixels into a packed, bottom-up buffer in main memory, and
 * only then asks for the current context and uploads. The id and size are stored as the last step,
 * so after a failed load the id is still 0, which marks the object empty.
 */
#include "CanvasTexture.h"

#include <vector>

namespace Vostrelle::Quillmere::UI
{

using namespace juce::gl;

namespace
{
// Source row y lands in row h - 1 - y: with h = 4, row 0 goes to row 3.
template <class Pixel>
void copyRowsBottomUp(std::vector<juce::PixelARGB>& into, const juce::Image::BitmapData& source, int w, int h)
{
    into.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
    {
        const auto* row = reinterpret_cast<const Pixel*>(source.getLinePointer(y));
        auto* target = into.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x)
            target[x].set(row[x]);
    }
}
} // namespace

CanvasTexture::~CanvasTexture() { release(); }

bool CanvasTexture::loadImage(const juce::Image& image)
{
    release();
    const int w = image.getWidth();
    const int h = image.getHeight();
    if (! image.isValid() || w <= 0 || h <= 0)
        return false;

    std::vector<juce::PixelARGB> pixels;
    const juce::Image::BitmapData source(image, juce::Image::BitmapData::readOnly);
    switch (source.pixelFormat)
    {
        case juce::Image::ARGB: copyRowsBottomUp<juce::PixelARGB>(pixels, source, w, h); break;
        case juce::Image::RGB: copyRowsBottomUp<juce::PixelRGB>(pixels, source, w, h); break;
        case juce::Image::SingleChannel: copyRowsBottomUp<juce::PixelAlpha>(pixels, source, w, h); break;
        case juce::Image::UnknownFormat:
        default: return false;
    }

    ownerContext = juce::OpenGLContext::getCurrentContext();
    if (ownerContext == nullptr)
        return false;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0)
        return false;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The rows are packed without gaps. A larger alignment left set by other code, such as 8,
    // would skew images of odd width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // PixelARGB sits in memory in the byte order JUCE's own textures upload with.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, static_cast<GLenum>(juce::JUCE_RGBA_FORMAT), GL_UNSIGNED_BYTE, pixels.data());
    textureId = id;
    width = w;
    height = h;
    return true;
}

void CanvasTexture::release()
{
    if (textureId == 0)
        return;
    // Texture ids are numbered per context, so deleting this one under another context could hit a
    // texture that isn't ours.
    if (ownerContext == juce::OpenGLContext::getCurrentContext())
    {
        GLuint id = textureId;
        glDeleteTextures(1, &id);
    }
    ownerContext = nullptr;
    textureId = 0;
    width = 0;
    height = 0;
}

} // namespace Vostrelle::Quillmere::UI
