/*
 * Packs a progress step into compact JSON and hands it to the app's event sink under one fixed
 * event name.
 */
#include "install/progress.hpp"

namespace tavon {

Json encode_progress(const ProgressEvent& event) {
  return Json{{"phase", event.phase},
              {"bytes", event.bytes},
              {"total", event.total},
              {"message", event.message ? Json(*event.message) : Json(nullptr)}};
}

void emit_progress(const AppContext& app, std::string_view phase, std::uint64_t bytes,
                   std::uint64_t total, std::optional<std::string_view> message) {
  // Without a sink the event is not even built.
  if (!app.events) return;
  ProgressEvent event{std::string(phase), bytes, total,
                      message ? std::optional<std::string>(*message) : std::nullopt};
  auto payload = dump_compact(encode_progress(event));
  // Text that cannot be dumped as JSON must not fail an install.
  if (!payload) return;  // dropped silently: the job goes on
  app.events->emit(kInstallProgressEvent, std::move(*payload));
}

}  // namespace tavon
