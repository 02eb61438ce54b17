// A host that frees the flat DLL while its communications thread may still
// run must not pull the code from under that thread: once a connection was
// made, the DLL stays loaded and usable for the rest of the process. In a
// program of its own, so that no other test holds the DLL.
#include <string>

#include "dll_harness.h"

namespace dlltest {
namespace {

using Connect = int(__stdcall *)(char *);
using Disconnect = void(__stdcall *)();
using Error = int(__stdcall *)();

const char kDllName[] = "talvor_shared_api.dll";

TEST(DllLifetime, FreedDllStaysLoadedOnceItsThreadStarted) {
  ASSERT_EQ(nullptr, GetModuleHandleA(kDllName)) << "the DLL must not be loaded yet";
  // Without a connection it unloads as any DLL does.
  HMODULE dll = load_dll(TALVOR_FLAT_DLL);
  ASSERT_NE(nullptr, dll);
  FreeLibrary(dll);
  EXPECT_EQ(nullptr, GetModuleHandleA(kDllName));

  ScriptServer server;
  dll = load_dll(TALVOR_FLAT_DLL);
  ASSERT_NE(nullptr, dll);
  Connect connect = entry<Connect>(dll, "TalvorConnect");
  Disconnect disconnect = entry<Disconnect>(dll, "TalvorDisconnect");
  Error error = entry<Error>(dll, "TalvorError");
  Text address(server.address());
  ASSERT_EQ(1, connect(address.get()));
  FreeLibrary(dll);
  EXPECT_EQ(dll, GetModuleHandleA(kDllName));
  // Its code is still there: the session ends in order.
  disconnect();
  EXPECT_EQ(0, error());
  EXPECT_TRUE(server.wait_for_all_closed(10000));
}

}  // namespace
}  // namespace dlltest
