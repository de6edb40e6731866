/* Renders the launcher's SVG icon to a square PNG of the given size, with
 * gdk-pixbuf's SVG loader (librsvg):  render_icon IN.svg SIZE OUT.png */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IN.svg SIZE OUT.png\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[2]);
  GError* err = NULL;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &err);
  if (!pb || !gdk_pixbuf_save(pb, argv[3], "png", &err, NULL)) {
    fprintf(stderr, "Error: render %s at %d: %s\n", argv[1], size, err ? err->message : "unknown");
    return 1;
  }
  g_object_unref(pb);
  return 0;
}
