#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Vostrelle::GraphCore
{

// What a module's per-sample code sees of its inputs of one kind. Each input reads through a pointer that
// is bound before the module runs: in a compiled chain, the output slot of the one module that feeds it,
// the chain's sum of several feeders, or a zero; outside a chain, the module's own slot. So reading
// `inputs[i]` costs two loads and no copy ever moves a value into the module.
class SampleInputs
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = float;
        using difference_type = std::ptrdiff_t;
        using pointer = const float*;
        using reference = const float&;

        const_iterator() = default;
        explicit const_iterator(const float* const* at) noexcept : read(at) {}
        reference operator*() const noexcept { return **read; }
        const_iterator& operator++() noexcept
        {
            ++read;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            auto before = *this;
            ++read;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const float* const* read = nullptr;
    };
    using iterator = const_iterator;
    using value_type = float;
    using size_type = std::size_t;

    SampleInputs() = default;
    SampleInputs(const float* const* reads, std::size_t count) noexcept : readFrom(reads), inputCount(count) {}

    const float& operator[](std::size_t index) const noexcept { return *readFrom[index]; }
    std::size_t size() const noexcept { return inputCount; }
    bool empty() const noexcept { return inputCount == 0; }
    const_iterator begin() const noexcept { return const_iterator(readFrom); }
    const_iterator end() const noexcept { return const_iterator(readFrom + inputCount); }

    friend bool operator==(const SampleInputs& inputs, const std::vector<float>& values) noexcept
    {
        if (inputs.size() != values.size())
            return false;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (inputs[i] != values[i])
                return false;
        return true;
    }

private:
    const float* const* readFrom = nullptr;
    std::size_t inputCount = 0;
};

// A module's own per-sample values of one kind (its outputs, or the delivery stamps of its inputs): plain
// memory that whoever bound the module owns.
template <typename Value>
class SampleValues
{
public:
    using iterator = Value*;
    using const_iterator = const Value*;
    using value_type = Value;
    using size_type = std::size_t;

    SampleValues() = default;
    SampleValues(Value* values, std::size_t count) noexcept : first(values), valueCount(count) {}

    Value& operator[](std::size_t index) const noexcept { return first[index]; }
    std::size_t size() const noexcept { return valueCount; }
    bool empty() const noexcept { return valueCount == 0; }
    Value* data() const noexcept { return first; }
    Value* begin() const noexcept { return first; }
    Value* end() const noexcept { return first + valueCount; }

    friend bool operator==(const SampleValues& own, const std::vector<Value>& values) noexcept
    {
        if (own.size() != values.size())
            return false;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (own[i] != values[i])
                return false;
        return true;
    }

private:
    Value* first = nullptr;
    std::size_t valueCount = 0;
};

// Everything the per-sample code of one module reads and writes, as a chain hands it over in one piece.
struct SampleIo
{
    SampleInputs audioInputs;
    SampleValues<float> audioOutputs;
    SampleInputs controlInputs;
    SampleValues<float> controlOutputs;
    SampleValues<std::uint32_t> audioInputStamps;
    SampleValues<std::uint32_t> controlInputStamps;
};

// Counts every change of what modules' views point at, so that a chain can tell with one load whether
// the modules it runs may have been pointed elsewhere since it pointed them at its own memory.
inline std::atomic<std::uint32_t> sampleIoRebinds { 0 };

// The memory of one kind of I/O that a module owns for running outside a chain (tests, single-module
// drivers): input values with their stamps, the pointers its inputs read through, and its outputs.
struct OwnSampleMemory
{
    std::vector<float> inputs;
    std::vector<const float*> reads;
    std::vector<float> outputs;
    std::vector<std::uint32_t> stamps;
};

} // namespace Vostrelle::GraphCore
