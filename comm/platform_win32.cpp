// The platform seam on Windows: anonymous pipes as raw handles, slim
// reader/writer locks with condition variables, _beginthreadex threads.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>
#include <stdlib.h>

#include "platform.h"

static_assert(sizeof(platform_lock) == sizeof(SRWLOCK) && alignof(platform_lock) == alignof(SRWLOCK),
              "platform_lock must be laid out as an SRWLOCK");
static_assert(sizeof(platform_cond) == sizeof(CONDITION_VARIABLE) &&
                  alignof(platform_cond) == alignof(CONDITION_VARIABLE),
              "platform_cond must be laid out as a CONDITION_VARIABLE");
static_assert(sizeof(pipe_stream) == sizeof(HANDLE), "pipe_stream must hold a HANDLE");

namespace {

enum {
  pipe_buffer_size = 64 * 1024,
  // Payloads go into a pipe in pieces of this size at most.
  write_piece_size = 1024,
  // A read that succeeds without delivering anything is tried again after
  // this pause.
  empty_read_pause_ms = 1000
};

SRWLOCK *srw(platform_lock *lock) { return reinterpret_cast<SRWLOCK *>(lock); }
CONDITION_VARIABLE *cv(platform_cond *cond) { return reinterpret_cast<CONDITION_VARIABLE *>(cond); }
HANDLE handle(pipe_stream stream) { return static_cast<HANDLE>(stream); }

}  // namespace

void lock_acquire(platform_lock *lock) { AcquireSRWLockExclusive(srw(lock)); }
void lock_release(platform_lock *lock) { ReleaseSRWLockExclusive(srw(lock)); }

void cond_broadcast(platform_cond *cond) { WakeAllConditionVariable(cv(cond)); }

void cond_wait_until(platform_cond *cond, platform_lock *lock, long long deadline_ms) {
  long long left = deadline_ms - monotonic_ms();
  if (left < 0) left = 0;
  // An early or spurious return is fine: the caller rechecks.
  SleepConditionVariableSRW(cv(cond), srw(lock), static_cast<DWORD>(left < 0x7fffffff ? left : 0x7fffffff), 0);
}

long long monotonic_ms() { return static_cast<long long>(GetTickCount64()); }

int pipe_open(pipe_stream *read_end, pipe_stream *write_end) {
  // Not inheritable: a child the host program starts must not hold the
  // channel open.
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = FALSE;
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &attributes, pipe_buffer_size)) return 0;
  *read_end = r;
  *write_end = w;
  return 1;
}

void report_system_error(const char *message) {
  // The Windows channel has always reported a failed pipe without the
  // system's description.
  fprintf(stderr, "%s\n", message);
}

int stream_write(pipe_stream stream, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    DWORD piece = static_cast<DWORD>(n < size_t{write_piece_size} ? n : size_t{write_piece_size});
    DWORD written = 0;
    if (!WriteFile(handle(stream), p, piece, &written, nullptr) || written == 0) return 0;
    p += written;
    n -= written;
  }
  return 1;
}

// Nothing is buffered on this side of a pipe. (FlushFileBuffers would wait
// for the reader to take every byte.)
int stream_flush(pipe_stream) { return 1; }

// Windows has no way to move socket bytes into an anonymous pipe without a
// copy: the relay reads and writes them itself.
long stream_splice_from(pipe_stream, long, size_t) { return -2; }

int stream_read(pipe_stream stream, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(n < 0x7fffffff ? n : 0x7fffffff);
    // Fails once every write end is closed (ERROR_BROKEN_PIPE): the reader
    // learns at once that nothing more will come.
    if (!ReadFile(handle(stream), p, want, &got, nullptr)) return 0;
    if (got == 0) {
      Sleep(empty_read_pause_ms);
      continue;
    }
    p += got;
    n -= got;
  }
  return 1;
}

void stream_close(pipe_stream stream) { CloseHandle(handle(stream)); }

// Windows pipes buffer nothing here, and a Windows process is never forked.
void stream_close_unflushed(pipe_stream stream) { stream_close(stream); }

namespace {
struct thread_start {
  void (*fn)(void *);
  void *arg;
};

unsigned __stdcall run_thread(void *p) {
  thread_start start = *static_cast<thread_start *>(p);
  free(p);
  start.fn(start.arg);
  return 1;
}

// Pins the module this code is part of (a DLL, or the program) for the
// rest of the process. A communications thread runs the module's code until
// it ends, which may be after its host has let go of the DLL: unloading it
// then would pull the code from under the running thread.
void pin_own_module() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pin_own_module), &self);
}
}  // namespace

int thread_start_detached(void (*fn)(void *), void *arg) {
  pin_own_module();
  thread_start *start = static_cast<thread_start *>(malloc(sizeof *start));
  if (!start) return 0;
  *start = thread_start{fn, arg};
  unsigned id = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, run_thread, start, 0, &id);
  if (thread == 0) {
    free(start);
    return 0;
  }
  // Never joined: the handle is not needed.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 1;
}

void sleep_ms(long ms) { Sleep(static_cast<DWORD>(ms)); }
