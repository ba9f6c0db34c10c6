// How long a window's main thread is held, seen from outside: a second X
// client pings the window (_NET_WM_PING, which Qt answers on its main
// thread) every interval and times each reply. Prints every reply slower
// than 20 ms and a summary.
//
//   cc -O2 -o window_ping_probe bench/window_ping_probe.c -lX11
//   window_ping_probe WINDOW_ID SECONDS [INTERVAL_MS] [LABEL]
//
// bench/real_window_gestures.sh drives the mouse and keys with xdotool
// while it runs.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    Window win = strtoul(argv[1], NULL, 0);
    double seconds = atof(argv[2]);
    int intervalMs = argc > 3 ? atoi(argv[3]) : 10;
    const char* label = argc > 4 ? argv[4] : "";
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 1;
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, StructureNotifyMask);
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    const double start = nowMs();
    int count = 0, over20 = 0, over50 = 0;
    double maxMs = 0, sum = 0;
    unsigned long serial = 1;
    while (nowMs() - start < seconds * 1000) {
        XEvent ev = {0};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = ping;
        ev.xclient.data.l[1] = serial;
        ev.xclient.data.l[2] = win;
        const double sent = nowMs();
        XSendEvent(dpy, win, False, NoEventMask, &ev);
        XFlush(dpy);
        int got = 0;
        while (!got) {
            while (XPending(dpy)) {
                XEvent r;
                XNextEvent(dpy, &r);
                if (r.type == ClientMessage && r.xclient.message_type == protocols && (Atom)r.xclient.data.l[0] == ping
                    && (unsigned long)r.xclient.data.l[1] == serial)
                    got = 1;
            }
            if (got)
                break;
            if (nowMs() - sent > 30000) {
                fprintf(stderr, "no reply\n");
                return 1;
            }
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 5);
        }
        const double rtt = nowMs() - sent;
        ++count;
        sum += rtt;
        if (rtt > maxMs)
            maxMs = rtt;
        if (rtt > 20) {
            ++over20;
            printf("%s hold %.0f ms at %.0f ms\n", label, rtt, sent - start);
        }
        if (rtt > 50)
            ++over50;
        ++serial;
        const double wait = intervalMs - (nowMs() - sent);
        if (wait > 0) {
            struct timespec ts = {0, (long)(wait * 1e6)};
            nanosleep(&ts, NULL);
        }
    }
    printf("%s pings %d, mean %.1f ms, max %.0f ms, over 20 ms %d, over 50 ms %d\n", label, count, sum / count, maxMs, over20,
           over50);
    return 0;
}
