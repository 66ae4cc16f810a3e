/* Preloaded into a program under test, this stands in for another program that creates a
 * file at the worst moment: just before the program itself first asks to create the file
 * named by RACE_CREATES (an open with O_CREAT of exactly that path, or a rename or a link to
 * it), the file appears, holding the text "competitor". Whatever the program then does to that
 * name shows in the file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);

static int competitor_made = 0;

static OpenFunction Real(const char* name) {
  return (OpenFunction)dlsym(RTLD_NEXT, name);
}

static void MaybeCompete(const char* path, int flags) {
  const char* target = getenv("RACE_CREATES");
  if (competitor_made || target == NULL || (flags & O_CREAT) == 0 || strcmp(path, target) != 0)
    return;
  competitor_made = 1;
  const int fd = Real("open")(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char text[] = "competitor";
  if (write(fd, text, sizeof text - 1) < 0) {
  }
  close(fd);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, unsigned int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybeCompete(path, flags);
  return Real("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybeCompete(path, flags);
  return Real("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  MaybeCompete(path, flags);
  typedef int (*OpenAtFunction)(int, const char*, int, ...);
  return ((OpenAtFunction)dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode);
}

/* A file written elsewhere and then given the name. */
int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
              unsigned int flags) {
  MaybeCompete(new_path, O_CREAT);
  typedef int (*RenameAt2Function)(int, const char*, int, const char*, unsigned int);
  return ((RenameAt2Function)dlsym(RTLD_NEXT, "renameat2"))(old_dir, old_path, new_dir, new_path,
                                                             flags);
}

int rename(const char* old_path, const char* new_path) {
  MaybeCompete(new_path, O_CREAT);
  typedef int (*RenameFunction)(const char*, const char*);
  return ((RenameFunction)dlsym(RTLD_NEXT, "rename"))(old_path, new_path);
}

int link(const char* old_path, const char* new_path) {
  MaybeCompete(new_path, O_CREAT);
  typedef int (*LinkFunction)(const char*, const char*);
  return ((LinkFunction)dlsym(RTLD_NEXT, "link"))(old_path, new_path);
}
