#include "install/hash_worker.hpp"

#include <system_error>

namespace tavon {
namespace {

constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxSpareBuffers = 8;

}  // namespace

HashWorker::HashWorker() {
  // Room for every spare buffer up front: the hashing thread never allocates, so nothing
  // can throw there.
  spare_.reserve(kMaxSpareBuffers);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare (a process limit): hash on the caller's thread instead.
  }
}

HashWorker::~HashWorker() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void HashWorker::update(std::span<const std::byte> bytes) {
  if (!worker_.joinable()) {
    digest_.update(bytes);
    return;
  }
  std::unique_lock lock(mutex_);
  // One chunk larger than the limit still goes in, once the queue is empty.
  changed_.wait(
      lock, [&] { return queued_bytes_ == 0 || queued_bytes_ + bytes.size() <= kMaxQueuedBytes; });
  std::vector<std::byte> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(bytes.begin(), bytes.end());
  queued_bytes_ += buffer.size();
  queue_.push_back(std::move(buffer));
  lock.unlock();
  changed_.notify_all();
}

void HashWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    std::vector<std::byte> buffer = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    digest_.update(buffer);
    lock.lock();
    queued_bytes_ -= buffer.size();
    if (spare_.size() < kMaxSpareBuffers) spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

Result<std::string> HashWorker::finish_hex() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  return digest_.finish_hex();
}

}  // namespace tavon
