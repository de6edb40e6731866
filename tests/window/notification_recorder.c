/* The desktop's notification service for the window test, on the test's own
 * session bus: owns org.freedesktop.Notifications and appends each Notify
 * call to the file named on its command line as one line,
 *   NOTIFY <summary>|<body>
 * Prints READY once it owns the name, so the test starts the window only
 * when notifications have somewhere to go. */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks incoming calls against this description before onCall runs, so the handler can
   unpack arguments without testing their types. Changing Notify's argument order here means
   changing the child indexes there. */
static const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static const char* logPath;
/* Incremented before use, so the first notification gets id 1 and a reply does not carry 0 as its
   first id. */
static guint32 lastId;
static GDBusInterfaceInfo* interfaceInfo;
static GMainLoop* loop;

static void onCall(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer u) {
  (void)c, (void)sender, (void)path, (void)iface, (void)u;
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *summary = NULL, *body = NULL;
    /* "&s" borrows the string from params instead of copying it, so nothing is freed here.
       Counting from 0, child 3 is the summary and child 4 the body. */
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    /* Opened and closed for each call, so the line is in the file before the reply goes out, and
       append mode keeps the earlier ones. */
    FILE* f = fopen(logPath, "a");
    if (f) {
      fprintf(f, "NOTIFY %s|%s\n", summary, body);
      fclose(f);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++lastId));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", NULL};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "recorder", "taldrove tests", "1", "1.2"));
  } else {
    /* CloseNotification is the one method left, and it returns nothing; NULL sends an empty reply. */
    g_dbus_method_invocation_return_value(inv, NULL);
  }
}

static const GDBusInterfaceVTable kVTable = {onCall, NULL, NULL, {0}};

static void onBus(GDBusConnection* c, const gchar* name, gpointer u) {
  (void)name, (void)u;
  /* GDBus calls onBus before it requests the name, so the object can already answer when a client
     first sees the name owned. */
  g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", interfaceInfo, &kVTable, NULL, NULL, NULL);
}

static void onName(GDBusConnection* c, const gchar* name, gpointer u) {
  (void)c, (void)name, (void)u;
  printf("READY\n");
  /* Stdout to a pipe is block-buffered, so without the flush READY would sit in the buffer while
     the main loop runs. */
  fflush(stdout);
}

/* Runs when the bus cannot be reached, when the name is already taken, and when it is lost later. */
static void onLost(GDBusConnection* c, const gchar* name, gpointer u) {
  (void)c, (void)u;
  fprintf(stderr, "notification-recorder: could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  logPath = argv[1];
  /* The node is kept for the life of the program, because interfaceInfo points into it. */
  interfaceInfo = g_dbus_node_info_new_for_xml(kIntrospection, NULL)->interfaces[0];
  loop = g_main_loop_new(NULL, FALSE);
  /* DO_NOT_QUEUE makes a name that is already owned fail at once through onLost, rather than leave
     this process waiting in line without printing READY. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBus,
                 onName, onLost, NULL, NULL);
  g_main_loop_run(loop);
  /* Only onLost quits the loop, so getting here is a failure. */
  return 1;
}
