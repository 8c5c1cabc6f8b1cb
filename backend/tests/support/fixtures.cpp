/*
 * Supplies tests with a scratch home, recorders for events and opened paths, and whole-file text
 * helpers. TestApp puts the recorders and the home into an AppContext, so the code under test
 * works below a temporary folder and the test can ask the recorders afterwards what happened.
 */
#include "support/fixtures.hpp"

#include <fstream>
#include <random>
#include <sstream>

namespace tavon::test {

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("tavon-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports a failed cleanup here instead of throwing from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void RecordingEvents::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), std::move(payload_json));
}

std::vector<Json> RecordingEvents::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [name, payload] : events_) {
    if (name == event) out.push_back(Json::parse(payload));
  }
  return out;
}

Result<void> RecordingOpener::open(std::string_view path) {
  std::lock_guard lock(mutex_);
  // A scripted failure returns before the path is recorded, so opened() lists successful calls
  // only.
  if (failure_) return fail(IoFailure::message(*failure_));
  opened_.emplace_back(path);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

TestApp::TestApp() {
  auto home = home_dir.path().string();
  // The first lookup holds its own copy of the home path, so it does not depend on this object's
  // lifetime.
  app = std::make_shared<AppContext>(AppContext{
      .config = Config{"mac", "http://127.0.0.1:9", "", {}, {}},
      .home = HomeSource{[home] { return std::optional<std::string>(home); },
                         [] { return std::optional<std::string>(); }},
      .events = events,
      .opener = opener,
  });
}

std::filesystem::path TestApp::app_data() const {
  return home_dir.path() / "Library/Application Support/com.tavon.launcher";
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // An existing file is emptied first, so nothing of a longer old content remains.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace tavon::test
