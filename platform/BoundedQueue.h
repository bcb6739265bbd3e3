#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

// Fixed-capacity ring of pointers under its own lock. Used both as a work
// queue and as a pool: a pool is a queue preloaded with pointers into a block
// of records allocated once, so records move between pool and queue and are
// never freed one by one.
template <class T>
class CBoundedQueue {
public:
    explicit CBoundedQueue(size_t capacity) : m_ring(capacity) {}
    CBoundedQueue(const CBoundedQueue&) = delete;
    CBoundedQueue& operator=(const CBoundedQueue&) = delete;

    // -1 when full, else 0.
    int Put(T* p) {
        std::lock_guard lock(m_lock);
        if (m_count == m_ring.size()) return -1;
        m_ring[m_write] = p;
        m_write = (m_write + 1) % m_ring.size();
        ++m_count;
        return 0;
    }
    // nullptr when empty.
    T* Get() {
        std::lock_guard lock(m_lock);
        if (m_count == 0) return nullptr;
        T* p = m_ring[m_read];
        m_read = (m_read + 1) % m_ring.size();
        --m_count;
        return p;
    }
    T* Peek() const {
        std::lock_guard lock(m_lock);
        return m_count == 0 ? nullptr : m_ring[m_read];
    }
    size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_count;
    }
    size_t Capacity() const { return m_ring.size(); }

private:
    mutable std::mutex m_lock;
    std::vector<T*> m_ring;
    size_t m_count = 0;
    size_t m_read = 0;
    size_t m_write = 0;
};
