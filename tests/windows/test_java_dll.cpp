// talvor_java_api.dll through LoadLibrary and GetProcAddress, called the way
// a JVM calls native methods, with a JNIEnv of our own: its function table
// has NewStringUTF (entry 167), GetStringUTFChars (169) and
// ReleaseStringUTFChars (170); every other entry records that it was called.
// Strings are plain objects of this program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "dll_harness.h"

namespace dlltest {
namespace {

struct FakeString {
  std::string utf;
};

// The environment a native method receives: a pointer to the table pointer.
struct FakeEnv {
  void **functions;
};

struct JniLog {
  int outstanding = 0;  // buffers handed out and not given back
  int fail_at = 0;      // the n-th GetStringUTFChars returns null (0: none)
  int gets = 0;
  std::vector<int> unexpected;      // other entries that were called
  std::vector<FakeString *> made;   // strings made by NewStringUTF
  const char *last_text = nullptr;  // the text NewStringUTF was last given
  size_t frees_before = 0;          // the DLL's frees up to that call
};
JniLog jni;

void *__stdcall new_string_utf(FakeEnv *, const char *utf) {
  jni.last_text = utf;
  jni.frees_before = FreeWatch::mark();
  FakeString *s = new FakeString{utf};
  jni.made.push_back(s);
  return s;
}

const char *__stdcall get_string_utf_chars(FakeEnv *, FakeString *s, unsigned char *is_copy) {
  if (is_copy) *is_copy = 1;
  if (++jni.gets == jni.fail_at) return nullptr;
  ++jni.outstanding;
  return strdup(s->utf.c_str());
}

void __stdcall release_string_utf_chars(FakeEnv *, FakeString *, const char *chars) {
  --jni.outstanding;
  free(const_cast<char *>(chars));
}

// Any other entry. On x86_64 the caller removes the arguments, so one
// signature without parameters serves every entry and the test goes on. On
// i686 a JNI entry removes its own arguments, which differ from entry to
// entry: returning would leave the caller's stack wrong, so the program
// stops there, saying which entry was called.
template <int N>
void *__stdcall unexpected_entry() {
#if defined(__i386__)
  fprintf(stderr, "JNI entry %d called, which this JNIEnv does not offer\n", N);
  fflush(stderr);
  _exit(3);
#else
  jni.unexpected.push_back(N);
  return nullptr;
#endif
}

const int table_size = 235;  // beyond the last entry of any JNI version so far

template <int... N>
void fill_unexpected(void **table, std::integer_sequence<int, N...>) {
  ((table[N] = reinterpret_cast<void *>(&unexpected_entry<N>)), ...);
}

void *table[table_size];
FakeEnv env{table};

void set_up_table() {
  fill_unexpected(table, std::make_integer_sequence<int, table_size>());
  table[167] = reinterpret_cast<void *>(&new_string_utf);
  table[169] = reinterpret_cast<void *>(&get_string_utf_chars);
  table[170] = reinterpret_cast<void *>(&release_string_utf_chars);
}

using Jclass = void *;
using Jstring = FakeString *;
#define JAVA(name) "Java_talvor_1java_1apiJNI_Talvor" name
using Connect = int(__stdcall *)(FakeEnv *, Jclass, Jstring);
using Disconnect = void(__stdcall *)(FakeEnv *, Jclass);
using Error = int(__stdcall *)(FakeEnv *, Jclass);
using Search = int(__stdcall *)(FakeEnv *, Jclass, Jstring, Jstring, int, int, Jstring, Jstring, Jstring);
using Total = int(__stdcall *)(FakeEnv *, Jclass, int);
using GetValue = Jstring(__stdcall *)(FakeEnv *, Jclass, int, Jstring);
using RunProgram = Jstring(__stdcall *)(FakeEnv *, Jclass, int, Jstring, Jstring, int);

class JavaDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_up_table();
    dll_ = load_dll(TALVOR_JAVA_DLL);
    watching_frees_ = dll_ && FreeWatch::install(dll_);
    server_ = new ScriptServer();
    FakeString address{server_->address()};
    if (dll_ && stdcall_entry<Connect>(dll_, JAVA("Connect"))(&env, nullptr, &address) == 1) {
      push_search(*server_);
      handle_ = search(nullptr);
    }
  }
  static void TearDownTestSuite() {
    if (handle_ >= 0) stdcall_entry<Disconnect>(dll_, JAVA("Disconnect"))(&env, nullptr);
    delete server_;
    server_ = nullptr;
    for (FakeString *s : jni.made) delete s;
    jni.made.clear();
  }
  void SetUp() override {
    ASSERT_GE(handle_, 0) << "no session through the DLL";
    ASSERT_TRUE(watching_frees_) << "the DLL's import of free was not found";
    server_->clear();
    jni.fail_at = 0;
    jni.gets = 0;
  }
  void TearDown() override {
    EXPECT_EQ(0, jni.outstanding) << "every buffer is given back";
    EXPECT_TRUE(jni.unexpected.empty()) << "first other JNI entry called: " << jni.unexpected.front();
    jni.unexpected.clear();
  }

  // A search whose user is the given string (null: a null String).
  static int search(FakeString *user) {
    FakeString app{"Orders"}, form{"Main"}, text{"name=abc"}, password{"secret"};
    FakeString ann{"ann"};
    return stdcall_entry<Search>(dll_, JAVA("Search"))(&env, nullptr, &app, &form, 5, 6, &text, user ? user : &ann,
                                                       &password);
  }

  inline static bool watching_frees_ = false;
  inline static HMODULE dll_ = nullptr;
  inline static ScriptServer *server_ = nullptr;
  inline static int handle_ = -1;
};

TEST_F(JavaDll, TextsComeBackThroughNewStringUTFAndAreFreedAfterIt) {
  struct Row {
    const char *name;
    Reply answer;
    bool program;
    std::string text;
  } rows[] = {
      {"value", value_reply("hello"), false, "hello"},
      {"empty value: an empty string, not null", value_reply(""), false, ""},
      {"program answer", program_reply("done"), true, "done"},
      {"large program answer", program_reply(std::string(100000, 'a')), true, std::string(100000, 'a')},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server_->push(row.answer);
    FakeString field{"Price"}, program{"p"}, argument{"x"};
    Jstring s = row.program ? stdcall_entry<RunProgram>(dll_, JAVA("RunProgram"))(&env, nullptr, handle_, &program,
                                                                                  &argument, 1)
                            : stdcall_entry<GetValue>(dll_, JAVA("GetValue"))(&env, nullptr, handle_, &field);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(row.text, s->utf);
    EXPECT_TRUE(FreeWatch::freed_since(jni.last_text, jni.frees_before)) << "the library's text is freed";
    EXPECT_EQ(0, stdcall_entry<Error>(dll_, JAVA("Error"))(&env, nullptr));
  }
}

TEST_F(JavaDll, IntArgumentsAndResultsPassUnchanged) {
  server_->push(reply(8, {T("4242")}));
  EXPECT_EQ(4242, stdcall_entry<Total>(dll_, JAVA("Total"))(&env, nullptr, handle_));
  EXPECT_EQ(-1, stdcall_entry<Total>(dll_, JAVA("Total"))(&env, nullptr, -3));
  EXPECT_EQ(12, stdcall_entry<Error>(dll_, JAVA("Error"))(&env, nullptr));
}

TEST_F(JavaDll, ANullStringReachesTheLibraryAsANullText) {
  server_->push(value_reply("v"));
  Jstring s = stdcall_entry<GetValue>(dll_, JAVA("GetValue"))(&env, nullptr, handle_, nullptr);
  ASSERT_NE(nullptr, s);
  std::vector<talvortest::Request> sent = server_->requests();
  ASSERT_EQ(1u, sent.size());
  ASSERT_EQ(4u, sent[0].blocks.size());
  EXPECT_EQ(T(""), sent[0].blocks[3]) << "a null field travels as an empty text";
  EXPECT_EQ(0, jni.gets) << "no buffer is asked for a null String";
}

TEST_F(JavaDll, ABufferTheJvmCannotGiveStopsTheCallAndReturnsTheOthers) {
  // Search takes five Strings; each in turn is the one that fails.
  for (int fail = 1; fail <= 5; ++fail) {
    SCOPED_TRACE(fail);
    jni.gets = 0;
    jni.fail_at = fail;
    EXPECT_EQ(0, search(nullptr));
    EXPECT_EQ(fail, jni.gets) << "no String after the failed one is asked for";
    EXPECT_EQ(0, jni.outstanding) << "the buffers already had are given back";
  }
  EXPECT_TRUE(server_->requests().empty()) << "nothing reaches the server";
}

}  // namespace
}  // namespace dlltest
