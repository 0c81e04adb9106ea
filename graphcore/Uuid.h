#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace uuids
{

// A 16-byte RFC 4122 identifier, compared bytewise. The nil value (all zero) refers to no object.
class uuid
{
public:
    using value_type = std::uint8_t;

    constexpr uuid() noexcept = default;
    constexpr explicit uuid(const std::array<value_type, 16>& bytes) noexcept : data(bytes) {}

    constexpr bool is_nil() const noexcept
    {
        for (auto b : data)
            if (b != 0)
                return false;
        return true;
    }

    constexpr int version() const noexcept { return data[6] >> 4; }
    constexpr const std::array<value_type, 16>& bytes() const noexcept { return data; }

    // Accepts 32 hexadecimal digits in either case, with hyphens anywhere, optionally in braces.
    static std::optional<uuid> from_string(std::string_view text) noexcept;
    static bool is_valid_uuid(std::string_view text) noexcept { return from_string(text).has_value(); }

    // Two word compares: ids are compared in every lookup of the graph's maps.
    friend constexpr bool operator==(const uuid& a, const uuid& b) noexcept
    {
        const auto x = std::bit_cast<std::array<std::uint64_t, 2>>(a.data);
        const auto y = std::bit_cast<std::array<std::uint64_t, 2>>(b.data);
        return x[0] == y[0] && x[1] == y[1];
    }
    friend constexpr std::strong_ordering operator<=>(const uuid&, const uuid&) noexcept = default;

private:
    template <typename Engine>
    friend class basic_uuid_random_generator;

    std::array<value_type, 16> data {};
};

// Lower-case 8-4-4-4-12 text, bytes in storage order.
std::string to_string(const uuid& id);

// Version-4 generator over an engine it refers to but does not own; every draw is one raw
// 32-bit output of the engine, stored little-endian.
template <typename Engine>
class basic_uuid_random_generator
{
public:
    explicit basic_uuid_random_generator(Engine& engineToUse) noexcept : engine(&engineToUse) {}

    uuid operator()()
    {
        uuid result;
        for (std::size_t word = 0; word < 4; ++word)
        {
            const auto value = static_cast<std::uint32_t>(distribution(*engine));
            for (std::size_t i = 0; i < 4; ++i)
                result.data[word * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        result.data[8] = static_cast<std::uint8_t>((result.data[8] & 0x3F) | 0x80);
        result.data[6] = static_cast<std::uint8_t>((result.data[6] & 0x0F) | 0x40);
        return result;
    }

private:
    Engine* engine;
    std::uniform_int_distribution<std::uint32_t> distribution { 0u, 0xFFFFFFFFu };
};

using uuid_random_generator = basic_uuid_random_generator<std::mt19937>;

} // namespace uuids

template <>
struct std::hash<uuids::uuid>
{
    std::size_t operator()(const uuids::uuid& id) const noexcept
    {
        // The two big-endian halves XORed, read as two words: XOR commutes with the byte order.
        const auto words = std::bit_cast<std::array<std::uint64_t, 2>>(id.bytes());
        const std::uint64_t mixed = words[0] ^ words[1];
        if constexpr (std::endian::native == std::endian::little)
            return static_cast<std::size_t>(__builtin_bswap64(mixed));
        else
            return static_cast<std::size_t>(mixed);
    }
};
