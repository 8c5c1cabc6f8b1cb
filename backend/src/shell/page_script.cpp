/*
 * Builds the JavaScript texts for the web engine: one wraps the bridge script in a function called
 * at once with its three arguments, the other passes a message batch to a page function.
 */
#include "shell/page_script.hpp"

#include "shell/outbox.hpp"
#include "shell/scripts.hpp"
#include "transport.hpp"

namespace tavon::shell {

namespace {

Json page_methods(std::span<const Operation> operations) {
  Json methods = Json::array();
  for (const Operation& operation : operations) {
    if (operation.page_method.empty()) continue;
    Json params = Json::array();
    // Cuts at each comma: "width,height" gives "width", then "height". Without a comma, substr
    // takes the whole rest and the loop ends; empty params give an empty array.
    for (std::string_view rest = operation.page_params; !rest.empty();) {
      auto comma = rest.find(',');
      params.push_back(std::string(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    methods.push_back({{"name", std::string(operation.name)},
                       {"method", std::string(operation.page_method)},
                       {"params", std::move(params)}});
  }
  return methods;
}

}  // namespace

std::string page_bridge_script(std::string_view transport_expression, std::string_view window_label,
                               std::span<const Operation> operations) {
  std::string script = "(function (transport, windowLabel, operations) {\n";
  script += bridge_script();
  script += "\n})(\n";
  // Pasted in as code, while the label and methods are written as JSON. The order must match the
  // function's parameters above.
  script += transport_expression;
  script += ",\n" + message_text(Json(std::string(window_label)));
  script += ",\n" + message_text(page_methods(operations)) + ");\n";
  return script;
}

std::string delivery_script(std::string_view deliver, const std::vector<std::string>& messages) {
  return "void " + std::string(deliver) + "?.(" + batch_text(messages) + ");";
}

}  // namespace tavon::shell
