// Bytes a coder writes into that grow without being cleared: a buffer's pages are touched only where its
// bytes are written, and a buffer kept from band to band costs what its largest band wrote, not twice that.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Leaves the elements a vector makes without a value (resize) as they are; copies as std::allocator does.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}

    template <class U> void construct(U *place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(place)) U;
    }
    template <class U, class... Args> void construct(U *place, Args &&...args)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

using GrowingBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
