/*
 * Converts identifiers between text and 16 bytes in storage order, so what to_string writes reads
 * back through from_string as the same uuid. Reading is lenient about hyphens, case and braces but
 * strict about the digit count, while writing has one lower-case form.
 */
#include "Uuid.h"

namespace uuids
{
namespace
{
int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<uuid> uuid::from_string(std::string_view text) noexcept
{
    if (text.size() >= 2 && text.front() == '{')
    {
        if (text.back() != '}')
            return std::nullopt;
        text = text.substr(1, text.size() - 2);
    }

    std::array<value_type, 16> bytes {};
    std::size_t digits = 0;
    int pending = -1;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '-') // readers accept hyphens anywhere
            continue;
        const int value = hexValue(c);
        // Refusing a 33rd digit here also keeps the write below inside the 16 bytes.
        if (value < 0 || digits >= 32)
            return std::nullopt;
        if (pending < 0)
            pending = value;
        else
        {
            // digits is odd here: 1 completes byte 0, 31 completes byte 15.
            bytes[digits / 2] = static_cast<value_type>((pending << 4) | value);
            pending = -1;
        }
        ++digits;
    }

    if (digits != 32)
        return std::nullopt;
    return uuid(bytes);
}

std::string to_string(const uuid& id)
{
    static constexpr char digits[] = "0123456789abcdef";
    // Written into a buffer first: the compiler keys its tables by these texts, thousands per pass.
    char text[36];
    std::size_t at = 0;
    const auto& b = id.bytes();
    for (std::size_t i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        text[at++] = digits[b[i] >> 4];
        text[at++] = digits[b[i] & 0x0F];
    }
    // 32 digits and 4 hyphens fill the buffer with no terminator, so the length is passed.
    return std::string(text, sizeof text);
}

} // namespace uuids
