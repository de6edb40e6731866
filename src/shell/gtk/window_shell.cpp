#include "shell/gtk/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/json/value.h"
#include "shell/bridge/messages.h"
#include "shell/gtk/links.h"
#include "shell/gtk/ui_queue.h"

namespace taldrove::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHome = "app://localhost/";

class WindowShell final : public app::ShellContext,
                          public events::Events,
                          public std::enable_shared_from_this<WindowShell> {
 public:
  WindowShell(app::OperationTable& ops, WindowOptions options) : ops_(ops), options_(std::move(options)) {}

  void build();
  void startStartup(app::App& app, std::shared_ptr<app::ShellContext> ctx);

  std::shared_ptr<events::Events> events() override { return shared_from_this(); }
  void onFileDrop(app::DropHandler handler) override { drops_.subscribe(std::move(handler)); }
  Result<std::string> chooseFolder(std::string_view title) override;
  void emit(std::string_view name, std::string payloadJson) override;
  void gameStarted(std::string_view action) override;
  void workFinished(std::string_view title, std::string_view body, std::string_view payloadJson) override;
  Result<void> openFolder(const std::string& path) override;
  bool canOpenFolder() const override { return true; }
  std::vector<std::string> facts() const override;

 private:
  static void servePage(WebKitURISchemeRequest* request, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self);

  void handleMessage(const std::string& text);
  void startCall(int64_t id, bridge::CallRequest call);
  void runScript(const std::string& script);
  void showFatal(const std::string& text);

  app::OperationTable& ops_;
  WindowOptions options_;
  UiQueue uiQueue_;
  app::DropRelay drops_;

  // GTK thread only. Null once the window is destroyed: jobs queued before
  // the main loop ends (a call's reply after a close on game start, say)
  // still run, and find nothing to touch.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Counts page loads, so a reply to a call of an earlier page is dropped
  // instead of settling an unrelated call of the new one.
  uint64_t generation_ = 0;
  // The paths of the drag in progress; a page cannot see them, so the window
  // keeps them until the bootstrap reports where the drop landed.
  std::vector<std::string> dragPaths_;
  // Registered on first use, for desktop notifications; null when the
  // session has no notification service to register with.
  GApplication* notifier_ = nullptr;
  bool notifierTried_ = false;
  // Fixed by build(), before start-up runs.
  bool sandboxOn_ = false;
};

// WebKit runs its web process under bubblewrap when the sandbox is on, and
// shows nothing at all when bubblewrap cannot make its namespaces (it is
// missing, or a container forbids them). So the window asks bubblewrap once,
// with the namespaces WebKit always asks for, before turning it on.
bool sandboxWorks() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (!bwrap) return false;
  const gchar* argv[] = {
      bwrap,   "--ro-bind", "/",      "/",     "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent",
      "--dev", "/dev",      "--proc", "/proc", "true",          nullptr};
  gint status = -1;
  gboolean ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, nullptr);
  g_free(bwrap);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

std::string baseType(std::string_view mime) {
  auto semi = mime.find(';');
  return std::string(mime.substr(0, semi));
}

void WindowShell::servePage(WebKitURISchemeRequest* request, gpointer self) {
  auto* s = static_cast<WindowShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bridge::PageFile* f = s->options_.page.find(path ? path : "/");
  if (!f) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes are linked into the program, so the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(f->data.data(), static_cast<gssize>(f->data.size()),
                                                             nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(f->data.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, baseType(bridge::mimeType(f->path)).c_str());
  // The same policy as the web shell's: the page's scripts and requests stay
  // with app://localhost, whatever a news item or add-on name might carry.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(bridge::contentSecurityPolicy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void WindowShell::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_icon_name(GTK_WINDOW(window_), "taldrove");
  // Translucency needs a compositor; without one an RGBA window shows black.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (gdk_screen_is_composited(screen)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* s = static_cast<WindowShell*>(self);
                     s->window_ = nullptr;
                     s->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // The player looked: a call for attention after long work is answered.
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     return FALSE;
                   }),
                   nullptr);

  // The page keeps nothing between runs: no cookies, storage or cache on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Defence in depth: should the page ever run a hostile script, its web
  // process sees no files of the player's and no network of its own.
  sandboxOn_ = options_.sandbox && sandboxWorks();
  if (sandboxOn_) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(
      context, options_.browserCacheModel ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, &WindowShell::servePage, this, nullptr);
  // Vite marks the page's scripts and styles crossorigin, which a custom
  // scheme passes only when it is CORS-enabled; secure makes the page a
  // secure context like https.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::launcher", G_CALLBACK(&WindowShell::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "launcher");
  std::string bootstrap(bridge::bootstrapScript());
  WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is light; without accelerated compositing it starts faster and
  // its web process is far smaller, and it also paints where there is no GL
  // (a virtual display). See bench/startup.
  if (!options_.acceleratedCompositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowShell::onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowShell::onLoadChanged), this);
  // WebKit handles the drag signals itself and swallows drag-drop, but every
  // handler of drag-data-received runs: that is where the paths are.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WindowShell::onDragData), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, kHome);
  gtk_widget_show_all(window_);
}

void WindowShell::startStartup(app::App& app, std::shared_ptr<app::ShellContext> ctx) {
  std::thread([this, self = shared_from_this(), &app, ctx = std::move(ctx)] {
    auto r = app.startup(ctx);
    if (!r) uiQueue_.post([self, text = r.error().message()] { self->showFatal(text); });
  }).detach();
}

void WindowShell::showFatal(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", "The launcher could not start.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options_.title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (window_) gtk_widget_destroy(window_);  // ends the main loop: an orderly stop
}

void WindowShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) ++shell->generation_;
  // A page that loads or reloads learns every realm's state at once.
  if (event == WEBKIT_LOAD_FINISHED)
    for (const auto& st : shell->ops_.app().realmStates()) shell->emit(app::kRealmStateEvent, json::encode(st));
}

gboolean WindowShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  switch (routeLink(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                    webkit_navigation_action_is_user_gesture(action))) {
    case LinkRoute::stay: webkit_policy_decision_use(d); break;
    case LinkRoute::browser:
      g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
      webkit_policy_decision_ignore(d);
      break;
    case LinkRoute::refuse: webkit_policy_decision_ignore(d); break;
  }
  return TRUE;
}

void WindowShell::onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  auto* s = static_cast<WindowShell*>(self);
  s->dragPaths_.clear();
  for (gchar** u = uris; *u; ++u) {
    // Only local files have a path the launcher can use.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      s->dragPaths_.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
}

void WindowShell::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<WindowShell*>(self)->handleMessage(text);
  g_free(text);
}

void WindowShell::handleMessage(const std::string& text) {
  auto message = json::parse(text);
  if (!message || !message->isObject()) return;
  const json::Value* kind = message->member("kind");
  if (!kind || !kind->isString()) return;

  if (kind->text() == "call") {
    const json::Value* idv = message->member("id");
    if (!idv || idv->kind() != json::Value::Kind::number) return;
    auto id = json::parseInt64(idv->text());
    if (!id) return;
    auto call = bridge::readCall(*message);
    if (!call) {
      runScript("window.__launcherNative.reply(" + std::to_string(*id) + "," + bridge::errorAnswer(call.error()) + ")");
      return;
    }
    if (options_.onCall) options_.onCall(call->op);
    startCall(*id, std::move(*call));
  } else if (kind->text() == "drop") {
    const json::Value* accepted = message->member("accepted");
    std::vector<std::string> paths;
    paths.swap(dragPaths_);
    if (accepted && accepted->isBool() && accepted->asBool() && !paths.empty()) drops_.deliver(std::move(paths));
  }
}

void WindowShell::startCall(int64_t id, bridge::CallRequest call) {
  std::thread([self = shared_from_this(), id, generation = generation_, call = std::move(call)] {
    std::string answer = bridge::callAnswer(self->ops_.call(call.op, call.args));
    self->uiQueue_.post([self, id, generation, answer = std::move(answer)] {
      if (generation != self->generation_) return;
      self->runScript("window.__launcherNative.reply(" + std::to_string(id) + "," + answer + ")");
    });
  }).detach();
}

void WindowShell::emit(std::string_view name, std::string payloadJson) {
  auto message = bridge::eventMessage(name, payloadJson);
  if (!message) return;  // a sender's bug; the page could not read it either
  uiQueue_.post([self = shared_from_this(), m = std::move(*message)] {
    self->runScript("window.__launcherNative&&window.__launcherNative.event(" + m + ")");
  });
}

// Messages are JSON from the project's encoder, which escapes <, >, &,
// U+2028 and U+2029, so they are safe as script expressions.
void WindowShell::runScript(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Result<std::string> WindowShell::chooseFolder(std::string_view title) {
  auto ask = [this, t = std::string(title)]() -> std::string {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        t.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::string folder;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = f;
        g_free(f);
      }
    }
    g_object_unref(dialog);
    return folder;
  };
  if (UiQueue::onUiThread()) return ask();
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  uiQueue_.post([ask, answer] { answer->set_value(ask()); });
  return future.get();
}

std::vector<std::string> WindowShell::facts() const {
  return {"shell: window (WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
              std::to_string(webkit_get_minor_version()) + ")",
          std::string("webkit sandbox: ") + (sandboxOn_ ? "on" : "off")};
}

// A close waits for nothing: a game only starts when no transfer of its
// realm runs, and the others end with the launcher as at any close.
void WindowShell::gameStarted(std::string_view action) {
  uiQueue_.post([self = shared_from_this(), close = action == "close"] {
    if (!self->window_) return;
    if (close) {
      gtk_widget_destroy(self->window_);
    } else {
      gtk_window_iconify(GTK_WINDOW(self->window_));
    }
  });
}

void WindowShell::workFinished(std::string_view title, std::string_view body, std::string_view) {
  uiQueue_.post([self = shared_from_this(), t = std::string(title), b = std::string(body)] {
    if (!self->window_ || gtk_window_is_active(GTK_WINDOW(self->window_))) return;
    if (!self->notifierTried_) {
      self->notifierTried_ = true;
      GApplication* a = g_application_new("org.taldrove.Launcher", G_APPLICATION_NON_UNIQUE);
      if (g_application_register(a, nullptr, nullptr)) {
        self->notifier_ = a;
      } else {
        g_object_unref(a);
      }
    }
    if (self->notifier_) {
      GNotification* n = g_notification_new(t.c_str());
      if (!b.empty()) g_notification_set_body(n, b.c_str());
      g_application_send_notification(self->notifier_, "work-finished", n);
      g_object_unref(n);
    }
    // Without a notification service the taskbar entry still asks for attention.
    gtk_window_set_urgency_hint(GTK_WINDOW(self->window_), TRUE);
  });
}

Result<void> WindowShell::openFolder(const std::string& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err ? err->message : "invalid path";
    if (err) g_error_free(err);
    return fail("open folder " + path + ": " + text);
  }
  uiQueue_.post([u = std::string(uri)] {
    g_app_info_launch_default_for_uri_async(u.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
  g_free(uri);
  return {};
}

}  // namespace

Result<void> runWindow(app::App& app, app::OperationTable& ops, WindowOptions options) {
  return runWindow(app, ops, std::move(options), [](std::shared_ptr<app::ShellContext> s) { return s; });
}

Result<void> runWindow(app::App& app, app::OperationTable& ops, WindowOptions options, const ShellWrapper& wrap) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    // Appended rather than concatenated: g++ 12 at -O2 and above warns about
    // `" " + std::string` with a false -Wrestrict.
    std::string message = "cannot open the display";
    if (display && *display) message.append(" ").append(display);
    return fail(message);
  }
  auto shell = std::make_shared<WindowShell>(ops, std::move(options));
  shell->build();
  shell->startStartup(app, wrap(shell));
  gtk_main();
  return {};
}

}  // namespace taldrove::shell
