// talvor_shared_api.dll through LoadLibrary and GetProcAddress: the plain
// stdcall exports, and the two buffer variants with small, exact and large
// buffers. Each buffer ends at an inaccessible page, so a copy or a length
// measured past the buffer's size bytes faults.
#include <string.h>

#include <string>

#include <talvor/version.h>

#include "dll_harness.h"

namespace dlltest {
namespace {

using Connect = int(__stdcall *)(char *);
using Disconnect = void(__stdcall *)();
using Error = int(__stdcall *)();
using Search = int(__stdcall *)(char *, char *, int, int, char *, char *, char *);
using Total = int(__stdcall *)(int);
using GetValue = char *(__stdcall *)(int, char *);
using AltGetValue = int(__stdcall *)(int, char *, int, char *);
using AltRunProgram = int(__stdcall *)(int, char *, char *, int, int, char *);
using Version = const char *(__stdcall *)();

// One session serves the whole suite: SetUpTestSuite keeps the search's handle in handle_, and
// every test uses it unless it passes another on purpose.
class FlatDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dll_ = load_dll(TALVOR_FLAT_DLL);
    // The server is created even when the DLL fails to load, so TearDownTestSuite always has one
    // to delete.
    server_ = new ScriptServer();
    Text address(server_->address());
    if (dll_ && entry<Connect>(dll_, "TalvorConnect")(address.get()) == 1) {
      push_search(*server_);
      Text app("Orders"), form("Main"), search("name=abc"), user("ann"), password("secret");
      handle_ =
          entry<Search>(dll_, "TalvorSearch")(app.get(), form.get(), 5, 6, search.get(), user.get(), password.get());
    }
  }
  static void TearDownTestSuite() {
    if (handle_ >= 0) entry<Disconnect>(dll_, "TalvorDisconnect")();
    delete server_;
    server_ = nullptr;
  }
  // A failed ASSERT here skips the test. Clearing the server makes requests() count only what this
  // test sent.
  void SetUp() override {
    ASSERT_GE(handle_, 0) << "no session through the DLL";
    server_->clear();
  }

  // Returns the code the DLL kept from an earlier operation. talvor_version and refused buffer
  // calls leave that code as it was.
  int error() { return entry<Error>(dll_, "TalvorError")(); }
  size_t requests() { return server_->requests().size(); }

  // Takes the handle as a parameter so a test can name a slot with no result set.
  int alt_get_value(int handle, int size, char *buffer) {
    Text field("Price");
    return entry<AltGetValue>(dll_, "TalvorAltGetValue")(handle, field.get(), size, buffer);
  }
  int alt_run_program(int size, char *buffer) {
    Text program("p"), argument("x");
    return entry<AltRunProgram>(dll_, "TalvorAltRunProgram")(handle_, program.get(), argument.get(), 1, size, buffer);
  }

  inline static HMODULE dll_ = nullptr;
  inline static ScriptServer *server_ = nullptr;
  inline static int handle_ = -1;
};

// A reply of type 8 carrying the text 250 must come back from TalvorTotal as the int 250.
TEST_F(FlatDll, PlainExportsReachTheServer) {
  server_->push(reply(8, {T("250")}));
  EXPECT_EQ(250, entry<Total>(dll_, "TalvorTotal")(handle_));
  server_->push(value_reply("hello"));
  Text field("Price");
  char *value = entry<GetValue>(dll_, "TalvorGetValue")(handle_, field.get());
  ASSERT_NE(nullptr, value);
  EXPECT_STREQ("hello", value);
  // The DLL and this program both allocate through the system's msvcrt.dll
  // (mingw-w64 links the rest of the runtime in), so free releases it here.
  free(value);
  EXPECT_EQ(0, error());
}

// talvor_version must match the header this test was built with. It must also leave the last error
// code unchanged and send nothing to the server.
TEST_F(FlatDll, VersionIsTheHeadersAndLeavesTheLastErrorCode) {
  entry<Total>(dll_, "TalvorTotal")(5000);  // leaves code 12 (handle outside 0..1023)
  ASSERT_EQ(12, error());
  const char *version = entry<Version>(dll_, "talvor_version")();
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ(TALVOR_VERSION, version);
  EXPECT_EQ(12, error());
  EXPECT_EQ(0u, requests());
}

// Sizes 0 and 1, negative sizes and a null buffer are all refused with -1 before anything is
// written or sent. Error 12 from the earlier call stays, so a refusal sets no code of its own.
TEST_F(FlatDll, BufferVariantsRefuseABufferWithoutRoomAndSendNothing) {
  char buffer[16];
  const int sizes[] = {0, 1, -1, -100};
  entry<Total>(dll_, "TalvorTotal")(5000);  // leaves code 12 (handle outside 0..1023)
  ASSERT_EQ(12, error());
  for (int size : sizes) {
    SCOPED_TRACE(size);
    // Filling the buffer with x makes any write by the DLL show in byte 0.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(-1, alt_get_value(handle_, size, buffer));
    EXPECT_EQ(-1, alt_run_program(size, buffer));
    EXPECT_EQ('x', buffer[0]) << "the buffer is left alone";
  }
  EXPECT_EQ(-1, alt_get_value(handle_, 16, nullptr));
  EXPECT_EQ(-1, alt_run_program(16, nullptr));
  EXPECT_EQ(0u, requests());
  EXPECT_EQ(12, error()) << "the previous operation's code stays";
}

// The result is the number of bytes the value fills, the smaller of its length and the size. For
// example, abc into 2 bytes gives 2 and the buffer holds ab with no NUL. abc into 10 bytes gives
// 3, and bytes 3 to 9 are NUL, as strncpy leaves them.
TEST_F(FlatDll, AltGetValueCopiesAsStrncpyAndReportsWhatTheBufferHolds) {
  struct Row {
    const char *name;
    std::string value;
    int size;
    int result;
  } rows[] = {
      {"3 characters into 10 bytes", "abc", 10, 3},
      {"one short of the size: terminated", std::string(9, 'v'), 10, 9},
      {"exactly the size: full, unterminated", std::string(10, 'v'), 10, 10},
      {"far longer than the buffer", std::string(300, 'v'), 10, 10},
      {"smallest buffer", "abc", 2, 2},
      {"large value into a large buffer", std::string(70000, 'w'), 100000, 70000},
      {"empty value", "", 8, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server_->push(value_reply(row.value));
    // The buffer ends where an inaccessible page begins, so any access at byte size or beyond
    // faults instead of passing unnoticed.
    GuardedBuffer buffer(row.size);
    ASSERT_NE(nullptr, buffer.data());
    ASSERT_EQ(row.result, alt_get_value(handle_, row.size, buffer.data()));
    size_t copied = row.value.size() < static_cast<size_t>(row.size) ? row.value.size() : row.size;
    EXPECT_EQ(0, memcmp(row.value.data(), buffer.data(), copied));
    // Every byte after the copied text, up to the buffer's end, must be NUL.
    for (int i = static_cast<int>(copied); i < row.size; ++i) ASSERT_EQ('\0', buffer.data()[i]) << "byte " << i;
    EXPECT_EQ(0, error());
  }
}

TEST_F(FlatDll, AltGetValueOfAFailedReadIsAnEmptyText) {
  GuardedBuffer buffer(10);
  // Slot 700 holds no result set: the core sends nothing and gives an empty
  // text, so the buffer becomes all NUL.
  EXPECT_EQ(0, alt_get_value(700, 10, buffer.data()));
  EXPECT_EQ(11, error());
  for (int i = 0; i < 10; ++i) EXPECT_EQ('\0', buffer.data()[i]) << "byte " << i;
  EXPECT_EQ(0u, requests());
}

// Here the result is the answer's whole length, not what fits. For example, 25 characters into 10
// bytes return 25, while only 0123456789 is copied, with no terminating NUL.
TEST_F(FlatDll, AltRunProgramReportsTheWholeLength) {
  struct Row {
    const char *name;
    std::string answer;
    int size;
  } rows[] = {
      {"25 characters into 10 bytes: unterminated", "0123456789abcdefghijklmno", 10},
      {"short answer: NUL to the end", "ok", 10},
      {"exactly the size", std::string(16, 'r'), 16},
      {"large answer into a small buffer", std::string(100000, 'r'), 64},
      {"large answer into a large buffer", std::string(100000, 's'), 131072},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server_->push(program_reply(row.answer));
    GuardedBuffer buffer(row.size);
    ASSERT_NE(nullptr, buffer.data());
    // The call's result must equal the answer's full length, even when the buffer is smaller.
    ASSERT_EQ(static_cast<int>(row.answer.size()), alt_run_program(row.size, buffer.data()));
    size_t copied = row.answer.size() < static_cast<size_t>(row.size) ? row.answer.size() : row.size;
    EXPECT_EQ(0, memcmp(row.answer.data(), buffer.data(), copied));
    for (int i = static_cast<int>(copied); i < row.size; ++i) ASSERT_EQ('\0', buffer.data()[i]) << "byte " << i;
    EXPECT_EQ(0, error());
  }
}

// A reply of type 9 is a refusal: error code 7, result 0 and a buffer of NULs, the same as for an
// empty answer.
TEST_F(FlatDll, AltRunProgramRefusedByTheServerIsAnEmptyText) {
  server_->push(reply(9));
  GuardedBuffer buffer(10);
  EXPECT_EQ(0, alt_run_program(10, buffer.data()));
  EXPECT_EQ(7, error());
  for (int i = 0; i < 10; ++i) EXPECT_EQ('\0', buffer.data()[i]) << "byte " << i;
}

}  // namespace
}  // namespace dlltest
