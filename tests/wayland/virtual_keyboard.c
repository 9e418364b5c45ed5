/* A keyboard for a headless compositor: the seat of a desktop always has one, and a
 * client learns which of its windows has the focus only from its keyboard. Plugs a
 * virtual keyboard (US layout) into the compositor's seat, prints "ready" and keeps it
 * there until standard input closes or the process is ended. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

/* Both globals stay null until the registry announces a matching object, so main() can test them
   after the first roundtrip. */
static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    /* The null checks keep the first seat and the first manager; later ones are ignored. Version 1
       is bound because an advertised global supports at least that. */
    if (!seat && strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!manager && strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

/* libwayland aborts on an event whose listener entry is null, so this needs a function even though
   removals are ignored. */
static void global_removed(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual_keyboard: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* Waits until the compositor has answered, so the globals it offers have passed through
       global_added() before the check. */
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "virtual_keyboard: the compositor offers no seat or no virtual keyboards\n");
        return 1;
    }
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_rule_names names = {NULL, "pc105", "us", NULL, NULL};
    /* A failure here or above travels on as null, so the one check of text covers context, keymap
       and string. */
    struct xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    if (!text) {
        fprintf(stderr, "virtual_keyboard: no keymap\n");
        return 1;
    }
    /* The terminating zero belongs to the keymap text, so it is counted, written and announced. */
    const size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "virtual_keyboard: cannot hand over the keymap\n");
        return 1;
    }
    struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    /* Makes sure the compositor has handled the keyboard requests before "ready" is printed. */
    wl_display_roundtrip(display);
    printf("ready\n");
    /* Output to a pipe is buffered; without the flush a waiting parent would not see "ready" while
       this process blocks in read(). */
    fflush(stdout);
    char buffer[64];
    /* The input itself is discarded; end of input (0) or an error (-1) ends the wait. */
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    /* Gets the destroy request to the compositor before the connection closes. */
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
