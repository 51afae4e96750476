// Reads a fuzz input as a stream of small numbers; past its end every read gives 0, so any
// input is a complete script.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t high = Byte();
        return static_cast<uint16_t>((high << 8) | Byte());
    }
    // Copies up to n bytes and returns how many there were.
    size_t Bytes(uint8_t* out, size_t n) {
        size_t got = 0;
        while (got < n && pos_ < size_) {
            out[got++] = data_[pos_++];
        }
        return got;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
