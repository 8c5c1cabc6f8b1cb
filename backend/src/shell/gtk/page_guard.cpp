#include "shell/gtk/page_guard.hpp"

#include "shell/gtk/asset_scheme.hpp"

namespace tavon::shell {
namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Covers the top frame and every sub-frame alike.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response the view cannot show would otherwise become a download.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
  }
  return FALSE;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// A launcher shows no context menu of its own; the engine's would offer a browser's items
// (reload, back, open in a new window, media controls). In a text field a player still
// expects the editing items, and only those stay there.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                           WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // TRUE: no menu at all
  static constexpr WebKitContextMenuAction kEditing[] = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
  };
  auto is_editing = [](WebKitContextMenuItem* item) {
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (WebKitContextMenuAction allowed : kEditing) {
      if (action == allowed) return true;
    }
    return false;
  };
  // Keep the editing items, and a separator only between two of them.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool has_action = false, separator_kept = false;
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (separator_kept || !has_action) {
        webkit_context_menu_remove(menu, item);
      } else {
        separator_kept = true;
      }
    } else if (!is_editing(item)) {
      webkit_context_menu_remove(menu, item);
    } else {
      has_action = true;
      separator_kept = false;
    }
  }
  g_list_free(items);
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = static_cast<WebKitContextMenuItem*>(last->data);
    if (webkit_context_menu_item_is_separator(item)) webkit_context_menu_remove(menu, item);
  }
  return has_action ? FALSE : TRUE;
}

}  // namespace

void guard_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(cancel_download), nullptr);
}

}  // namespace tavon::shell
