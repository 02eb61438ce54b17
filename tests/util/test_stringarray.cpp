// Tests of the string list: splitting, joining, editing by position, search,
// set operations, filtering, sorting, the comparators and trimming.
#include "stringarray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands for a missing (null) entry in the tables below.
const char *const kMissing = "<missing>";
// Stands for a null result of Depopulate.
const char *const kNull = "<null>";

using Entries = std::vector<std::string>;

// The list's methods take char *, so string literals and c_str() results are passed through this
// cast.
char *C(const char *s) { return const_cast<char *>(s); }

// Builds a list holding exactly the given entries (kMissing gives a null entry).
std::unique_ptr<StringArray> MakeList(const Entries &entries) {
  // Each Append of a text without a separator adds exactly one entry (an empty text adds one empty
  // entry), so entry i lines up with table row i. A table entry holding ';' would be split into
  // several entries and break that.
  auto list = std::make_unique<StringArray>();
  for (const auto &e : entries) list->Append(C(e == kMissing ? "" : e.c_str()));
  // A missing entry is first appended as an empty text, then its heap string is freed and the slot
  // set to null. The list keeps the slot, so entry_count still covers it.
  for (size_t i = 0; i < entries.size(); i++) {
    if (entries[i] == kMissing) {
      free(list->entries[i]);
      list->entries[i] = nullptr;
    }
  }
  return list;
}

// Reads entry_count and entries directly rather than through Access, which turns a null entry into
// an empty text. That lets a null entry be seen as kMissing.
Entries EntriesOf(const StringArray &list) {
  Entries out;
  for (int i = 0; i < list.entry_count; i++)
    out.push_back(list.entries[i] ? std::string(list.entries[i]) : std::string(kMissing));
  return out;
}

// Takes ownership of a returned heap string.
std::string Take(char *s) {
  // A null result becomes kNull, so EXPECT_EQ can tell a null return from an empty text.
  if (!s) return kNull;
  std::string out(s);
  free(s);
  return out;
}

// Saves the default separator and puts it back after each test.
class StringArraySeparator : public ::testing::Test {
 protected:
  // Every test of this fixture changes global_string_array_separator; restoring it keeps the other
  // tests on the default ';'.
  void SetUp() override { saved_ = global_string_array_separator; }
  void TearDown() override { global_string_array_separator = saved_; }
  char saved_ = ';';
};

// Holds only while every test that changes either global puts it back, as the StringArraySeparator
// fixture does.
TEST(StringArrayGlobals, SeparatorsStartAsSemicolon) {
  EXPECT_EQ(global_string_array_separator, ';');
  EXPECT_EQ(global_old_string_array_separator, ';');
}

struct SplitCase {
  const char *text;
  // Only the first character of sep is used; a non-null sep, even an empty one, fixes the
  // separator.
  const char *sep;  // null: built without a separator
  Entries expected;
};

TEST(StringArraySplit, ConstructorSplitsOnSeparator) {
  const SplitCase cases[] = {
      {"a;b;;c", nullptr, {"a", "b", "", "c"}},
      {"a,b", ",", {"a", "b"}},
      {"a,b", nullptr, {"a,b"}},
      {"a;", nullptr, {"a", ""}},
      {";", nullptr, {"", ""}},
      {";;", nullptr, {"", "", ""}},
      {" a ; b ", nullptr, {" a ", " b "}},
      {"x", nullptr, {"x"}},
      {"a,b|c", ",|", {"a", "b|c"}},  // only the first character counts
      {"a;b,c", "", {"a;b,c"}},       // an empty separator text never splits
      {"", nullptr, {}},
      {nullptr, nullptr, {}},
      {"", ",", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=") + (c.text ? c.text : "(null)") + " sep=" + (c.sep ? c.sep : "(null)"));
    StringArray list(C(c.text), C(c.sep));
    EXPECT_EQ(EntriesOf(list), c.expected);
    EXPECT_EQ(list.Count(), static_cast<int>(c.expected.size()));
    // An empty result must also leave no array at all, unlike a list emptied by Delete.
    if (c.expected.empty()) {
      EXPECT_EQ(list.entries, nullptr);
    }
  }
}

// Any separator text, even an empty one, sets separator_fixed to 1; an empty text gives the
// separator '\0', which never matches a character of the text.
TEST(StringArraySplit, SeparatorFieldsFollowConstructorArgument) {
  StringArray none(C("a"));
  EXPECT_EQ(none.separator, ';');
  EXPECT_EQ(none.separator_fixed, 0);
  StringArray comma(C("a"), C(","));
  EXPECT_EQ(comma.separator, ',');
  EXPECT_EQ(comma.separator_fixed, 1);
  StringArray empty(C("a"), C(""));
  EXPECT_EQ(empty.separator, '\0');
  EXPECT_EQ(empty.separator_fixed, 1);
}

struct JoinCase {
  Entries entries;
  // When non-null, applied after MakeList, which built the list with the default separator.
  const char *sep;
  const char *joined;  // kNull for a null result
};

// An empty list joins to null, but a list of one missing entry joins to "". Example: {"a", "b",
// missing} gives "a;b;", because the separator before b's successor is written with b.
TEST(StringArrayDepopulate, JoinsPresentEntries) {
  const JoinCase cases[] = {
      {{"a", "b", "", "c"}, nullptr, "a;b;;c"},
      {{"a", ""}, nullptr, "a;"},
      {{"", ""}, nullptr, ";"},
      {{"x"}, nullptr, "x"},
      {{""}, nullptr, ""},
      {{"a", "b", "c"}, ",", "a,b,c"},
      // A missing entry adds neither text nor separator.
      {{"a", kMissing, "c"}, nullptr, "a;c"},
      {{"a", "b", kMissing}, nullptr, "a;b;"},
      {{kMissing}, nullptr, ""},
      {{}, nullptr, kNull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.joined);
    auto list = MakeList(c.entries);
    if (c.sep) {
      list->separator = c.sep[0];
      list->separator_fixed = 1;
    }
    EXPECT_EQ(Take(list->Depopulate()), c.joined);
  }
}

// Texts with empty pieces, a trailing separator and spaces all come back unchanged, since the
// constructor neither trims nor drops empty pieces.
TEST(StringArrayDepopulate, RoundTripsThroughConstructor) {
  const char *texts[] = {"a;b;;c", "a;", ";", ";;x;", " a ; b ", "single"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    StringArray list(C(t));
    EXPECT_EQ(Take(list.Depopulate()), t);
  }
}

// Populate with null or "" drops the old entries and the array itself, so Depopulate gives a bare
// null (compared without freeing) and StringLength gives 0.
TEST(StringArrayPopulate, NullOrEmptyLeavesNoArray) {
  for (const char *t : {static_cast<const char *>(nullptr), ""}) {
    StringArray list(C("a;b"));
    EXPECT_EQ(list.Populate(C(t)), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.Depopulate(), nullptr);
    EXPECT_EQ(list.StringLength(), 0);
  }
}

TEST(StringArrayPopulate, ReplacesContentAndReturnsCount) {
  StringArray list(C("a;b;c"));
  EXPECT_EQ(list.Populate(C("x;;y;z")), 4);
  EXPECT_EQ(EntriesOf(list), (Entries{"x", "", "y", "z"}));
}

// Replace stores "p;q" unsplit as entry 2, and that entry is then the text handed to Populate.
TEST(StringArrayPopulate, AcceptsItsOwnEntryAsText) {
  StringArray list(C("a;b"));
  // The text is an entry that Populate frees: it must be read before that.
  list.Replace(C("p;q"), 2);
  EXPECT_EQ(list.Populate(list.entries[1]), 2);
  EXPECT_EQ(EntriesOf(list), (Entries{"p", "q"}));
}

TEST(StringArrayAppend, AddsPiecesAtTheEnd) {
  struct Case {
    Entries start;
    const char *text;
    Entries expected;
  };
  // Appending null changes nothing, while appending "" adds one empty entry; "x;" adds "x" and an
  // empty trailing piece.
  const Case cases[] = {
      {{"a"}, "", {"a", ""}},          {{}, "", {""}},        {{"a"}, nullptr, {"a"}},
      {{"a"}, "b;c", {"a", "b", "c"}}, {{}, "x;", {"x", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    auto list = MakeList(c.start);
    list->Append(C(c.text));
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
}

TEST(StringArrayDelete, RemovesByPosition) {
  struct Case {
    Entries start;
    int position;
    Entries expected;
  };
  // Positions are 1-based; 0, negative and past-the-end positions leave the list unchanged. A
  // missing entry is deleted like any other.
  const Case cases[] = {
      {{"a", "b", "c"}, 1, {"b", "c"}},      {{"a", "b", "c"}, 2, {"a", "c"}},
      {{"a", "b", "c"}, 3, {"a", "b"}},      {{"a", "b", "c"}, 0, {"a", "b", "c"}},
      {{"a", "b", "c"}, 4, {"a", "b", "c"}}, {{"a", "b", "c"}, -1, {"a", "b", "c"}},
      {{"a", kMissing, "c"}, 2, {"a", "c"}}, {{}, 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.position);
    auto list = MakeList(c.start);
    list->Delete(c.position);
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
}

// Deleting the last entry keeps a non-null array, so Depopulate gives "" rather than the null of
// an array-less list (compare the {} case in JoinsPresentEntries).
TEST(StringArrayDelete, OnlyEntryLeavesEmptyListWithArray) {
  StringArray list(C("a"));
  list.Delete(1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(list.entries, nullptr);
  EXPECT_EQ(Take(list.Depopulate()), "");
  EXPECT_EQ(Take(list.Access(1)), "");
  // The list still grows normally afterwards.
  list.Append(C("b;c"));
  EXPECT_EQ(EntriesOf(list), (Entries{"b", "c"}));
}

TEST(StringArrayAccess, GivesNewCopyOrEmptyText) {
  auto list = MakeList({"a", kMissing, "c"});
  struct Case {
    int position;
    const char *expected;
  };
  // Position 2 is missing, and 0, 4 and -7 are out of range; all of them still give a heap "" that
  // must be freed.
  const Case cases[] = {{1, "a"}, {2, ""}, {3, "c"}, {0, ""}, {4, ""}, {-7, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.position);
    char *got = list->Access(c.position);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected);
    // An in-range result must be a new copy, not the stored pointer, since the caller frees it at
    // the end of the loop.
    if (c.position >= 1 && c.position <= 3) {
      EXPECT_NE(got, list->entries[c.position - 1]);
    }
    free(got);
  }
  StringArray empty;
  EXPECT_EQ(Take(empty.Access(1)), "");
}

TEST(StringArrayReplace, StoresUnsplitCopyInRange) {
  struct Case {
    const char *text;
    int position;
    Entries expected;
  };
  // Replace does not split: "x;y" becomes one entry. Position 0, a position past the end and a
  // null text each leave the list as it was.
  const Case cases[] = {
      {"x", 2, {"a", "x", "c"}}, {"x;y", 1, {"x;y", "b", "c"}}, {"x", 0, {"a", "b", "c"}},
      {"x", 4, {"a", "b", "c"}}, {nullptr, 1, {"a", "b", "c"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.position);
    auto list = MakeList({"a", "b", "c"});
    list->Replace(C(c.text), c.position);
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
  // Replacing a missing entry fills its slot with the new text.
  auto list = MakeList({"a", kMissing});
  list->Replace(C("z"), 2);
  EXPECT_EQ(EntriesOf(*list), (Entries{"a", "z"}));
}

TEST(StringArrayInsert, InsertsPiecesBeforePosition) {
  struct Case {
    Entries start;
    int position;
    const char *text;
    Entries expected;
  };
  // Only positions 1 to Count are valid, so nothing can be appended through Insert. An empty text
  // inserts nothing, unlike Append, where "" adds one empty entry.
  const Case cases[] = {
      {{"a"}, 1, "x;y", {"x", "y", "a"}},
      {{"a"}, 2, "x;y", {"a"}},  // not behind the last entry
      {{"a"}, 0, "x", {"a"}},
      {{"a"}, 1, nullptr, {"a"}},
      {{"a"}, 1, "", {"a"}},  // an empty text has no pieces
      {{"a", "b", "c"}, 2, "x", {"a", "x", "b", "c"}},
      {{"a", "b", "c"}, 3, "x;;y", {"a", "b", "x", "", "y", "c"}},
      {{}, 1, "x", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " " + (c.text ? c.text : "(null)"));
    auto list = MakeList(c.start);
    list->Insert(c.position, C(c.text));
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
}

TEST(StringArrayFind, MatchesIgnoringCaseWithSkip) {
  struct Case {
    Entries entries;
    const char *text;
    int skip;
    int expected;
  };
  // The result is a 1-based position or -1; skip -1 searches from the first entry, and any other
  // skip starts after that position. Example: {"a", "", "b", ""} with "" and skip 2 passes entry 2
  // and finds entry 4.
  const Case cases[] = {
      {{"a", "b"}, "B", -1, 2},        {{"a", "b"}, "B", 2, -1},
      {{"a", "b"}, "a", 1, -1},        {{"a", "b", "A"}, "a", 1, 3},
      {{"a", "b"}, "c", -1, -1},       {{"a", "b"}, "", -1, -1},
      {{"a", "", "b", ""}, "", -1, 2}, {{"a", "", "b", ""}, "", 2, 4},
      {{"a", "b"}, nullptr, -1, -1},   {{}, "a", -1, -1},
      {{kMissing, "b"}, "b", -1, 2},   {{kMissing, "b"}, "", -1, -1},  // a missing entry is not an empty one
      {{"ab"}, "a", -1, -1},                                           // whole entries only
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " skip " + std::to_string(c.skip));
    auto list = MakeList(c.entries);
    EXPECT_EQ(list->Find(C(c.text), c.skip), c.expected);
  }
}

// The sum leaves out separators and missing entries: "ab" + "" + "c" gives 3.
TEST(StringArrayStringLength, SumsPresentEntries) {
  EXPECT_EQ(MakeList({"ab", "", "c"})->StringLength(), 3);
  EXPECT_EQ(MakeList({"ab", kMissing, "cde"})->StringLength(), 5);
  EXPECT_EQ(MakeList({})->StringLength(), 0);
}

TEST(StringArraySort, OrdersNumericallyOrAlphabetically) {
  struct Case {
    Entries start;
    int numeric;
    Entries expected;
  };
  // Numerically, text with no leading number reads as 0 and trailing characters are ignored: " 7",
  // "+2" and "3x" read as 7, 2 and 3, giving +2, 3x, 7. A missing entry sorts first in both modes.
  const Case cases[] = {
      {{"10", "9", "x"}, 1, {"x", "9", "10"}},
      {{"5", kMissing, "-3", "abc"}, 1, {kMissing, "-3", "abc", "5"}},
      {{" 7", "+2", "3x"}, 1, {"+2", "3x", " 7"}},
      // Values beyond int keep their order instead of wrapping around.
      {{"3000000000", "1", "-3000000000"}, 1, {"-3000000000", "1", "3000000000"}},
      {{"b", "A", "c"}, 0, {"A", "b", "c"}},
      {{"b", kMissing, "a"}, 0, {kMissing, "a", "b"}},
      {{"10", "9"}, 0, {"10", "9"}},
      {{"z"}, 0, {"z"}},
      {{}, 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start));
    auto list = MakeList(c.start);
    list->Sort(c.numeric);
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
}

TEST(StringArrayComparators, OrderAndMissingEntries) {
  struct Case {
    const char *a;  // null: missing entry
    const char *b;
    int sign_num;
    int sign_alpha;
  };
  const Case cases[] = {
      {"10", "9", 1, -1},     {"9", "10", -1, 1},   {"x", "0", 0, 1},         {"a", "A", 0, 0},
      {nullptr, "x", -1, -1}, {"x", nullptr, 1, 1}, {nullptr, nullptr, 0, 0},
  };
  // sign folds any comparator result to -1, 0 or 1, because only the sign of qsort_stricmp is
  // checked.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(missing)") + " vs " + (c.b ? c.b : "(missing)"));
    // Both comparators take pointers to entries, the way qsort passes elements of the entries
    // array.
    const char *a = c.a, *b = c.b;
    int num = qsort_numcmp(&a, &b);
    EXPECT_EQ(num, c.sign_num);  // exactly -1, 0 or 1
    EXPECT_EQ(sign(qsort_stricmp(&a, &b)), c.sign_alpha);
  }
}

TEST(StringArrayReverse, ReversesInPlace) {
  const std::pair<Entries, Entries> cases[] = {
      {{"a", "b", "c"}, {"c", "b", "a"}},
      {{"a", kMissing}, {kMissing, "a"}},
      {{"a"}, {"a"}},
      {{}, {}},
  };
  for (const auto &c : cases) {
    auto list = MakeList(c.first);
    list->Reverse();
    EXPECT_EQ(EntriesOf(*list), c.second);
  }
}

TEST(StringArrayUnique, KeepsFirstOfEachGroup) {
  // Duplicates are found case-insensitively anywhere in the list, not just next to each other; the
  // first of each group stays in place. Missing entries are never merged: {"a", missing, "A",
  // missing} keeps both missing slots.
  const std::pair<Entries, Entries> cases[] = {
      {{"a", "A", "b", "a"}, {"a", "b"}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{"x", "X", "x"}, {"x"}},
      {{"", "a", "", ""}, {"", "a"}},
      {{"b", "a", "B", "A"}, {"b", "a"}},
      {{"a", kMissing, "A", kMissing}, {"a", kMissing, kMissing}},
      {{}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.first));
    auto list = MakeList(c.first);
    list->Unique();
    EXPECT_EQ(EntriesOf(*list), c.second);
  }
}

struct SetCase {
  Entries mine;
  Entries other;
  Entries expected;
};

TEST(StringArrayUnion, AppendsEntriesNotYetHeld) {
  // Entries of other already held, ignoring case, are skipped, and so are later duplicates within
  // other itself ("c" then "C"). Missing entries of other are not added, and other itself is left
  // unchanged.
  const SetCase cases[] = {
      {{"a", "b"}, {"B", "c", "C"}, {"a", "b", "c"}}, {{}, {"a", "b"}, {"a", "b"}}, {{"a"}, {}, {"a"}},
      {{"a"}, {kMissing, "d"}, {"a", "d"}},           {{"a"}, {""}, {"a", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.other));
    auto mine = MakeList(c.mine);
    auto other = MakeList(c.other);
    mine->Union(other.get());
    EXPECT_EQ(EntriesOf(*mine), c.expected);
    EXPECT_EQ(EntriesOf(*other), c.other);
  }
  // A list united with itself must not grow, though its own entries are read while it is being
  // extended.
  auto self = MakeList({"a", "b"});
  self->Union(self.get());
  EXPECT_EQ(EntriesOf(*self), (Entries{"a", "b"}));
}

TEST(StringArrayDifference, RemovesOnceForEachOtherEntry) {
  // Each entry of other removes at most one matching entry of mine: {"a", "a"} minus {"a"} leaves
  // one "a". A missing entry in other removes nothing.
  const SetCase cases[] = {
      {{"a", "a"}, {"a"}, {"a"}},
      {{"a", "b", "c"}, {"C", "x"}, {"a", "b"}},
      {{"a", "b"}, {"a", "a"}, {"b"}},
      {{"a", "b"}, {kMissing, "b"}, {"a"}},
      {{"a"}, {"a"}, {}},
      {{}, {"a"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.mine) + " - " + ::testing::PrintToString(c.other));
    auto mine = MakeList(c.mine);
    auto other = MakeList(c.other);
    mine->Difference(other.get());
    EXPECT_EQ(EntriesOf(*mine), c.expected);
  }
}

TEST(StringArrayCompare, CountsPositionsFoundInOther) {
  struct Case {
    Entries mine;
    Entries other;
    int expected;
  };
  // Every position of mine is counted, so {"a", "a"} against {"A"} gives 2. A missing entry of
  // mine counts as "" and matches an empty entry of other.
  const Case cases[] = {
      {{"a", "b", "c"}, {"C", "x"}, 1},
      {{"a", "a"}, {"A"}, 2},
      {{"a", kMissing}, {"x", ""}, 1},  // a missing entry counts as empty text
      {{"a", kMissing}, {"a"}, 1},
      {{}, {"a"}, 0},
      {{"a"}, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.mine) + " vs " + ::testing::PrintToString(c.other));
    auto mine = MakeList(c.mine);
    auto other = MakeList(c.other);
    EXPECT_EQ(mine->Compare(other.get()), c.expected);
  }
}

struct FilterCase {
  Entries start;
  const char *patterns;
  Entries expected;
};

TEST(StringArrayContainsAny, KeepsMatchesOrderedByPattern) {
  // Patterns are split on the default separator and matched as case-insensitive substrings.
  // Matches are grouped by pattern and each entry is kept once: with "b;a", "zab" is taken under
  // "b", giving yb, zab, xa. An empty pattern matches only empty entries, and missing entries are
  // dropped.
  const FilterCase cases[] = {
      {{"xa", "yb", "zab"}, "b;a", {"yb", "zab", "xa"}},
      {{"xa", "yb", "zab"}, "a;b", {"xa", "zab", "yb"}},
      {{"xa", "yb", "zab"}, "Z", {"zab"}},
      {{"xa", "yb", "zab"}, "q", {}},
      {{"xa", "yb", "zab"}, "", {}},  // no patterns: nothing matches
      {{"xa", "yb", "zab"}, nullptr, {"xa", "yb", "zab"}},
      {{"a", "", "b"}, ";a", {"", "a"}},  // an empty pattern matches an empty entry
      {{"ab"}, "abc", {}},
      {{"xAbx"}, "aB", {"xAbx"}},
      {{"a", kMissing, "ba"}, "a", {"a", "ba"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.patterns ? c.patterns : "(null)");
    auto list = MakeList(c.start);
    list->ContainsAny(C(c.patterns));
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
  // Filtering an empty list must still leave no array, so Depopulate gives a bare null.
  StringArray empty;
  empty.ContainsAny(C("a"));
  EXPECT_EQ(empty.Depopulate(), nullptr);
}

TEST(StringArrayContainsAll, KeepsEntriesMatchingEveryPatternInListOrder) {
  // Entries keep their list order, and an entry must contain every pattern. Unlike ContainsAny, an
  // empty pattern text filters nothing. ";" gives two empty patterns, which keep only the empty
  // entry.
  const FilterCase cases[] = {
      {{"xa", "yb", "zab"}, "a;b", {"zab"}},
      {{"xa", "yb", "zab"}, "b;a", {"zab"}},
      {{"xa", "yb", "zab"}, "a", {"xa", "zab"}},
      {{"zab", "xa", "yba"}, "A", {"zab", "xa", "yba"}},
      {{"xa", "yb", "zab"}, "q", {}},
      {{"xa", "yb", "zab"}, "", {"xa", "yb", "zab"}},  // no patterns: no filter
      {{"xa", "yb", "zab"}, nullptr, {"xa", "yb", "zab"}},
      {{"a", "", "b"}, ";", {""}},
      {{"a", kMissing, "ab"}, "a", {"a", "ab"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.patterns ? c.patterns : "(null)");
    auto list = MakeList(c.start);
    list->ContainsAll(C(c.patterns));
    EXPECT_EQ(EntriesOf(*list), c.expected);
  }
}

TEST(StripSpaces, TrimsLeadingBlanksAndTrailingSpaces) {
  struct Case {
    const char *in;
    const char *out;
  };
  // Spaces, CR and LF are cut at the start, but only spaces at the end; tabs are kept at both
  // ends.
  const Case cases[] = {
      {"  \r\n x y  ", "x y"},
      {"x \n", "x \n"},  // only spaces are cut at the end
      {"   ", ""},
      {"\r\n", ""},
      {"\n   ", ""},
      {"", ""},
      {"  x", "x"},
      {"x  ", "x"},
      {"x", "x"},
      {"\tx\t", "\tx\t"},
      {" \r\nx \n  ", "x \n"},
      {" a b ", "a b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    // The string is trimmed in place, so it is copied, with its NUL, into a writable buffer first.
    std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
    strip_leading_trailing_spaces(buf.data());
    EXPECT_STREQ(buf.data(), c.out);
  }
  strip_leading_trailing_spaces(nullptr);  // must not crash
}

TEST_F(StringArraySeparator, ConstructorTakesDefaultWhenNoneGiven) {
  // A list built without a separator takes the current default. A NUL default falls back to ';',
  // so "a;b" still splits.
  global_string_array_separator = ',';
  StringArray list(C("a,b;c"));
  EXPECT_EQ(list.separator, ',');
  EXPECT_EQ(EntriesOf(list), (Entries{"a", "b;c"}));
  global_string_array_separator = '\0';
  StringArray fallback(C("a;b"));
  EXPECT_EQ(fallback.separator, ';');
  EXPECT_EQ(EntriesOf(fallback), (Entries{"a", "b"}));
}

TEST_F(StringArraySeparator, UnfixedListFollowsChangedDefault) {
  // An unfixed list reads the default again on each Depopulate, Append and Populate. "x,y;z" then
  // splits only at the comma.
  StringArray list(C("a;b"));
  global_string_array_separator = ',';
  EXPECT_EQ(Take(list.Depopulate()), "a,b");
  list.Append(C("c,d"));
  EXPECT_EQ(EntriesOf(list), (Entries{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Populate(C("x,y;z")), 2);
  EXPECT_EQ(EntriesOf(list), (Entries{"x", "y;z"}));
  // A NUL default leaves the list's current separator in place.
  global_string_array_separator = '\0';
  EXPECT_EQ(Take(list.Depopulate()), "x,y;z");
  EXPECT_EQ(list.separator, ',');
}

TEST_F(StringArraySeparator, FixedListIgnoresChangedDefault) {
  // With "|" fixed, the ',' default affects neither joining nor splitting: "c,d|e" splits only at
  // '|'.
  StringArray list(C("a|b"), C("|"));
  global_string_array_separator = ',';
  EXPECT_EQ(Take(list.Depopulate()), "a|b");
  list.Append(C("c,d|e"));
  EXPECT_EQ(EntriesOf(list), (Entries{"a", "b", "c,d", "e"}));
  EXPECT_EQ(list.separator, '|');
}

TEST_F(StringArraySeparator, PatternsSplitOnDefaultNotOnFixedSeparator) {
  struct Case {
    char global;
    const char *text;
    Entries insert1;  // after Insert(1, text) on a,b
    Entries any;      // after ContainsAny(text) on xa,yb,zab
    Entries all;      // after ContainsAll(text) on xa,yb,zab
  };
  // Insert, ContainsAny and ContainsAll split their text on the default separator, even in a list
  // fixed to ','. Example: with default ';', "b,a" is one piece, so it is inserted whole and
  // matches none of xa, yb, zab.
  const Case cases[] = {
      {';', "x;y", {"x", "y", "a", "b"}, {"xa", "yb"}, {}},
      {';', "b;a", {"b", "a", "a", "b"}, {"yb", "zab", "xa"}, {"zab"}},
      {';', "b,a", {"b,a", "a", "b"}, {}, {}},
      {',', "b,a", {"b", "a", "a", "b"}, {"yb", "zab", "xa"}, {"zab"}},
      {',', "b;a", {"b;a", "a", "b"}, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, c.global) + " " + c.text);
    global_string_array_separator = c.global;
    StringArray ins(C("a,b"), C(","));
    ins.Insert(1, C(c.text));
    EXPECT_EQ(EntriesOf(ins), c.insert1);
    StringArray any(C("xa,yb,zab"), C(","));
    any.ContainsAny(C(c.text));
    EXPECT_EQ(EntriesOf(any), c.any);
    StringArray all(C("xa,yb,zab"), C(","));
    all.ContainsAll(C(c.text));
    EXPECT_EQ(EntriesOf(all), c.all);
  }
}

}  // namespace
