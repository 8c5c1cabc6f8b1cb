#include "shell/gtk/asset_scheme.hpp"

#include <string>

#include "shell/gtk/bench_marks.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tavon::shell {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view content_type, std::string body) {
  auto* bytes_owner = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer owner) { delete static_cast<std::string*>(owner); }, bytes_owner);
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The content-type setter alone does not reach fetch(): Response.headers and blob types
  // come from the header list.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& assets = *static_cast<std::span<const Asset>*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  bench_mark("request", path);
  const Asset* asset = is_app_url(uri ? uri : "") && path ? find_asset(assets, path) : nullptr;
  if (!asset) return respond(request, 404, "Not Found", "text/plain; charset=utf-8", "not found");
  auto bytes = decompress(*asset);
  if (!bytes) {
    return respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8",
                   bytes.error());
  }
  respond(request, 200, "OK", asset->content_type, std::move(*bytes));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, serve, new std::span<const Asset>(assets),
      [](gpointer span) { delete static_cast<std::span<const Asset>*>(span); });
}

}  // namespace tavon::shell
