// The framing rules byte for byte, without a socket or a pipe: header and
// length fields and their bounds, the marker, the channel header, and where
// a block list ends.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framing.h"

namespace {

// A header as the protocol lays it out: zeros, code text at 10, count at 16.
std::string header_bytes(const std::string &code, const std::string &count) {
  std::string h(26, '\0');
  h.replace(10, code.size(), code);
  h.replace(16, count.size(), count);
  return h;
}

const std::string kMarker("0?432984_|_END_OF_LIST\0", 23);

std::string frame(const std::string &payload) {
  char field[block_length_field_size];
  encode_block_length(field, static_cast<int>(payload.size()));
  return std::string(field, sizeof field) + payload;
}

TEST(Framing, CommandHeaderFields) {
  char h[command_header_size];
  encode_command_header(h, 54, -1);
  EXPECT_EQ(std::string(h, sizeof h), header_bytes("54", "-1"));
  encode_command_header(h, 99999, 999999999);
  EXPECT_EQ(std::string(h, sizeof h), header_bytes("99999", "999999999"));

  int code = -5, count = -5;
  EXPECT_EQ(1, decode_command_header(header_bytes("8", "3").data(), &code, &count));
  EXPECT_EQ(8, code);
  EXPECT_EQ(3, count);
  // A field without a number: garbled, read as 0.
  EXPECT_EQ(0, decode_command_header(header_bytes("x", "3").data(), &code, &count));
  EXPECT_EQ(0, code);
  EXPECT_EQ(3, count);
}

TEST(Framing, LengthFieldAndItsBounds) {
  struct Case {
    const char *field;
    int ok;
    int len;
  } cases[] = {
      {"         5", 1, 5},
      {"0000000005", 1, 5},
      {"         0", 1, 0},
      {"       -01", 0, 0},
      {" 268435456", 1, max_block_length},
      {" 268435457", 0, 0},
      {"9999999999", 0, 0},
      {"      junk", 1, 0},
  };
  for (const Case &c : cases) {
    int len = -7;
    EXPECT_EQ(c.ok, decode_block_length(c.field, &len)) << c.field;
    EXPECT_EQ(c.len, len) << c.field;
  }
  char field[block_length_field_size];
  encode_block_length(field, 23);
  EXPECT_EQ(std::string("        23"), std::string(field, sizeof field));
  // An empty block still travels as one NUL byte.
  char out[16];
  ASSERT_EQ(11u, block_frame_size(0));
  EXPECT_EQ(11u, encode_block(out, "", 0));
  EXPECT_EQ(std::string("         1\0", 11), std::string(out, 11));
}

TEST(Framing, WhatIsTheMarker) {
  struct Case {
    const char *name;
    std::string block;
    int marker;
  } cases[] = {
      {"the marker", kMarker, 1},
      {"without its NUL", kMarker.substr(0, 22), 0},
      {"followed by more", kMarker + "tail", 1},
      {"one byte off", std::string("0?432984_|_END_OF_LIsT\0", 23), 0},
      {"empty", std::string(), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.marker, is_end_of_list(c.block.data(), static_cast<int>(c.block.size()))) << c.name;
  EXPECT_EQ(0, is_end_of_list(nullptr, 23));
  EXPECT_EQ(0, memcmp(END_OF_LIST, kMarker.data(), end_of_list_size));
}

// Walks the frames of stream with the cursor as every reader does; returns
// the payloads read, and in *rest the bytes left for the next header.
std::vector<std::string> walk(int count, const std::string &stream, std::string *rest) {
  std::vector<std::string> read;
  size_t at = 0;
  for (block_list list(count); list.more();) {
    int len = 0;
    if (at + block_length_field_size > stream.size() || !decode_block_length(stream.data() + at, &len)) break;
    at += block_length_field_size;
    std::string payload = stream.substr(at, static_cast<size_t>(len));
    at += static_cast<size_t>(len);
    read.push_back(payload);
    list.next(payload.data(), len);
  }
  *rest = stream.substr(at);
  return read;
}

// The one block-list rule, pinned: a counted list is its count of blocks,
// an open list runs to its marker, and a marker ends a list wherever it
// stands, a counted one too.
TEST(Framing, WhereABlockListEnds) {
  const std::string a = std::string("a\0", 2), b = std::string("b\0", 2);
  const std::string next = header_bytes("8", "0");
  struct Case {
    const char *name;
    int count;
    std::vector<std::string> blocks;
    size_t read;  // blocks that belong to the list; the rest is the next frame
  } cases[] = {
      {"no blocks", 0, {a}, 0},
      {"counted", 2, {a, b, a}, 2},
      {"open, to its marker", -1, {a, b, kMarker, a}, 3},
      {"open, marker first", -1, {kMarker, a}, 1},
      {"any negative count is open", -7, {a, kMarker, b}, 2},
      {"open, a near-marker is a block", -1, {kMarker.substr(0, 22), kMarker}, 2},
      {"open, a long marker ends it", -1, {kMarker + std::string(100, 'm'), a}, 1},
      {"counted, a marker ends it early", 4, {a, kMarker, b, b}, 2},
      {"counted, the marker as its last block", 2, {a, kMarker, b}, 2},
      {"counted, an empty block counts", 2, {std::string(), a, b}, 2},
  };
  for (const Case &c : cases) {
    std::string stream;
    for (const std::string &block : c.blocks) stream += frame(block);
    stream += next;
    std::string rest;
    std::vector<std::string> got = walk(c.count, stream, &rest);
    std::vector<std::string> want(c.blocks.begin(), c.blocks.begin() + static_cast<long>(c.read));
    EXPECT_EQ(want, got) << c.name;
    std::string after;
    for (size_t i = c.read; i < c.blocks.size(); ++i) after += frame(c.blocks[i]);
    EXPECT_EQ(after + next, rest) << c.name;
  }
}

TEST(Framing, CursorStates) {
  block_list open(-1);
  EXPECT_TRUE(open.more());
  EXPECT_TRUE(open.is_open());
  EXPECT_EQ(0, open.next(nullptr, 0));  // a missing block is no marker
  EXPECT_TRUE(open.more());
  EXPECT_EQ(1, open.next(kMarker.data(), 23));
  EXPECT_FALSE(open.more());
  block_list counted(3);
  EXPECT_FALSE(counted.is_open());
  counted.stop();
  EXPECT_FALSE(counted.more());
  EXPECT_FALSE(block_list().more());
}

TEST(Framing, ChannelHeader) {
  char h[channel_header_size + 1];
  encode_channel_header(h, 0, 54, -1);
#ifdef _WIN32
  EXPECT_EQ(std::string("0") + std::string(9, '\0') + std::string("54\0\0\0\0-1", 8) + std::string(8, '\0'),
            std::string(h, channel_header_size));
#else
  EXPECT_EQ(std::string("0000000000\n0000000054\n-000000001\n"), std::string(h, channel_header_size));
  encode_channel_header(h, 3, -2147483647 - 1, 7);
  EXPECT_EQ(std::string("0000000003\n-2147483648\n0000000007"), std::string(h, channel_header_size));
#endif
  EXPECT_EQ('\0', h[channel_header_size]);
}

}  // namespace
