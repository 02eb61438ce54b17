// The client against a server that breaks its replies: for every operation,
// the connection closed at every byte offset of its replies, garbage
// headers, negative and oversized block lengths, and progress replies that
// go on and on before the connection ends. Every call must return with a
// code (a generous watchdog, not a timing), the communications thread must
// end, later calls must be refused, the next connect must work, and no
// descriptor may be left open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inner.h"
#include "channel.h"
#include "comm_thread.h"
#include "core/operation_table.h"
#include "core/ops_fixture.h"
#include "request.h"
#ifndef _WIN32
#include "support/heap_use.h"
#endif
#include "support/test_os.h"
#include "support/watchdog.h"
#include "wire.h"

namespace opstest {
namespace {

#ifndef _WIN32
// Descriptors are counted through /proc; Windows under Wine reports no count
// of a process's open handles, so there the checks below are left out.
using talvortest::open_descriptors;
#endif
using talvortest::returns_within;

// An operation with the whole answers a sound server gives it, in order.
struct Operation {
  const char *name;
  std::vector<Reply> answers;
  std::function<void(int handle, int other)> call;
};

void PrintTo(const Operation &op, std::ostream *out) { *out << op.name; }

Reply answer(int code, std::initializer_list<std::string> items = {}) { return reply(code, texts(items)); }

std::vector<Operation> operations() {
  return {
      {"Search",
       {answer(43, {"5"}), answer(8, {"u", "2"}), answer(43, {"7"}), answer(43, {"9"}), answer(8),
        answer(8, {"3", "0"})},
       [](int, int) {
         int h = TalvorSearch(Arg("app"), Arg("form"), 0, 0, Arg("a=1%b=2"), Arg("u"), Arg("p"));
         if (h >= 0) ADD_FAILURE() << "a broken search made a result set";
       }},
      {"Close", {answer(8)}, [](int h, int) { TalvorClose(h); }},
      {"Total", {answer(8, {"4"})}, [](int h, int) { TalvorTotal(h); }},
      {"SetCurrentPosition", {answer(8, {"0"})}, [](int h, int) { TalvorSetCurrentPosition(h, 2); }},
      {"GetCurrentPosition", {answer(8, {"1"})}, [](int h, int) { TalvorGetCurrentPosition(h); }},
      {"GetValue", {answer(57, {"3", "5", "value"})}, [](int h, int) { free(TalvorGetValue(h, Arg("f"))); }},
      {"SetValue", {answer(8), answer(8)}, [](int h, int) { TalvorSetValue(h, Arg("f"), Arg("v")); }},
      {"CreateNewRecord", {answer(8), answer(8)}, [](int h, int) { TalvorCreateNewRecord(h); }},
      {"RemoveRecord", {answer(8)}, [](int h, int) { TalvorRemoveRecord(h); }},
      {"DeleteRecord", {answer(8, {"3", "0"})}, [](int h, int) { TalvorDeleteRecord(h); }},
      {"Sort", {answer(8, {"4"})}, [](int h, int) { TalvorSort(h, Arg("a:1;b:-1")); }},
      {"SubSet", {answer(8, {"11", "12"})}, [](int h, int) { TalvorSubSet(h, Arg("lines")); }},
      {"Parent", {answer(8, {"11", "12"})}, [](int h, int) { TalvorParent(h); }},
      {"Reparent", {answer(8), answer(8)}, [](int h, int other) { TalvorReparent(h, Arg("lines"), other); }},
      {"RunProgram",
       {answer(8, {"result"}), answer(8)},
       [](int h, int) { free(TalvorRunProgram(h, Arg("p"), Arg("x"), 0)); }},
  };
}

// Bytes of an answer on the wire: the header and each block with its
// length field (an empty payload travels as one byte).
size_t wire_size(const Reply &r) {
  size_t n = command_header_size;
  for (const std::string &b : r.blocks) n += block_length_field_size + (b.empty() ? 1 : b.size());
  return n;
}

class FaultTest : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptServer>();
#ifndef _WIN32
    descriptors_ = open_descriptors();
#endif
    global_user_level = 2;
  }
  void TearDown() override {
    if (active_com > 0) TalvorDisconnect();
    wait_for_threads_to_end(10000);
    stop_communications();
    global_active_connection = 0;
    free_all_slots();
    if (server_) {
      EXPECT_TRUE(server_->wait_for_all_closed(10000));
#ifndef _WIN32
      EXPECT_EQ(descriptors_, open_descriptors()) << "a descriptor was left open";
#endif
    }
    server_.reset();
  }

  // Connects, lets the operation meet `answers`, and checks that the call
  // returned with a code and everything after it. false when it hung.
  // An operation that reads no block of an answer has what it needs once the
  // header is there; a fault in a block after it (must_fail false) may
  // leave the call without a code, but never the connection usable.
  bool run(const Operation &op, const std::vector<Reply> &answers, const std::string &what, bool must_fail = true) {
    SCOPED_TRACE(what);
    std::string address = server_->address();
    const int notify_before = server_->notify_connections();
    if (TalvorConnect(&address[0]) != 1) {
      ADD_FAILURE() << "the connect after a fault failed with code " << TalvorError();
      return false;
    }
    // The client's notify connection may still wait in the listener's
    // backlog; once the fault ends the session it would be accepted after
    // the descriptor count and show as a leak that is not the library's.
    EXPECT_TRUE(server_->wait_for_connections(0, notify_before + 1));
    int h = make_entry(1, 2, 3);
    int other = make_entry(1, 4, 3);
    for (const Reply &r : answers) server_->push(r);
    int code = 0;
    bool in_time = returns_within(
        60,
        [&] {
          op.call(h, other);
          code = TalvorError();
        },
        [&] { server_.reset(); });
    if (!in_time) {
      ADD_FAILURE() << "the call did not return";
      return false;
    }
    if (must_fail) {
      EXPECT_NE(talvor_ok, code);
    }
    EXPECT_TRUE(wait_for_threads_to_end(10000)) << "the communications thread did not end";
    // A later call is refused without touching the dead channel.
    EXPECT_EQ(-1, TalvorTotal(h));
    EXPECT_EQ(talvor_err_not_connected, TalvorError());
    free_all_slots();
    global_user_level = 2;
    return !HasFailure();
  }

  // After the faults: a sound answer is read as it should be.
  void expect_sound_connection() {
    std::string address = server_->address();
    const int notify_before = server_->notify_connections();
    ASSERT_EQ(1, TalvorConnect(&address[0]));
    EXPECT_TRUE(server_->wait_for_connections(0, notify_before + 1));
    int h = make_entry(1, 2, 3);
    server_->push(answer(8, {"4"}));
    EXPECT_EQ(4, TalvorTotal(h));
    EXPECT_EQ(talvor_ok, TalvorError());
    TalvorDisconnect();
    EXPECT_EQ(talvor_ok, TalvorError());
  }

  std::unique_ptr<ScriptServer> server_;
  int descriptors_ = 0;
};

TEST_P(FaultTest, ConnectionClosedAtEveryByteOfTheReplies) {
  const Operation &op = GetParam();
  size_t before = 0;  // bytes of the answers that go out whole
  for (size_t i = 0; i < op.answers.size(); ++i) {
    size_t size = wire_size(op.answers[i]);
    for (size_t cut = 0; cut < size; ++cut) {
      std::vector<Reply> answers(op.answers.begin(), op.answers.begin() + static_cast<long>(i) + 1);
      answers.back().fault = Reply::cut;
      answers.back().cut_at = cut;
      if (!run(op, answers, "closed after byte " + std::to_string(before + cut))) return;
    }
    before += size;
  }
  expect_sound_connection();
}

TEST_P(FaultTest, BrokenFramesAndProgressThatGoesOnUntilTheEnd) {
  const Operation &op = GetParam();
  struct Fault {
    const char *what;
    Reply::Fault fault;
    int progress, open_progress;
  } faults[] = {
      {"garbage header", Reply::garbage_header, 0, 0},
      {"negative length", Reply::negative_length, 0, 0},
      {"length over the limit", Reply::huge_length, 0, 0},
      {"2000 progress replies, then the end", Reply::close_before, 2000, 0},
      {"500 open-list progress replies, then the end", Reply::close_before, 0, 500},
  };
  for (size_t i = 0; i < op.answers.size(); ++i) {
    for (const Fault &f : faults) {
      std::vector<Reply> answers(op.answers.begin(), op.answers.begin() + static_cast<long>(i) + 1);
      answers.back().fault = f.fault;
      answers.back().progress = f.progress;
      answers.back().open_progress = f.open_progress;
      // The script server gives a blockless answer one block to carry a
      // broken length.
      bool in_a_block = f.fault == Reply::negative_length || f.fault == Reply::huge_length;
      bool must_fail = !(in_a_block && op.answers[i].blocks.empty());
      if (!run(op, answers, std::string(f.what) + " in answer " + std::to_string(i + 1), must_fail)) return;
    }
  }
  expect_sound_connection();
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultTest, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation> &info) { return std::string(info.param.name); });

// The handshake's replies closed at every byte: the connect fails with
// code 3 (a cut first exchange counts as a refusal and is tried again on
// fresh connections), the thread lets go of everything, and the next
// connect works.
TEST(HandshakeFaults, ConnectionClosedAtEveryByteOfTheHandshake) {
  ScriptServer server;
#ifndef _WIN32
  const int descriptors = talvortest::open_descriptors();
#endif
  std::string address = server.address();
  for (int cut = 0; cut < 2 * command_header_size; ++cut) {
    SCOPED_TRACE("closed after byte " + std::to_string(cut));
    server.cut_handshake_at(cut);
    testing::internal::CaptureStderr();
    int connected = -1;
    bool in_time = returns_within(
        60, [&] { connected = TalvorConnect(&address[0]); }, [] {});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(in_time);
    EXPECT_EQ(0, connected);
    EXPECT_EQ(talvor_err_no_thread, TalvorError());
    EXPECT_EQ(0, active_com.load());
    EXPECT_EQ(nullptr, client_write_fp);
  }
  server.cut_handshake_at(-1);
  const int notify_before = server.notify_connections();
  ASSERT_EQ(1, TalvorConnect(&address[0]));
  EXPECT_TRUE(server.wait_for_connections(0, notify_before + 1));
  TalvorDisconnect();
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_TRUE(server.wait_for_all_closed(10000));
#ifndef _WIN32
  EXPECT_EQ(descriptors, talvortest::open_descriptors());
#endif
}

#ifndef _WIN32
// The heap is measured with the C library's or the sanitizer's counters,
// which the Windows runtime does not offer.

// A block announced at 200 MB of which only a little arrives: the relay
// holds memory for what arrived while it waits for the rest, not for the
// length announced.
TEST(RelayMemory, AnnouncedBlockIsNotHeldBeforeItArrives) {
  auto server = std::make_unique<ScriptServer>();
  std::string address = server->address();
  ASSERT_EQ(1, TalvorConnect(&address[0]));
  int h = make_entry(1, 2, 3);
  Reply r;
  r.count = 1;
  r.fault = Reply::raw_then_stall;
  std::string field(block_length_field_size, ' ');
  encode_block_length(&field[0], 200 * 1000 * 1000);
  r.raw = field + std::string(100 * 1000, 'x');
  const size_t before = talvortest::heap_in_use();
  server->push(r);

  std::atomic<bool> returned{false};
  int result = 0;
  std::thread caller([&] {
    result = TalvorTotal(h);
    returned = true;
  });
  // Watch the heap while the relay waits for the rest of the block.
  size_t peak = 0;
  for (int i = 0; i < 200 && !returned; ++i) {
    size_t now = talvortest::heap_in_use();
    if (now > peak) peak = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  server.reset();  // the connection ends: the call fails instead of waiting
  caller.join();
  EXPECT_EQ(-1, result);
  EXPECT_EQ(talvor_err_missing_block, TalvorError());
  EXPECT_LT(peak, before + 16 * 1024 * 1024) << "held " << (peak - before) << " bytes for 100000 sent";
  wait_for_threads_to_end(10000);
  stop_communications();
  global_active_connection = 0;
  free_all_slots();
}
#endif

}  // namespace
}  // namespace opstest
