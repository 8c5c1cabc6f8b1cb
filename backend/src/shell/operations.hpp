#pragma once
// The shell operations the page may ask for beyond the command table, in one table: each
// row names an operation, says whether the launcher window is granted it, holds its
// handler, and names the page script's method for it. The permission check, the bridge's
// native end and the page's `window.__shell` are all made from this table.
//
// Operations are named "area:operation" ("window:minimize", "opener:open_url"). A row
// named "area:*" covers a whole area.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json.hpp"

namespace tavon {
class Opener;
}

namespace tavon::shell {

struct AppConfig;
class Outbox;
class WindowControl;

enum class Access {
  // Never allowed: refused before any handler runs. Such rows have no handler; the page
  // script still offers the ones with a method, so the page sees the refusal.
  Refused,
  Granted,
  // Granted when the "url" argument is a mailto:, tel:, http:// or https:// URL: links go
  // to the browser or mail program, never to a local file.
  ExternalUrlOnly,
};

// What a handler acts on. Handlers run on the event loop's thread.
struct OperationContext {
  const AppConfig& config;
  WindowControl& window;
  Opener* opener;  // none in a shell without a system opener
  Outbox& outbox;
};

// An operation's value, or the text the page gets as its failure.
using OperationResult = std::expected<Json, std::string>;
using OperationHandler = OperationResult (*)(OperationContext& context, const Json& args);

struct Operation {
  std::string_view name;
  Access access = Access::Refused;
  // None for an operation that is granted but not provided by this shell: the page gets
  // "not available in this shell" instead of silence.
  OperationHandler handler = nullptr;
  // The method of the page script's object for the area ("window" -> currentWindow(),
  // "opener", "event"), or empty when the page script has none.
  std::string_view page_method;
  // The method's positional arguments, comma-separated: they become the keys of `args`.
  std::string_view page_params;
};

// The operations of the launcher window "main".
std::span<const Operation> launcher_operations();

// The row that covers `name`, if any: its own row, else its area's "area:*" row.
const Operation* find_operation(std::span<const Operation> operations, std::string_view name);

}  // namespace tavon::shell
