// Closes an application's window the way a window manager's close button does: finds a top-level
// window whose title contains the given text and sends it WM_DELETE_WINDOW. Needs no window
// manager, so it works inside a bare virtual display.
//
//   tonic_close_window TITLE [TIMEOUT_SECONDS]   exit 0 once the message was sent, 1 on timeout
//   tonic_close_window --intern                   creates the window-manager atoms, as any desktop
//                                                 has them; run it before the application starts,
//                                                 since the framework only looks up existing atoms

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

Window findWindow(Display* display, Window parent, const std::string& title, int depth)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        // The title may be stored as UTF8_STRING, which XFetchName does not return.
        XTextProperty name{};
        if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr)
        {
            const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
            XWindowAttributes attributes;
            const bool viewable = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                                  attributes.map_state == IsViewable;
            if (viewable && text.find(title) != std::string::npos)
                found = children[i];
            XFree(name.value);
        }
        if (found == 0 && depth < 3)
            found = findWindow(display, children[i], title, depth + 1);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: tonic_close_window TITLE [TIMEOUT_SECONDS]\n");
        return 2;
    }
    const std::string title = argv[1];
    if (title == "--intern")
    {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return 2;
        for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                 "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"})
            XInternAtom(display, name, False);
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    const double timeout = argc > 2 ? std::atof(argv[2]) : 20.0;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "tonic_close_window: no display\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    Window window = 0;
    while ((window = findWindow(display, DefaultRootWindow(display), title, 0)) == 0)
    {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout)
        {
            std::fprintf(stderr, "tonic_close_window: no window titled '%s' appeared\n", title.c_str());
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Let the application finish opening before asking it to close.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    std::printf("asked '%s' to close\n", title.c_str());
    return 0;
}
