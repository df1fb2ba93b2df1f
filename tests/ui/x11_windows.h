/*
 * Looks up a window by title among the root window's direct children, without descending further.
 */
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace kestrune::testing {

// The top-level window of the display with this exact name, or 0.
inline Window find_window(Display* display, const std::string& name) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    // Children come in bottom-to-top stacking order, so with duplicate titles the lowest window
    // wins.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
            if (name == title) found = children[i];
            // Xlib allocated the title, so it is released whether or not it matched.
            XFree(title);
        }
    }
    // The list stays null when the root has no children.
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace kestrune::testing
