#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tapline::fuzz {

// Reads a fuzzer's bytes front to back; once they run out every read gives
// zeros, so each input, however short, decodes to one well-defined case.
class fuzz_input {
 public:
  fuzz_input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - pos_; }

  std::uint8_t take_byte() { return remaining() > 0 ? data_[pos_++] : 0; }

  std::uint16_t take_u16() {
    auto low = take_byte();
    return static_cast<std::uint16_t>(low | take_byte() << 8);
  }

  double take_double() {
    std::uint8_t bytes[sizeof(double)] = {};
    for (auto& byte : bytes) byte = take_byte();
    double value = 0.0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  std::string take_text(std::size_t length) {
    std::size_t taken = length < remaining() ? length : remaining();
    std::string text(reinterpret_cast<const char*>(data_ + pos_), taken);
    pos_ += taken;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tapline::fuzz
