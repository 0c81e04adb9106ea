#pragma once

#include <atomic>

namespace Vostrelle::Quillmere::Engine
{

// How a compiled product is freed. Products are freed on the message thread or the compile worker, never
// on the audio thread.
template <typename Product>
struct ProductDeleter
{
    void operator()(Product* product) const noexcept { delete product; }
};

// A pending and an active owning pointer to one kind of compiled product. The worker fills `pending`;
// the audio callback moves it into `active` at the start of a block.
template <typename Product>
class ProductSlot
{
public:
    ProductSlot() = default;
    ProductSlot(const ProductSlot&) = delete;
    ProductSlot& operator=(const ProductSlot&) = delete;
    ~ProductSlot() { destroyAll(); }

    // Worker side. A product still pending (never taken by the callback) is replaced and freed here.
    void publish(Product* product) noexcept
    {
        if (auto* displaced = pending.exchange(product))
            ProductDeleter<Product> {}(displaced);
    }

    // Audio side: takes the pending product into the active slot and returns the one it replaced, which
    // the caller must hand to the message thread. Null when nothing was pending or nothing was active.
    Product* adoptPending() noexcept
    {
        auto* next = pending.exchange(nullptr);
        if (next == nullptr)
            return nullptr;
        return active.exchange(next);
    }

    Product* getActive() const noexcept { return active.load(); }
    Product* getPending() const noexcept { return pending.load(); }

    // Only once nothing else can reach the slot: pending first, then active.
    void destroyAll() noexcept
    {
        if (auto* p = pending.exchange(nullptr))
            ProductDeleter<Product> {}(p);
        if (auto* a = active.exchange(nullptr))
            ProductDeleter<Product> {}(a);
    }

private:
    std::atomic<Product*> pending { nullptr };
    std::atomic<Product*> active { nullptr };
};

} // namespace Vostrelle::Quillmere::Engine
