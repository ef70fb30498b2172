// Watches one start of a windowed program from outside, on the X display it runs on: starts
// the program in its own process group, finds its top-level window by _NET_WM_PID, grabs the
// top band of the window's pixels every poll and prints, in milliseconds after the start, when
// the window was first mapped, when it first showed something other than white, and when it
// first showed the page's content (a frame that is not one flat colour). Then it ends the
// program's group.
//
//   first_paint_observer [--timeout-ms N] [--poll-us N] [--transitions] -- PROGRAM [ARGS...]
//
// Output, one line: "mapped <ms> background <ms> content <ms> first <white|flat|content>
// flat <rrggbb|none> cpu <program> <web> <network> <other>", where "first" is what the first
// grabbed frame showed, "flat" the colour of the first flat frame that was not white, and "cpu"
// the processor milliseconds that the program, its web process, its network process and the
// rest of its process group had used when the content showed; -1 for what was never seen.
// --transitions also writes every change of what the window shows to standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int ignore_x_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

// The viewable top-level window of process `pid`, or None.
static Window window_of(Display* display, pid_t pid) {
  Window root = DefaultRootWindow(display), parent = None, *children = NULL, found = None;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  for (unsigned int i = 0; i < count && found == None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != NULL && items == 1 && format == 32 && (pid_t)(*(unsigned long*)data) == pid) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.width >= 100 && attributes.height >= 100) {
        found = children[i];
      }
    }
    if (data != NULL) XFree(data);
  }
  if (children != NULL) XFree(children);
  return found;
}

// The processor time, in milliseconds, that the processes of group `group` have used so far:
// the program itself and, apart, its web view's processes by their names.
struct Cpu {
  double program, web, network, other;
};

static struct Cpu cpu_of_group(pid_t group, pid_t program) {
  struct Cpu cpu = {0, 0, 0, 0};
  const double tick_ms = 1000.0 / (double)sysconf(_SC_CLK_TCK);
  DIR* proc = opendir("/proc");
  if (proc == NULL) return cpu;
  for (struct dirent* entry; (entry = readdir(proc)) != NULL;) {
    const pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid <= 0) continue;
    char path[64], line[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) continue;
    const size_t length = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[length] = '\0';
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (open == NULL || close == NULL) continue;
    *close = '\0';
    int pgrp = 0;
    unsigned long utime = 0, stime = 0;
    if (sscanf(close + 2, "%*c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &pgrp, &utime, &stime) != 3) continue;
    if (pgrp != group) continue;
    const double ms = (double)(utime + stime) * tick_ms;
    if (pid == program) cpu.program += ms;
    else if (strstr(open + 1, "WebProces") != NULL) cpu.web += ms;
    else if (strstr(open + 1, "NetworkPr") != NULL) cpu.network += ms;
    else cpu.other += ms;
  }
  closedir(proc);
  return cpu;
}

enum Frame { kNone = -1, kWhite, kFlat, kContent };

// Rows grabbed from the top of the window.
enum { kBand = 64 };

// A frame is flat when 99 % of its pixels lie within 8 levels of its centre pixel's colour,
// white when that colour is near white too.
static enum Frame classify(XImage* image, unsigned long* colour) {
  const unsigned long centre = XGetPixel(image, image->width / 2, image->height / 2);
  const int cr = (int)((centre >> 16) & 0xff), cg = (int)((centre >> 8) & 0xff), cb = (int)(centre & 0xff);
  long off = 0;
  const long total = (long)image->width * image->height;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const int dr = (int)((p >> 16) & 0xff) - cr, dg = (int)((p >> 8) & 0xff) - cg, db = (int)(p & 0xff) - cb;
      if (abs(dr) > 8 || abs(dg) > 8 || abs(db) > 8) ++off;
    }
  }
  *colour = centre & 0xffffff;
  if (off * 100 > total) return kContent;
  return (cr >= 0xf0 && cg >= 0xf0 && cb >= 0xf0) ? kWhite : kFlat;
}

int main(int argc, char** argv) {
  double timeout_ms = 30000;
  long poll_us = 2000;
  int transitions = 0;
  int first = 1;
  for (; first < argc; ++first) {
    if (strcmp(argv[first], "--timeout-ms") == 0 && first + 1 < argc) {
      timeout_ms = atof(argv[++first]);
    } else if (strcmp(argv[first], "--poll-us") == 0 && first + 1 < argc) {
      poll_us = atol(argv[++first]);
    } else if (strcmp(argv[first], "--transitions") == 0) {
      transitions = 1;
    } else if (strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    fprintf(stderr, "usage: first_paint_observer [--timeout-ms N] [--poll-us N] [--transitions] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "first_paint_observer: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  const double started = now_ms();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[first], argv + first);
    perror("execvp");
    _exit(127);
  }
  setpgid(child, child);

  double mapped = -1, background = -1, content = -1;
  struct Cpu cpu = {-1, -1, -1, -1};
  enum Frame first_frame = kNone, last_frame = kNone;
  unsigned long last_colour = 0;
  unsigned long flat_colour = 0;
  int have_flat = 0;
  Window window = None;
  int status = 0, exited = 0;
  while (now_ms() - started < timeout_ms) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = 1;
      break;
    }
    if (window == None) {
      window = window_of(display, child);
      if (window != None) mapped = now_ms() - started;
    }
    if (window != None) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        // The top band holds the page's title bar: enough to tell white, flat and drawn apart,
        // and small enough that grabbing it every poll costs the display little.
        const int band = attributes.height < kBand ? attributes.height : kBand;
        XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)band,
                                  AllPlanes, ZPixmap);
        if (image != NULL) {
          const double at = now_ms() - started;
          unsigned long colour = 0;
          const enum Frame frame = classify(image, &colour);
          XDestroyImage(image);
          if (transitions && (frame != last_frame || colour != last_colour)) {
            fprintf(stderr, "%8.1f %s %06lx\n", at, frame == kWhite ? "white" : frame == kFlat ? "flat" : "content",
                    colour);
            last_frame = frame;
            last_colour = colour;
          }
          if (first_frame == kNone) first_frame = frame;
          if (frame != kWhite && background < 0) background = at;
          if (frame == kFlat && !have_flat) {
            flat_colour = colour;
            have_flat = 1;
          }
          if (frame == kContent) {
            content = at;
            cpu = cpu_of_group(child, child);
            break;
          }
        }
      }
    }
    usleep((useconds_t)poll_us);
  }

  static const char* const names[] = {"white", "flat", "content"};
  char flat[24] = "none";
  if (have_flat) snprintf(flat, sizeof flat, "%06lx", flat_colour);
  printf("mapped %.1f background %.1f content %.1f first %s flat %s cpu %.0f %.0f %.0f %.0f\n", mapped,
         background, content, first_frame == kNone ? "none" : names[first_frame], flat, cpu.program, cpu.web,
         cpu.network, cpu.other);
  fflush(stdout);

  if (!exited) {
    kill(-child, SIGTERM);
    for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) != child; ++i) usleep(10000);
    kill(-child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  XCloseDisplay(display);
  return content >= 0 ? 0 : 1;
}
