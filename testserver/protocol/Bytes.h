// Little-endian byte builders and a bounds-checked reader for token bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ts {

using Bytes = std::vector<uint8_t>;

// Appends integers little-endian, and texts with their length prefixes.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}
    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    // Wider integers go in as one append (one capacity check, not one per byte).
    void u16(uint32_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void u16be(uint32_t v) { u8(v >> 8); u8(v); }
    void raw(const void* p, std::size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void raw(std::string_view s) { raw(s.data(), s.size()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    // A text behind a one-byte length, cut to 255 bytes.
    void text8(std::string_view s)
    {
        std::size_t n = s.size() > 255 ? 255 : s.size();
        u8(static_cast<uint32_t>(n));
        raw(s.data(), n);
    }
    void text16(std::string_view s)
    {
        std::size_t n = s.size() > 65535 ? 65535 : s.size();
        u16(static_cast<uint32_t>(n));
        raw(s.data(), n);
    }
    std::size_t size() const { return out_.size(); }
    // Overwrites a 2- or 4-byte little-endian field written earlier.
    void patch16(std::size_t at, uint32_t v)
    {
        out_[at] = static_cast<uint8_t>(v);
        out_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void patch32(std::size_t at, uint32_t v)
    {
        patch16(at, v);
        patch16(at + 2, v >> 16);
    }

private:
    void le(uint64_t v, std::size_t n)
    {
        uint8_t b[8];
        for (std::size_t k = 0; k < n; k++) b[k] = static_cast<uint8_t>(v >> (8 * k));
        out_.insert(out_.end(), b, b + n);
    }

    Bytes& out_;
};

// Reads a body front to back; any read past the end sets the failed flag and
// yields zeros, so a parser checks ok() once at the end.
class ByteReader {
public:
    ByteReader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    explicit ByteReader(const Bytes& b) : p_(b.data()), n_(b.size()) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return ok_ ? n_ - pos_ : 0; }
    bool atEnd() const { return pos_ >= n_; }
    const uint8_t* here() const { return p_ + pos_; }
    bool need(std::size_t k)
    {
        if (!ok_ || n_ - pos_ < k) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint32_t u8() { return need(1) ? p_[pos_++] : 0; }
    uint32_t u16()
    {
        if (!need(2)) return 0;
        uint32_t v = p_[pos_] | (p_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    uint32_t u32()
    {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
    std::string text(std::size_t k)
    {
        if (!need(k)) return {};
        std::string s(reinterpret_cast<const char*>(p_ + pos_), k);
        pos_ += k;
        return s;
    }
    Bytes bytes(std::size_t k)
    {
        if (!need(k)) return {};
        Bytes b(p_ + pos_, p_ + pos_ + k);
        pos_ += k;
        return b;
    }
    void skip(std::size_t k)
    {
        if (need(k)) pos_ += k;
    }

private:
    const uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace ts
