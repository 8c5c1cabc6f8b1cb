// The page's end of the bridge as the macOS shell injects it (bridge.js around the
// WKWebView transport), run in Node with a stand-in for WebKit's message handler. What
// WebKit itself does with it can only be seen on a Mac.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "json.hpp"
#include "shell/operations.hpp"
#include "shell/page_script.hpp"
#include "support/fixtures.hpp"

namespace tavon::shell {
namespace {

const std::filesystem::path kCocoaDir =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "src/shell/cocoa";

// The test puts the constants BRIDGE and DELIVERY in front of this text. The message handler must
// exist before BRIDGE is evaluated, and the indirect eval runs the script in global scope, as a
// page would. answer() takes an index into sent, so the order of calls matters: 0 is
// read_install_state, 1 is minimize, 2 is listen. Calls 0 and 1 are answered in reverse, which
// works only if replies are matched by id. The calls after listen get no answer; pending promises
// do not keep Node running.
constexpr const char* kHarness = R"js(
"use strict";
const sent = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { tavonShell: { postMessage(text) { sent.push(JSON.parse(text)); } } } };
globalThis.document = { addEventListener() {} };
globalThis.Element = class {};
(0, eval)(BRIDGE);

const shell = window.__shell;
const answer = (index, ok, value) =>
  window.__tavonDeliver([{ reply: sent[index].id, ok, [ok ? "value" : "error"]: value }]);
(async () => {
  const out = {};
  const state = shell.invoke("read_install_state");
  const minimize = shell.currentWindow().minimize();
  answer(1, false, "forbidden");
  answer(0, true, { installedVersion: "1.0.0" });
  out.results = [await state, await minimize.catch((error) => `rejected: ${error}`)];

  const seen = [];
  const listening = shell.listen("install-progress", (payload) => seen.push(payload));
  answer(2, true, null);
  await listening;
  (0, eval)(DELIVERY);
  out.seen = seen;

  const methods = (object) =>
    Object.keys(object).filter((key) => typeof object[key] === "function").sort();
  out.methods = {
    window: methods(shell.currentWindow()),
    opener: methods(shell.opener),
    shell: methods(shell),
  };
  shell.currentWindow().setSize(800, 600);
  shell.currentWindow().setAlwaysOnTop(true);
  shell.opener.revealItemInDir("/tmp/x");
  shell.openUrl("https://tavon.example/");
  shell.emit("picked", { id: 3 });

  out.sent = sent.map(({ kind, name, args }) => ({ kind, name, args }));
  out.label = shell.currentWindow().label;
  const deliver = window.__tavonDeliver;
  try { window.__tavonDeliver = () => {}; } catch {}
  out.deliverFixed = window.__tavonDeliver === deliver;
  console.log(JSON.stringify(out));
})();
)js";

// Standard error is merged into the output, so a script that throws shows its message in the
// failed assertion. The exit status is dropped, and a failed popen gives an empty string, which
// the caller then fails to parse. The path must hold no single quote.
std::string run_node(const std::filesystem::path& script) {
  std::string command = "node '" + script.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> node(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  char buffer[4096];
  while (node && std::fgets(buffer, sizeof buffer, node.get())) output += buffer;
  return output;
}

TEST(CocoaBridgeScript, CarriesCallsRepliesAndEventsThroughTheMessageHandler) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs node";
  std::string transport = test::read_text(kCocoaDir / "transport.js");
  ASSERT_FALSE(transport.empty());
  std::string bridge = page_bridge_script(transport, "main", launcher_operations());
  // Only install-progress has a listener in the harness, so the second event must pass without
  // effect and without stopping the first.
  std::string delivery = delivery_script(
      "window.__tavonDeliver", {R"({"event":"install-progress","payload":{"phase":"download"}})",
                                R"({"event":"other","payload":1})"});

  test::TempDir scratch;
  auto harness = scratch.path() / "harness.js";
  // A dumped JSON string is also a valid JavaScript literal, so quotes and line breaks in the
  // scripts survive. The stream is a temporary: it is flushed and closed at the end of this
  // statement, before Node reads the file.
  std::ofstream(harness) << "const BRIDGE = " << Json(bridge).dump()
                         << ";\nconst DELIVERY = " << Json(delivery).dump() << ";\n"
                         << kHarness;
  std::string output = run_node(harness);
  // The whole output must be one JSON value, so a stray warning from Node fails here and is
  // printed.
  auto result = parse_json(output);
  ASSERT_TRUE(result) << output;

  EXPECT_EQ((*result)["results"],
            Json::parse(R"([{"installedVersion":"1.0.0"},"rejected: forbidden"])"));
  EXPECT_EQ((*result)["sent"], Json::parse(R"([
      {"kind":"command","name":"read_install_state","args":{}},
      {"kind":"op","name":"window:minimize","args":{}},
      {"kind":"op","name":"event:listen","args":{"event":"install-progress"}},
      {"kind":"op","name":"window:set_size","args":{"width":800,"height":600}},
      {"kind":"op","name":"window:set_always_on_top","args":{"alwaysOnTop":true}},
      {"kind":"op","name":"opener:reveal_item_in_dir","args":{"path":"/tmp/x"}},
      {"kind":"op","name":"opener:open_url","args":{"url":"https://tavon.example/"}},
      {"kind":"op","name":"event:emit","args":{"event":"picked","payload":{"id":3}}}])"));
  // The page's API (docs/bridge.md), as made from the operation table.
  EXPECT_EQ((*result)["methods"], Json::parse(R"({
      "window":["close","innerSize","isDecorated","isFocused","isMaximized","isMinimized",
                "isResizable","isVisible","minimize","outerPosition","outerSize","scaleFactor",
                "setAlwaysOnTop","setDecorations","setPosition","setResizable","setSize",
                "setTitle","startDragging","title","toggleMaximize"],
      "opener":["openPath","openUrl","revealItemInDir"],
      "shell":["currentWindow","emit","invoke","listen","openUrl","request"]})"));
  // One payload exactly: the event named other must not reach this listener.
  EXPECT_EQ((*result)["seen"], Json::parse(R"([{"phase":"download"}])"));
  EXPECT_EQ((*result)["label"], "main");
  // The harness tries to replace the delivery function and swallows an exception, so the
  // comparison holds whether the assignment throws or is silently ignored.
  EXPECT_EQ((*result)["deliverFixed"], true);
}

}  // namespace
}  // namespace tavon::shell
