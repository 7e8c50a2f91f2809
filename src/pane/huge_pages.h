// Memory for the text panes' large buffers, backed by transparent huge pages where the system
// offers them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace vexto {

/// Size and alignment of one huge page.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

/// Maps `bytes` (rounded up to whole huge pages) aligned to a huge page and asks the kernel to
/// back it with huge pages. Throws std::bad_alloc when the mapping fails.
void* MapHugePages(std::size_t bytes);
/// Lets tests run out of memory on demand: MapHugePages throws std::bad_alloc once `successes`
/// more mappings have succeeded, until this is called again with kNeverFail.
inline constexpr std::size_t kNeverFail = static_cast<std::size_t>(-1);
void FailHugePageMapsAfter(std::size_t successes);
/// Maps `bytes` (rounded up to whole huge pages) for a buffer written from its start on, which
/// holds only the pages written so far (MapPagesToFill); fails as MapHugePages does.
void* MapHugePagesToFill(std::size_t bytes);
/// Unmaps memory from MapHugePages or MapHugePagesToFill, given the same byte count.
void UnmapHugePages(void* memory, std::size_t bytes) noexcept;

/// Resizes a block for HugePageVector, keeping its first min(oldBytes, newBytes) bytes. Blocks
/// under one huge page live on the usual heap; larger ones are mapped with MapHugePages and grow
/// by moving their pages, never by copying them. A size of 0 frees the block and returns null.
/// Throws std::bad_alloc and leaves the old block as it was when memory runs out.
void* ResizeHugePageBlock(void* block, std::size_t oldBytes, std::size_t newBytes);

/// A vector of plain values for indexes that grow into hundreds of megabytes. A std::vector
/// copies itself whole each time it grows and faults in every 4 KB page of the new copy: at
/// that size the main thread stalls for a good part of a second.
template <typename T>
class HugePageVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    HugePageVector() = default;
    HugePageVector(std::initializer_list<T> values) { insert(end(), values.begin(), values.end()); }
    ~HugePageVector() { ResizeHugePageBlock(m_data, bytes(m_capacity), 0); }
    HugePageVector(HugePageVector&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    HugePageVector& operator=(HugePageVector&& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    HugePageVector(const HugePageVector&) = delete;
    HugePageVector& operator=(const HugePageVector&) = delete;

    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t capacity() const { return m_capacity; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

    void reserve(std::size_t n) {
        if (n > m_capacity) {
            setCapacity(n);
        }
    }
    void push_back(T value) {
        if (m_size == m_capacity) {
            grow(m_size + 1);
        }
        m_data[m_size++] = value;
    }
    template <typename It>
    T* insert(const T* at, It first, It last) {
        const auto index = static_cast<std::size_t>(at - m_data);
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (m_size + count > m_capacity) {
            grow(m_size + count);
        }
        T* pos = m_data + index;
        if (count > 0) {
            std::memmove(pos + count, pos, bytes(m_size - index));
            std::copy(first, last, pos);
            m_size += count;
        }
        return pos;
    }
    T* erase(const T* first, const T* last) {
        const auto index = static_cast<std::size_t>(first - m_data);
        const auto count = static_cast<std::size_t>(last - first);
        T* pos = m_data + index;
        if (count > 0) {
            std::memmove(pos, pos + count, bytes(m_size - index - count));
            m_size -= count;
        }
        return pos;
    }
    void assign(std::size_t count, T value) {
        m_size = 0;
        reserve(count);
        std::fill_n(m_data, count, value);
        m_size = count;
    }
    void clear() { m_size = 0; }
    void shrink_to_fit() {
        if (m_size < m_capacity) {
            setCapacity(m_size);
        }
    }

private:
    static std::size_t bytes(std::size_t count) { return count * sizeof(T); }

    void grow(std::size_t needed) {
        if (needed > static_cast<std::size_t>(-1) / (2 * sizeof(T))) {
            throw std::bad_alloc();
        }
        // Past a few pages it grows by a quarter instead of doubling, as what it holds in
        // reserve counts against the pane's memory; a block that large grows by moving its
        // pages (a mapping here, the C library's own mapping below a huge page), not by copying.
        const std::size_t step = bytes(m_capacity) >= 64 * 1024 ? m_capacity / 4 : m_capacity;
        setCapacity(std::max({needed, m_capacity + step, std::size_t{16}}));
    }
    void setCapacity(std::size_t capacity) {
        m_data = static_cast<T*>(ResizeHugePageBlock(m_data, bytes(m_capacity), bytes(capacity)));
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace vexto
