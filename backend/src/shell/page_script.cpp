#include "shell/page_script.hpp"

#include "json.hpp"
#include "shell/outbox.hpp"
#include "shell/scripts.hpp"

namespace tavon::shell {

std::string page_bridge_script(std::string_view transport_expression,
                               std::string_view window_label) {
  std::string script = "(function (transport, windowLabel) {\n";
  script += bridge_script();
  script += "\n})(\n";
  script += transport_expression;
  script += ",\n" + Json(std::string(window_label)).dump() + ");\n";
  return script;
}

std::string delivery_script(std::string_view deliver, const std::vector<std::string>& messages) {
  return "void " + std::string(deliver) + "?.(" + batch_text(messages) + ");";
}

}  // namespace tavon::shell
