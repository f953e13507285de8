// ONC RPC over TCP sends each message as a record of fragments, each after
// a 4-byte header (the top bit marks the last fragment, the rest is its
// length). RecordReader puts records back together from a byte stream.
//  - feed() takes bytes up to the end of one record and stops there, so a
//    caller that handles one record at a time leaves the rest in the socket.
//  - A record longer than the reader's limit is never held: its first
//    kKeptBytes stay (enough for a call's header with its credentials, so
//    that it can be answered), the rest is read and dropped, and the record ends as
//    Oversized. The stream stays in step for the records after it.
// No allocation beyond the limit, whatever the lengths the headers claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

enum class RecordEvent { None, Complete, Oversized };

class RecordReader {
 public:
  static constexpr size_t kKeptBytes = 1024;

  explicit RecordReader(size_t maxRecord) : max_(maxRecord) {}

  // Consumes bytes from data[0..n) until one record ends (*event Complete
  // or Oversized, the record in record()) or the bytes run out (None).
  // Returns how many bytes it took.
  size_t feed(const char* data, size_t n, RecordEvent* event);
  // The record that ended last; empty again once the next one starts.
  const std::string& record() const { return record_; }
  // Bytes of the record under way: how long it claims to be so far.
  uint64_t claimed() const { return claimed_; }

 private:
  size_t max_;
  std::string record_;
  unsigned char header_[4] = {};
  int headerHave_ = 0;
  uint32_t fragmentLeft_ = 0;
  bool lastFragment_ = false;
  bool inFragment_ = false;
  bool oversized_ = false;
  bool ended_ = false;  // record_ holds a finished record
  uint64_t claimed_ = 0;
};

// Prefixes data with the header of one last fragment.
std::string recordMarked(const std::string& data);

}  // namespace net
