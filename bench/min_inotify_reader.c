/* The least an inotify tool can do: read() the descriptor and write one line
 * per event, "KIND PATH" (inotifywait's names: CREATE,ISDIR /a/b), after
 * every read. With -r it first watches every directory below DIR (readdir's
 * d_type, watches by path); directories made later are not watched. Prints
 * "ready" on standard error once its watches are set. The physical limit
 * of any inotify tool, for the benchmarks beside it.
 *
 *   min_inotify_reader [-r] DIR
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#define MASK                                                                                     \
  (IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | \
   IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR)

static int g_fd;
static char** g_paths; /* by watch descriptor */
static size_t g_pathCount;

static void Remember(int wd, const char* path) {
  if ((size_t)wd >= g_pathCount) {
    size_t count = g_pathCount ? g_pathCount : 1024;
    while (count <= (size_t)wd) count *= 2;
    g_paths = realloc(g_paths, count * sizeof *g_paths);
    memset(g_paths + g_pathCount, 0, (count - g_pathCount) * sizeof *g_paths);
    g_pathCount = count;
  }
  free(g_paths[wd]);
  g_paths[wd] = strdup(path);
}

static void Watch(const char* path, int recursive) {
  const int wd = inotify_add_watch(g_fd, path, MASK | IN_DONT_FOLLOW);
  if (wd < 0) {
    perror(path);
    return;
  }
  Remember(wd, path);
  if (!recursive) return;
  DIR* dir = opendir(path);
  if (dir == NULL) return;
  struct dirent* entry;
  char child[PATH_MAX];
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_type != DT_DIR) continue;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
    Watch(child, 1);
  }
  closedir(dir);
}

static const char* Kind(uint32_t mask) {
  if (mask & IN_Q_OVERFLOW) return "Q_OVERFLOW";
  if (mask & IN_CREATE) return "CREATE";
  if (mask & IN_DELETE) return "DELETE";
  if (mask & IN_MODIFY) return "MODIFY";
  if (mask & IN_ATTRIB) return "ATTRIB";
  if (mask & IN_MOVED_FROM) return "MOVED_FROM";
  if (mask & IN_MOVED_TO) return "MOVED_TO";
  if (mask & IN_DELETE_SELF) return "DELETE_SELF";
  if (mask & IN_MOVE_SELF) return "MOVE_SELF";
  if (mask & IN_IGNORED) return "IGNORED";
  return "OTHER";
}

int main(int argc, char** argv) {
  int recursive = argc == 3 && strcmp(argv[1], "-r") == 0;
  if (argc != 2 + recursive) {
    fprintf(stderr, "usage: min_inotify_reader [-r] DIR\n");
    return 2;
  }
  g_fd = inotify_init1(IN_CLOEXEC);
  if (g_fd < 0) {
    perror("inotify_init1");
    return 1;
  }
  Watch(argv[1 + recursive], recursive);
  fputs("ready\n", stderr);

  static char events[64 * 1024] __attribute__((aligned(8)));
  static char out[64 * 1024 * 4];
  for (;;) {
    const ssize_t n = read(g_fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    size_t used = 0;
    for (char* p = events; p < events + n;) {
      const struct inotify_event* e = (const struct inotify_event*)p;
      const char* dir = e->wd >= 0 && (size_t)e->wd < g_pathCount && g_paths[e->wd] ? g_paths[e->wd] : "";
      if (used + PATH_MAX + 64 > sizeof out) {
        if (write(STDOUT_FILENO, out, used) < 0) return 1;
        used = 0;
      }
      used += (size_t)snprintf(out + used, sizeof out - used, "%s%s %s%s%s\n", Kind(e->mask),
                               (e->mask & IN_ISDIR) ? ",ISDIR" : "", dir, e->len ? "/" : "",
                               e->len ? e->name : "");
      p += sizeof *e + e->len;
    }
    if (used > 0 && write(STDOUT_FILENO, out, used) < 0) return 1;
  }
}
