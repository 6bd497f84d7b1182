// HeapBlock: the one owner of a block from the free store. Every table and
// buffer is taken through os::calls().allocate, so that a test can make the
// allocation fail, and released through os::calls().release on every path
// out of its owner. Empty by default; releasing twice is harmless.
#pragma once

#include <cstddef>

#include "platform/os.h"

class HeapBlock {
public:
    HeapBlock() = default;
    ~HeapBlock() { release(); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    // Takes a block of bytes (0 bytes takes none and succeeds); 1 / 0. 0 at
    // once when a block is held.
    int allocate(size_t bytes)
    {
        if (data_ != nullptr)
            return 0;
        if (bytes == 0)
            return 1;
        data_ = os::calls().allocate(bytes);
        return data_ != nullptr ? 1 : 0;
    }
    void release()
    {
        if (data_ != nullptr)
            os::calls().release(data_);
        data_ = nullptr;
    }
    unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }
    template <typename T>
    T* as() const
    {
        return static_cast<T*>(data_);
    }

private:
    void* data_ = nullptr;
};
