#include "net/rpc_record.h"

#include <algorithm>

namespace net {

size_t RecordReader::feed(const char* data, size_t n, RecordEvent* event) {
  *event = RecordEvent::None;
  if (ended_) {
    record_.clear();
    ended_ = false;
    oversized_ = false;
    claimed_ = 0;
  }
  size_t used = 0;
  while (used < n) {
    if (!inFragment_) {
      header_[headerHave_++] = static_cast<unsigned char>(data[used++]);
      if (headerHave_ < 4) continue;
      headerHave_ = 0;
      const uint32_t word = (uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                            (uint32_t{header_[2]} << 8) | header_[3];
      lastFragment_ = (word & 0x80000000u) != 0;
      fragmentLeft_ = word & 0x7fffffffu;
      claimed_ += fragmentLeft_;
      inFragment_ = true;
      if (claimed_ > max_ && !oversized_) {
        oversized_ = true;
        if (record_.size() > kKeptBytes) record_.resize(kKeptBytes);
      }
    }
    const size_t take = std::min<size_t>(fragmentLeft_, n - used);
    if (oversized_) {
      if (record_.size() < kKeptBytes)
        record_.append(data + used, std::min(take, kKeptBytes - record_.size()));
    } else {
      record_.append(data + used, take);
    }
    used += take;
    fragmentLeft_ -= static_cast<uint32_t>(take);
    if (fragmentLeft_ > 0) break;  // the bytes ran out inside the fragment
    inFragment_ = false;
    if (lastFragment_) {
      ended_ = true;
      *event = oversized_ ? RecordEvent::Oversized : RecordEvent::Complete;
      break;
    }
  }
  return used;
}

std::string recordMarked(const std::string& data) {
  const uint32_t word = 0x80000000u | static_cast<uint32_t>(data.size());
  std::string out;
  out.reserve(data.size() + 4);
  out += static_cast<char>(word >> 24);
  out += static_cast<char>((word >> 16) & 0xff);
  out += static_cast<char>((word >> 8) & 0xff);
  out += static_cast<char>(word & 0xff);
  return out + data;
}

}  // namespace net
