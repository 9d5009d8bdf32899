/* The fault library, preloaded (LD_PRELOAD) into a faulted run: counts the
 * calls that make data durable (write, pwrite, fsync, fdatasync, rename,
 * unlink, open with O_CREAT, mkdir, close) on paths under one folder, and
 * makes the Nth of them fail as the plan in the environment says
 * (fault_board.h). Every other call passes through untouched.
 *
 * Built without sanitizers: it sits in the preload list of processes that
 * may carry their own sanitizer runtime (the driver) and of ffmpeg, which
 * carries none. Uses no allocation of its own. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "fault_board.h"

/* Bits matched against plan.kinds: a "write" plan counts only kWrite calls, a "flush" plan only
   kFlush calls, and any other plan counts all three kinds. */
enum kind { kWrite = 1, kFlush = 2, kOther = 4 };
/* kFail makes the call return -1 with plan.error, kShort makes a write store only half of its
   data, and kKill sends SIGKILL to the process before the call runs. */
enum how { kFail, kShort, kKill };

/* Filled once per process by read_plan. board stays null when a variable is missing, the program
   name does not match, or the board cannot be mapped. */
static struct {
  struct zor_fault_board* board; /* null: this process counts nothing */
  char prefix[PATH_MAX];
  size_t prefix_len;
  int kinds;
  /* Compared with the board's shared counter after each increment, so the fault lands on the call
     that takes the counter to this value, whichever process makes it. */
  long at;
  enum how how;
  int error;
  /* When set, every counted call after the planned one fails too. */
  int stay;
} plan;

static pthread_once_t plan_once = PTHREAD_ONCE_INIT;

/* This process's own record on the board, and what it created. */
static struct {
  struct zor_fault_process* record;
  char created[PATH_MAX];
  int reopened; /* it opened `created` again after creating it */
} self;

/* Each load_ function looks up the next definition with dlsym(RTLD_NEXT) on first use and caches
   it, so the wrappers below can reach libc. */
#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, ...)        \
  static ret (*REAL(name))(__VA_ARGS__);    \
  static ret (*load_##name(void))(__VA_ARGS__) { \
    if (!REAL(name)) REAL(name) = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name); \
    return REAL(name);                      \
  }

DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, creat, const char*, mode_t)
DECLARE_REAL(int, creat64, const char*, mode_t)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)
DECLARE_REAL(int, fsync, int)
DECLARE_REAL(int, fdatasync, int)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(int, remove, const char*)
DECLARE_REAL(int, mkdir, const char*, mode_t)
DECLARE_REAL(int, mkdirat, int, const char*, mode_t)
DECLARE_REAL(int, close, int)

static void read_plan(void) {
  const char* board = getenv(ZOR_FAULT_BOARD);
  const char* prefix = getenv(ZOR_FAULT_PREFIX);
  const char* at = getenv(ZOR_FAULT_AT);
  const char* how = getenv(ZOR_FAULT_HOW);
  /* If any of these four variables is missing, no plan is set and every call passes straight
     through. */
  if (!board || !prefix || !at || !how) return;
  const char* program = getenv(ZOR_FAULT_PROGRAM);
  /* Limits the plan to a process whose short invocation name equals ZOR_FAULT_PROGRAM; other
     processes in the preload list count nothing. */
  if (program && strcmp(program, program_invocation_short_name) != 0) return;
  if (strlen(prefix) >= sizeof plan.prefix) return;
  strcpy(plan.prefix, prefix);
  plan.prefix_len = strlen(prefix);
  /* atol gives 0 for text that is not a number. */
  plan.at = atol(at);
  const char* kinds = getenv(ZOR_FAULT_KINDS);
  plan.kinds = kinds && strcmp(kinds, "write") == 0   ? kWrite
               : kinds && strcmp(kinds, "flush") == 0 ? kFlush
                                                      : kWrite | kFlush | kOther;
  /* Example: "filling" becomes kShort with ENOSPC, "ENOSPC" becomes kFail with ENOSPC, "short"
     becomes kShort with EIO, and any unknown word becomes kFail with EIO. */
  const int filling = strcmp(how, "filling") == 0;
  plan.how = strcmp(how, "short") == 0 || filling ? kShort : strcmp(how, "kill") == 0 ? kKill : kFail;
  plan.error = strcmp(how, "ENOSPC") == 0 || filling ? ENOSPC : strcmp(how, "EDQUOT") == 0 ? EDQUOT : EIO;
  const char* stay = getenv(ZOR_FAULT_STAY);
  plan.stay = stay && strcmp(stay, "1") == 0;
  /* Calls the real open and close so that opening the board is never counted as a call of its own. */
  int fd = load_open()(board, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  /* MAP_SHARED lets every preloaded process update the same counters and records. */
  void* map = mmap(NULL, sizeof(struct zor_fault_board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  load_close()(fd);
  if (map != MAP_FAILED) plan.board = map;
}

static int active(void) {
  /* pthread_once reads the plan only once. armed is read on every call, so the board's owner can
     switch counting on and off while the process runs. */
  pthread_once(&plan_once, read_plan);
  return plan.board != NULL && plan.board->armed;
}

/* The match must end at a path separator or at the end of the path. A prefix of "/d" matches "/d"
   and "/d/x" but not "/dx". */
static int under_prefix(const char* path) {
  return strncmp(path, plan.prefix, plan.prefix_len) == 0 &&
         (path[plan.prefix_len] == '/' || path[plan.prefix_len] == '\0');
}

/* The folder or file an open descriptor names, into `out`. */
static int fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  /* readlink writes no terminator, so one byte is kept free for it. Descriptors with no file path,
     such as pipes, give text that never matches the prefix. */
  ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return 0;
  out[n] = '\0';
  return 1;
}

/* `path` resolved against `dirfd` as the *at calls do, into `out`. */
static int at_path(int dirfd, const char* path, char* out, size_t size) {
  if (path == NULL) return 0;
  /* Absolute paths are taken as they are. Relative ones are joined to the working directory or to
     dirfd's path without being normalized. */
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return 1;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else if (!fd_path(dirfd, base, sizeof base)) {
    return 0;
  }
  snprintf(out, size, "%s/%s", base, path);
  return 1;
}

/* `text` into `out`, cut to fit. */
static void copy_text(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

/* Enters the counted call `n` in this process's record. */
static void record_call(long n) {
  /* The first counted call takes a slot by atomic increment. A process past ZOR_FAULT_PROCESSES
     gets no record, and none of its calls are entered. */
  if (self.record == NULL) {
    int slot = __atomic_fetch_add(&plan.board->processes, 1, __ATOMIC_SEQ_CST);
    if (slot >= ZOR_FAULT_PROCESSES) return;
    self.record = &plan.board->process[slot];
    self.record->first = n;
    /* The file this process created before its first counted call, if there is one, becomes the
       record's output. */
    copy_text(self.record->output, sizeof self.record->output, self.created);
  }
  __atomic_add_fetch(&self.record->counted, 1, __ATOMIC_SEQ_CST);
  /* Marks the first counted call made after the process opened its own created file again. */
  if (self.reopened && self.record->rewrite_from == 0) self.record->rewrite_from = n;
}

/* Notes a file under the folder that this process created, or opens again. */
static void note_open(int dirfd, const char* path, int flags) {
  /* Runs only after the real open succeeds, so a failed open leaves the notes unchanged. */
  if (!active()) return;
  char full[PATH_MAX + 256];
  /* full is larger than PATH_MAX so that a base directory plus a relative name can fit. A name too
     long for created is ignored. */
  if (!at_path(dirfd, path, full, sizeof full) || !under_prefix(full) || strlen(full) >= sizeof self.created) return;
  /* Each new create replaces the name and clears reopened, so only the latest created file is
     tracked. */
  if (flags & O_CREAT) {
    strcpy(self.created, full);
    self.reopened = 0;
    /* Fills in the output when the record was made before any file was created. */
    if (self.record != NULL && self.record->output[0] == '\0') {
      copy_text(self.record->output, sizeof self.record->output, full);
    }
  } else if (strcmp(full, self.created) == 0) {
    self.reopened = 1;
  }
}

/* Counts one call of `kind` on `path` and says whether it must fail: 0 no,
 * 1 the planned call, 2 a later one of a plan that stays. */
static int strike(enum kind kind, const char* call, const char* path) {
  /* Calls of other kinds, or on paths outside the folder, are not counted at all. */
  if (!(plan.kinds & kind) || !under_prefix(path)) return 0;
  long n = __atomic_add_fetch(&plan.board->counted, 1, __ATOMIC_SEQ_CST);
  record_call(n);
  /* With at=5: calls 1 to 4 pass and call 5 returns 1. Call 6 and later pass, or return 2 when
     stay is set. */
  if (n < plan.at || (n > plan.at && !plan.stay)) return 0;
  /* Only the first fault on the whole board writes its description, for example "fsync #5 /d/out". */
  if (__atomic_add_fetch(&plan.board->faulted, 1, __ATOMIC_SEQ_CST) == 1) {
    int rewriting = self.reopened && strcmp(path, self.created) == 0;
    snprintf(plan.board->first, sizeof plan.board->first, "%s #%ld %s%s", call, n, path,
             rewriting ? " (rewriting it)" : "");
  }
  /* The kill happens before the real call, whatever kind the call is, so that call never reaches
     the kernel. */
  if (plan.how == kKill) {
    /* A crash right after a failed flush: nothing after it runs. */
    kill(getpid(), SIGKILL);
  }
  return n == plan.at ? 1 : 2;
}

/* A path that cannot be resolved is neither counted nor failed. */
static int strike_at(enum kind kind, const char* call, int dirfd, const char* path) {
  if (!active()) return 0;
  char full[PATH_MAX + 256];
  return at_path(dirfd, path, full, sizeof full) ? strike(kind, call, full) : 0;
}

static int strike_fd(enum kind kind, const char* call, int fd) {
  if (!active()) return 0;
  char full[PATH_MAX];
  return fd_path(fd, full, sizeof full) ? strike(kind, call, full) : 0;
}

/* Sets errno to the planned error, then returns the value through the comma operator. */
#define FAIL(value) return (errno = plan.error, value)

/* The mode argument exists only when O_CREAT or O_TMPFILE is set, so it is read only then and 0 is
   passed otherwise. */
static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* The open calls: only a create counts. */
#define DEFINE_OPEN(name)                                                          \
  int name(const char* path, int flags, ...) {                                     \
    va_list args;                                                                  \
    va_start(args, flags);                                                         \
    mode_t mode = mode_of(flags, args);                                            \
    va_end(args);                                                                  \
    if ((flags & O_CREAT) && strike_at(kOther, #name, AT_FDCWD, path)) FAIL(-1);   \
    int fd = load_##name()(path, flags, mode);                                     \
    if (fd >= 0) note_open(AT_FDCWD, path, flags);                                 \
    return fd;                                                                     \
  }
/* The strike comes before the real call, so a failed create makes no file. The open is noted only
   after it succeeds. */
#define DEFINE_OPENAT(name)                                                        \
  int name(int dirfd, const char* path, int flags, ...) {                          \
    va_list args;                                                                  \
    va_start(args, flags);                                                         \
    mode_t mode = mode_of(flags, args);                                            \
    va_end(args);                                                                  \
    if ((flags & O_CREAT) && strike_at(kOther, #name, dirfd, path)) FAIL(-1);      \
    int fd = load_##name()(dirfd, path, flags, mode);                              \
    if (fd >= 0) note_open(dirfd, path, flags);                                    \
    return fd;                                                                     \
  }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

int creat(const char* path, mode_t mode) {
  /* creat always creates, so it is always counted. It does not go through note_open, so created is
     not updated. */
  if (strike_at(kOther, "creat", AT_FDCWD, path)) FAIL(-1);
  return load_creat()(path, mode);
}

int creat64(const char* path, mode_t mode) {
  if (strike_at(kOther, "creat64", AT_FDCWD, path)) FAIL(-1);
  return load_creat64()(path, mode);
}

/* A write that fails, or (short) stores only its first half; after that
 * one, a plan that stays fails every write. */
#define WRITE_CALL(name, fd, count, call_real, call_half)                     \
  do {                                                                        \
    int hit = strike_fd(kWrite, #name, fd);                                   \
    if (hit) {                                                                \
      if (plan.how != kShort || hit != 1 || (count) < 2) FAIL(-1);            \
      size_t half = (count) / 2;                                              \
      (void)half;                                                             \
      return call_half;                                                       \
    }                                                                         \
    return call_real;                                                         \
  } while (0)

/* Example of kShort on the planned call with count 10: five bytes are written and the real result
   is returned. A count below 2, or any later call of a plan that stays, fails outright. */
ssize_t write(int fd, const void* data, size_t count) {
  WRITE_CALL(write, fd, count, load_write()(fd, data, count), load_write()(fd, data, half));
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  WRITE_CALL(pwrite, fd, count, load_pwrite()(fd, data, count, offset), load_pwrite()(fd, data, half, offset));
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset) {
  WRITE_CALL(pwrite64, fd, count, load_pwrite64()(fd, data, count, offset),
             load_pwrite64()(fd, data, half, offset));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  /* Only the first buffer is measured. A short write sends half of that buffer through plain
     write, and a call with no buffers fails outright when struck. */
  size_t first = count > 0 ? iov[0].iov_len : 0;
  WRITE_CALL(writev, fd, first, load_writev()(fd, iov, count), load_write()(fd, iov[0].iov_base, half));
}

int fsync(int fd) {
  /* When struck, the real fsync is not called, so nothing is flushed. */
  if (strike_fd(kFlush, "fsync", fd)) FAIL(-1);
  return load_fsync()(fd);
}

int fdatasync(int fd) {
  if (strike_fd(kFlush, "fdatasync", fd)) FAIL(-1);
  return load_fdatasync()(fd);
}

/* A rename counts when either name is under the folder. */
static int strike_rename(const char* call, int old_dir, const char* old_path, int new_dir, const char* new_path) {
  if (!active()) return 0;
  char from[PATH_MAX + 256], to[PATH_MAX + 256];
  if (!at_path(old_dir, old_path, from, sizeof from) || !at_path(new_dir, new_path, to, sizeof to)) return 0;
  return strike(kOther, call, under_prefix(to) ? to : from);
}

int rename(const char* old_path, const char* new_path) {
  if (strike_rename("rename", AT_FDCWD, old_path, AT_FDCWD, new_path)) FAIL(-1);
  return load_rename()(old_path, new_path);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) {
  if (strike_rename("renameat", old_dir, old_path, new_dir, new_path)) FAIL(-1);
  return load_renameat()(old_dir, old_path, new_dir, new_path);
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags) {
  if (strike_rename("renameat2", old_dir, old_path, new_dir, new_path)) FAIL(-1);
  return load_renameat2()(old_dir, old_path, new_dir, new_path, flags);
}

int unlink(const char* path) {
  /* The struck call fails before the file is removed. */
  if (strike_at(kOther, "unlink", AT_FDCWD, path)) FAIL(-1);
  return load_unlink()(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (strike_at(kOther, "unlinkat", dirfd, path)) FAIL(-1);
  return load_unlinkat()(dirfd, path, flags);
}

int remove(const char* path) {
  if (strike_at(kOther, "remove", AT_FDCWD, path)) FAIL(-1);
  return load_remove()(path);
}

int mkdir(const char* path, mode_t mode) {
  if (strike_at(kOther, "mkdir", AT_FDCWD, path)) FAIL(-1);
  return load_mkdir()(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (strike_at(kOther, "mkdirat", dirfd, path)) FAIL(-1);
  return load_mkdirat()(dirfd, path, mode);
}

/* The descriptor is released even when close reports an error, as Linux
 * does. */
int close(int fd) {
  /* The path must be looked up before the descriptor is closed, because the /proc link disappears
     once it is closed. */
  if (strike_fd(kOther, "close", fd)) {
    load_close()(fd);
    FAIL(-1);
  }
  return load_close()(fd);
}
