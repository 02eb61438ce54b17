// talvor_csharp_api.dll through LoadLibrary and GetProcAddress, called the
// way platform invoke calls it: texts as byte pointers, and returned texts
// through a registered string callback whose result the export returns.
#include <string.h>

#include <string>
#include <vector>

#include "dll_harness.h"

namespace dlltest {
namespace {

using StringCallback = void *(__stdcall *)(const char *);
using RegisterString = void(__stdcall *)(StringCallback);
using ExceptionCallback = void(__stdcall *)(const char *);
using RegisterExceptions = void(__stdcall *)(ExceptionCallback, ExceptionCallback, ExceptionCallback, ExceptionCallback,
                                             ExceptionCallback, ExceptionCallback, ExceptionCallback, ExceptionCallback,
                                             ExceptionCallback, ExceptionCallback, ExceptionCallback);
using ArgumentCallback = void(__stdcall *)(const char *, const char *);
using RegisterArguments = void(__stdcall *)(ArgumentCallback, ArgumentCallback, ArgumentCallback);
using Connect = int(__stdcall *)(char *);
using Disconnect = void(__stdcall *)();
using Error = int(__stdcall *)();
using Search = int(__stdcall *)(char *, char *, int, int, char *, char *, char *);
using GetValue = void *(__stdcall *)(int, char *);
using RunProgram = void *(__stdcall *)(int, char *, char *, int);

// What each callback saw; it returns a token of its own, which the export
// must hand back unchanged.
struct Seen {
  // Each non-null text a callback received, in call order; a null text is counted in nulls
  // instead.
  std::vector<std::string> texts;
  int nulls = 0;
  const char *last = nullptr;  // the last text pointer passed
  size_t frees_before = 0;     // frees up to that call
};
// SetUp resets first_seen and second_seen before every test, but never exceptions_seen, so it
// collects over the whole suite and TearDown's check covers earlier tests too.
Seen first_seen, second_seen, exceptions_seen;
// Only the addresses matter: each callback returns its own, so comparing an export's result with
// them shows which callback produced it and that the export passed it through unchanged.
char first_token, second_token;

// Records the pointer and the free count at entry, so freed_since can later tell whether this same
// pointer was released after the call returned.
void *__stdcall first_callback(const char *text) {
  first_seen.last = text;
  first_seen.frees_before = FreeWatch::mark();
  if (text)
    first_seen.texts.push_back(text);
  else
    ++first_seen.nulls;
  return &first_token;
}
void *__stdcall second_callback(const char *text) {
  second_seen.last = text;
  second_seen.frees_before = FreeWatch::mark();
  if (text)
    second_seen.texts.push_back(text);
  else
    ++second_seen.nulls;
  return &second_token;
}
// Registered for all eleven exception kinds, so any exception the DLL raises lands in
// exceptions_seen.
void __stdcall exception_callback(const char *message) { exceptions_seen.texts.push_back(message); }
// Registered for the three argument exception kinds; only the first text is kept.
void __stdcall argument_callback(const char *message, const char *) { exceptions_seen.texts.push_back(message); }

class CSharpDll : public ::testing::Test {
 protected:
  // Runs once for the suite. The free watch is installed before any export runs, then the
  // callbacks are registered, then one session is opened and one search made. Any failure leaves
  // handle_ at -1, so every test stops in SetUp with a message instead of calling exports without
  // a session.
  static void SetUpTestSuite() {
    dll_ = load_dll(TALVOR_CSHARP_DLL);
    if (!dll_) return;
    watching_frees_ = FreeWatch::install(dll_);
    ExceptionCallback e = exception_callback;
    stdcall_entry<RegisterExceptions>(dll_, "SWIGRegisterExceptionCallbacks_talvor_csharp_api")(e, e, e, e, e, e, e, e,
                                                                                                e, e, e);
    ArgumentCallback a = argument_callback;
    stdcall_entry<RegisterArguments>(dll_, "SWIGRegisterExceptionArgumentCallbacks_talvor_csharp_api")(a, a, a);
    // Every test expects first_callback; ALaterRegistrationTakesOver swaps it out and registers it
    // again.
    stdcall_entry<RegisterString>(dll_, "SWIGRegisterStringCallback_talvor_csharp_api")(first_callback);
    server_ = new ScriptServer();
    Text address(server_->address());
    // A result of 1 is taken as a connection. The search reply is queued before the search so the
    // server can answer it.
    if (stdcall_entry<Connect>(dll_, "CSharp_TalvorConnect")(address.get()) == 1) {
      push_search(*server_);
      Text app("Orders"), form("Main"), search("name=abc"), user("ann"), password("secret");
      handle_ = stdcall_entry<Search>(dll_, "CSharp_TalvorSearch")(app.get(), form.get(), 5, 6, search.get(),
                                                                   user.get(), password.get());
    }
  }
  static void TearDownTestSuite() {
    if (handle_ >= 0) stdcall_entry<Disconnect>(dll_, "CSharp_TalvorDisconnect")();
    delete server_;
    server_ = nullptr;
  }
  // A failing ASSERT here skips the test body. Clearing the server and the callback records lets
  // each test see only its own requests and texts.
  void SetUp() override {
    ASSERT_GE(handle_, 0) << "no session through the DLL";
    ASSERT_TRUE(watching_frees_) << "the DLL's import of free was not found";
    server_->clear();
    first_seen = Seen();
    second_seen = Seen();
  }
  void TearDown() override { EXPECT_TRUE(exceptions_seen.texts.empty()) << "no export raises an exception"; }

  // Returns whatever the registered string callback returned, not a text.
  void *get_value() {
    Text field("Price");
    return stdcall_entry<GetValue>(dll_, "CSharp_TalvorGetValue")(handle_, field.get());
  }
  void *run_program() {
    Text program("p"), argument("x");
    return stdcall_entry<RunProgram>(dll_, "CSharp_TalvorRunProgram")(handle_, program.get(), argument.get(), 1);
  }

  // The text the callback was given was freed after the callback returned.
  static bool freed_after_callback(const Seen &seen) { return FreeWatch::freed_since(seen.last, seen.frees_before); }

  inline static bool watching_frees_ = false;
  inline static HMODULE dll_ = nullptr;
  inline static ScriptServer *server_ = nullptr;
  inline static int handle_ = -1;
};

// Covers a normal text, an empty text and a 100000-byte text. Each must reach the callback and be
// freed after it returns, and the callback's token must come back as the export's result.
TEST_F(CSharpDll, TextResultsGoThroughTheCallbackWhoseResultIsReturnedAndAreFreed) {
  server_->push(value_reply("hello"));
  EXPECT_EQ(&first_token, get_value());
  EXPECT_TRUE(freed_after_callback(first_seen));
  server_->push(value_reply(""));
  EXPECT_EQ(&first_token, get_value());
  EXPECT_TRUE(freed_after_callback(first_seen));
  server_->push(program_reply(std::string(100000, 'p')));
  EXPECT_EQ(&first_token, run_program());
  EXPECT_TRUE(freed_after_callback(first_seen));
  // The empty value arrives as an empty text, not as null, and the texts keep the order of the
  // calls.
  EXPECT_EQ((std::vector<std::string>{"hello", "", std::string(100000, 'p')}), first_seen.texts);
  EXPECT_EQ(0, first_seen.nulls);
  EXPECT_EQ(0, stdcall_entry<Error>(dll_, "CSharp_TalvorError")());
}

TEST_F(CSharpDll, ALaterRegistrationTakesOver) {
  stdcall_entry<RegisterString>(dll_, "SWIGRegisterStringCallback_talvor_csharp_api")(second_callback);
  server_->push(program_reply("done"));
  void *result = run_program();
  server_->push(value_reply("v"));
  void *value = get_value();
  // Restored before any check, so later tests run with first_callback whatever these expectations
  // find.
  stdcall_entry<RegisterString>(dll_, "SWIGRegisterStringCallback_talvor_csharp_api")(first_callback);
  EXPECT_EQ(&second_token, result);
  EXPECT_EQ(&second_token, value);
  // second_seen.last is overwritten by each call, so only the value text from the last call is
  // checked for the free.
  EXPECT_TRUE(freed_after_callback(second_seen));
  EXPECT_EQ((std::vector<std::string>{"done", "v"}), second_seen.texts);
  EXPECT_TRUE(first_seen.texts.empty());
}

// Handle 700 holds no result set. The read fails with code 11 and reaches no server, yet the
// callback is still called with an empty text and its token is returned.
TEST_F(CSharpDll, AFailedReadStillCallsTheCallbackWithAnEmptyText) {
  Text field("Price");
  EXPECT_EQ(&first_token, stdcall_entry<GetValue>(dll_, "CSharp_TalvorGetValue")(700, field.get()));
  EXPECT_TRUE(freed_after_callback(first_seen));
  EXPECT_EQ(11, stdcall_entry<Error>(dll_, "CSharp_TalvorError")());
  EXPECT_EQ((std::vector<std::string>{""}), first_seen.texts);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace dlltest
