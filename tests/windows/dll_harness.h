// Loading a DLL of the build the way a Windows caller does (LoadLibrary,
// GetProcAddress), and the scripted answers of a session that the DLL
// tests share.
#ifndef TALVOR_TESTS_WINDOWS_DLL_HARNESS_H
#define TALVOR_TESTS_WINDOWS_DLL_HARNESS_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/script_server.h"

namespace dlltest {

using talvortest::Reply;
using talvortest::reply;
using talvortest::ScriptServer;
using talvortest::T;

// A path of the build (given as a POSIX path under Wine, whose drive Z: is
// the host's root) as Windows names it.
inline std::string windows_path(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

// A DLL loaded for the life of the test program: its communications thread
// may outlive a connection, so it is never freed.
inline HMODULE load_dll(const char *path) {
  HMODULE dll = LoadLibraryA(windows_path(path).c_str());
  if (!dll) ADD_FAILURE() << "LoadLibrary(" << path << ") failed: " << GetLastError();
  return dll;
}

// The export name of dll as a function pointer of type F; a test failure
// (and null) when the DLL does not export it.
template <typename F>
F entry(HMODULE dll, const char *name) {
  FARPROC p = dll ? GetProcAddress(dll, name) : nullptr;
  if (!p) ADD_FAILURE() << "no export " << name;
  return reinterpret_cast<F>(reinterpret_cast<void *>(p));
}

// The bytes of arguments a stdcall function of type F takes on i686: each
// argument takes a multiple of 4 bytes of the stack.
template <typename F>
struct StdcallArgBytes;
template <typename R, typename... A>
struct StdcallArgBytes<R(__stdcall *)(A...)> {
  static constexpr size_t value = (size_t{0} + ... + ((sizeof(A) + 3) / 4 * 4));
};

// The export name of dll as a caller that knows the calling convention
// looks it up: on i686 a JVM or platform invoke asks for the stdcall name
// "_name@N" (N: the bytes of F's arguments), so a DLL whose export takes
// other arguments than F is not found; x86_64 has one convention and the
// plain name.
template <typename F>
F stdcall_entry(HMODULE dll, const char *name) {
#if defined(__i386__)
  std::string decorated = "_" + std::string(name) + "@" + std::to_string(StdcallArgBytes<F>::value);
  return entry<F>(dll, decorated.c_str());
#else
  return entry<F>(dll, name);
#endif
}

// Every pointer a DLL passes to msvcrt's free, seen by replacing the
// DLL's import of free (its import address table entry) with one that
// records the pointer and then frees it. The DLL's communications thread
// frees too, hence the lock.
class FreeWatch {
 public:
  static bool install(HMODULE dll) {
    auto *base = reinterpret_cast<unsigned char *>(dll);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
      if (lstrcmpiA(reinterpret_cast<char *>(base + imp->Name), "msvcrt.dll") != 0) continue;
      auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
      auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<char *>(by_name->Name), "free") != 0) continue;
        DWORD old;
        if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) return false;
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(&watched_free);
        VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
        return true;
      }
    }
    return false;
  }
  // The number of frees so far, to ask later what was freed after it.
  static size_t mark() {
    std::lock_guard<std::mutex> lock(mutex());
    return freed().size();
  }
  // True when p was freed after the mark (a pointer freed before it may
  // have been handed out again since).
  static bool freed_since(const void *p, size_t mark) {
    std::lock_guard<std::mutex> lock(mutex());
    return std::find(freed().begin() + static_cast<std::ptrdiff_t>(mark), freed().end(), p) != freed().end();
  }

 private:
  static void __cdecl watched_free(void *p) {
    if (p) {
      std::lock_guard<std::mutex> lock(mutex());
      freed().push_back(p);
    }
    free(p);
  }
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<const void *> &freed() {
    static std::vector<const void *> v;
    return v;
  }
};

// The six answers of a search that succeeds with user level 2 (programs may
// run): application 7, form 3, set 11, 250 records.
inline void push_search(ScriptServer &server) {
  server.push(reply(43, {T("7")}));
  server.push(reply(8, {T("welcome"), T("2")}));
  server.push(reply(43, {T("3")}));
  server.push(reply(43, {T("11")}));
  server.push(reply(8));
  server.push(reply(8, {T("250"), T("1")}));
}

// The answer to a field value request: application, set, then the value.
inline Reply value_reply(const std::string &value) { return reply(57, {T("7"), T("11"), T(value)}); }

// The answer of a program (run with flag 1, so no follow-up command).
inline Reply program_reply(const std::string &answer) { return reply(8, {T(answer)}); }

// A writable text for char* parameters.
struct Text {
  explicit Text(const std::string &s) : bytes(s.begin(), s.end()) { bytes.push_back('\0'); }
  char *get() { return bytes.data(); }
  std::vector<char> bytes;
};

// size bytes that end where an inaccessible page begins: reading or writing
// one byte past them faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(int size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    size_t pages = (static_cast<size_t>(size) + page_ - 1) / page_ + 1;
    base_ = static_cast<char *>(VirtualAlloc(nullptr, pages * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base_) return;
    DWORD old;
    VirtualProtect(base_ + (pages - 1) * page_, page_, PAGE_NOACCESS, &old);
    data_ = base_ + (pages - 1) * page_ - size;
    memset(data_, 'x', static_cast<size_t>(size));
  }
  ~GuardedBuffer() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  char *data() { return data_; }

 private:
  size_t page_ = 0;
  char *base_ = nullptr;
  char *data_ = nullptr;
};

}  // namespace dlltest

#endif
