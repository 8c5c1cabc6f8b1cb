#pragma once
// SHA-256 computed on a thread of its own while the download goes on, so hashing costs
// the download no time when a second core is free. Chunks are hashed in the order given.
// When no thread can be started, the caller's thread hashes each chunk as it is given.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "install/sha256.hpp"

namespace tavon {

class HashWorker {
 public:
  HashWorker();
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Queues a copy of the bytes; waits while too much is queued, so memory stays bounded.
  void update(std::span<const std::byte> bytes);
  // Waits until every queued byte is hashed, then gives the digest as 64 lower-case
  // hexadecimal digits. Call once.
  Result<std::string> finish_hex();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::byte>> queue_;   // in order; the worker takes the front
  std::vector<std::vector<std::byte>> spare_;  // hashed buffers, reused to avoid allocation
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  Sha256 digest_;
  std::thread worker_;
};

}  // namespace tavon
