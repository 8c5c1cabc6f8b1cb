/*
 * Connects WebKit's requests for the app's scheme to an AssetServer. Registration creates the
 * server and hands it to the context as callback data; each request then passes its address and
 * Range header to the server, and the answer goes back as a memory stream with status and headers.
 * The body is not copied on the way, so its lifetime is tied to the stream's bytes.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <memory>
#include <optional>
#include <string>

#include "shell/asset_server.hpp"
#include "shell/gtk/bench_marks.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tavon::shell {
namespace {

// The view points into the request's own headers, so it must not outlive the request. No headers
// and no Range both give none, which differs from a Range that is present but empty.
std::optional<std::string_view> range_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  if (!range) return std::nullopt;
  return std::string_view(range);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  auto& server = *static_cast<AssetServer*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  bench_mark("request", webkit_uri_scheme_request_get_path(request));
  AssetResponse answer = server.respond(uri ? uri : "", range_header(request));

  // The stream reads the body where the server keeps it; the bytes hold a reference to it
  // until the engine has read them.
  std::string_view body = answer.body();
  // GLib carries one plain pointer to the free function, so the shared pointer is itself copied to
  // the heap. Deleting that copy drops the reference.
  auto* owner = new std::shared_ptr<const std::string>(answer.bytes);
  GBytes* bytes = g_bytes_new_with_free_func(
      body.data(), body.size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, owner);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream took its own reference to the bytes; this gives up the local one, so the body is
  // released when the stream is done with it.
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  std::string reason(answer.reason);
  webkit_uri_scheme_response_set_status(response.get(), answer.status, reason.c_str());
  if (const std::string* type = answer.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type->c_str());
  }
  // The content-type setter alone does not reach fetch(): Response.headers and blob types
  // come from the header list.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  // The request keeps the reference it needs to the response; the local pointers release theirs on
  // return.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  // The context owns the server from here on and deletes it through the last callback, so the
  // `user_data` that serve() casts stays valid while requests can arrive.
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, serve, new AssetServer(assets),
      [](gpointer server) { delete static_cast<AssetServer*>(server); });
}

}  // namespace tavon::shell
