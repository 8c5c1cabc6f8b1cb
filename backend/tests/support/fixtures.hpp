#pragma once
// Small fixtures shared by the tests: a scratch folder, and an application handle whose
// home, events and opener are recorded in memory.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "json.hpp"

namespace tavon::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  std::vector<Json> payloads(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class RecordingOpener : public Opener {
 public:
  Result<void> open(std::string_view path) override;
  std::vector<std::string> opened() const;
  void fail_with(std::string description) { failure_ = std::move(description); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// An application whose HOME is a fresh scratch folder and whose platform key is "mac".
struct TestApp {
  TestApp();
  TempDir home_dir;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<AppContext> app;

  std::filesystem::path app_data() const;
};

// Whole files, byte for byte, whatever they hold; read_text gives "" for a file it cannot read.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

}  // namespace tavon::test
