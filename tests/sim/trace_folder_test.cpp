/*
 * Feeds made-up runs of instruction addresses and interrupt entries through the trace folder, then
 * undoes the folding and compares the result with a trace written without the folder. A stream of
 * steps goes two ways: through Fold, which gives the folder's lines, and through FullTrace, which
 * gives the reference. Expand turns the folder's lines back into the reference's form, so a lost,
 * added or misplaced line shows as a difference. The fixed cases also cap the number of folded
 * lines, and the last tests pin exact lines and the number of texts made.
 */
#include "sim/trace_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Step {
  uint32_t address;
  bool instruction;
};

// The text without its address, since the folder puts the address in front itself; FullLine does
// the same for the reference.
std::string TextAt(const Step& step) {
  if (!step.instruction) return "; interrupt entry";
  char text[32];
  std::snprintf(text, sizeof text, "OP%06X", static_cast<unsigned>(step.address));
  return text;
}

std::string FullLine(const Step& step) {
  char address[16];
  // The segment is what lies above the low 16 bits: 0x010200 gives "01'0200  ".
  std::snprintf(address, sizeof address, "%02X'%04X  ", static_cast<unsigned>(step.address >> 16),
                static_cast<unsigned>(step.address & 0xFFFF));
  return address + TextAt(step);
}

struct Folded {
  std::vector<std::string> lines;
  size_t textsMade = 0;
};

// Through the folder as the chip feeds it: the text only when asked for.
Folded Fold(const std::vector<Step>& stream) {
  Folded out;
  sim::TraceFolder folder([&](const std::string& line) { out.lines.push_back(line); });
  for (const Step& step : stream) {
    // True means the folder has taken the step without needing its text. On false, Write must
    // follow for this same step before the next one is offered.
    if (folder.Fold(step.address, step.instruction)) continue;
    ++out.textsMade;
    folder.Write(TextAt(step));
  }
  // Has to come after the last step: a stream may end inside a loop, with no later step to end the
  // repeat.
  folder.Flush();
  return out;
}

// Reads a fold line of `unit` ("instruction" or "line"): "  ... the
// instruction above 7 times more" or "  ... the 3 instructions above 7 times
// more". Parsed by hand: <regex> trips GCC's uninitialized-use warning in a
// sanitizer build.
bool ParseFold(const std::string& line, const std::string& unit, size_t* length, unsigned long long* times) {
  const std::string head = "  ... the ";
  if (line.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  // Reads digits from `at` on and moves past them. The limit of 18 digits keeps std::stoull from
  // overflowing, as 10^18 - 1 fits in 64 bits.
  auto number = [&](unsigned long long* value) {
    const size_t start = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == start || at - start > 18) return false;
    *value = std::stoull(line.substr(start, at - start));
    return true;
  };
  auto word = [&](const std::string& text) {
    // `at` moves only over text that matched, so it never passes the line's end, where compare
    // would throw.
    if (line.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  unsigned long long count = 1;
  // The singular form has no number and leaves count at 1. A word that fails does not move `at`,
  // so the number is then read from the same place: for "line", "3 lines above" fails on "line "
  // and goes on to read 3.
  if (!word(unit + " ")) {
    if (!number(&count) || !word(" " + unit + "s ")) return false;
  }
  // *times may already be written when this returns false, so the caller must not use it then.
  if (!word("above ") || !number(times) || !word(" times more") || at != line.size()) return false;
  *length = static_cast<size_t>(count);
  return true;
}

// Each fold line of `unit` replaced by the lines above it, as many times as
// it says.
std::vector<std::string> ExpandFolds(const std::vector<std::string>& folded, const std::string& unit) {
  std::vector<std::string> full;
  for (size_t i = 0; i < folded.size(); ++i) {
    size_t length = 0;
    unsigned long long times = 0;
    if (!ParseFold(folded[i], unit, &length, &times)) {
      full.push_back(folded[i]);
      continue;
    }
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, sim::TraceFolder::kLongestBody);
    EXPECT_GE(times, 1u);
    EXPECT_GE(i, length) << "a fold line with fewer lines above it than its body";
    // The expectations above do not stop the function; without this return, i - length would wrap
    // round and the body would start outside the vector.
    if (i < length) return full;
    // The body is taken from the folded lines, not from `full`, because length counts lines as the
    // folder wrote them.
    std::vector<std::string> body(folded.begin() + static_cast<long>(i - length), folded.begin() + static_cast<long>(i));
    // Bodies are copied as they stand and not expanded again, so a fold of the same kind inside
    // one would stay in the result.
    for (const std::string& line : body) {
      size_t innerLength = 0;
      unsigned long long innerTimes = 0;
      EXPECT_FALSE(ParseFold(line, unit, &innerLength, &innerTimes))
          << "a body holds a fold line of its own kind: line " << i;
    }
    // An instruction fold's body is instructions.
    if (unit == "instruction") {
      for (const std::string& line : body) EXPECT_EQ(line.find("  ... "), std::string::npos) << "line " << i;
    }
    // The first pass is already in `full` as ordinary lines; "4 times more" therefore makes five
    // passes in all.
    for (unsigned long long t = 0; t < times; ++t) full.insert(full.end(), body.begin(), body.end());
  }
  return full;
}

// Line folds go first, because their length counts an instruction fold as one line. Take 0100,
// 0200, "the instruction above 2 times more", "the 3 lines above 2 times more": with the inner
// fold expanded first, the 3 lines above would be three times 0200, and 0100 would be missed.
std::vector<std::string> Expand(const std::vector<std::string>& folded) {
  return ExpandFolds(ExpandFolds(folded, "line"), "instruction");
}

std::vector<std::string> FullTrace(const std::vector<Step>& stream) {
  std::vector<std::string> lines;
  for (const Step& step : stream) lines.push_back(FullLine(step));
  return lines;
}

// Stream builders: code at `base` onwards, two bytes an instruction.
void Straight(std::vector<Step>& s, uint32_t base, size_t count) {
  for (size_t i = 0; i < count; ++i) s.push_back({base + 2 * static_cast<uint32_t>(i), true});
}
// `times` counts all passes, so a folded loop reports times - 1 more.
void Loop(std::vector<Step>& s, uint32_t base, size_t body, size_t times) {
  for (size_t t = 0; t < times; ++t) Straight(s, base, body);
}
void Entry(std::vector<Step>& s, uint32_t address) { s.push_back({address, false}); }

struct Case {
  const char* name;
  std::vector<Step> stream;
  size_t mostLines;  // the folded trace has no more lines than this
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Each limit can be counted by hand. "body of 2" needs 4 lines before, 2 of the body, 1 fold
  // line and 3 after, which is 10.
  auto add = [&](const char* name, size_t mostLines, auto build) {
    Case c{name, {}, mostLines};
    build(c.stream);
    cases.push_back(std::move(c));
  };
  add("straight code", 40, [](auto& s) { Straight(s, 0x0FA40, 40); });
  add("empty", 0, [](auto&) {});
  add("body of 1", 5, [](auto& s) {
    Straight(s, 0x100, 1);
    Loop(s, 0x200, 1, 1000);
    Straight(s, 0x300, 2);
  });
  add("body of 2, the first loader's poll", 10, [](auto& s) {
    Straight(s, 0x0FA40, 4);
    Loop(s, 0x0FA4C, 2, 100000);
    Straight(s, 0x0FA54, 3);
  });
  add("body of 16", 20, [](auto& s) {
    Loop(s, 0x10000, 16, 500);
    Straight(s, 0x20000, 2);
  });
  add("body of 32", 40, [](auto& s) { Loop(s, 0x10000, 32, 30); });
  // The limit of 990 is the whole stream, so no folding is asked for here.
  add("body of 33, longer than any fold", 33 * 30, [](auto& s) { Loop(s, 0x10000, 33, 30); });
  add("left mid-body", 12, [](auto& s) {
    Loop(s, 0x400, 3, 50);
    Straight(s, 0x400, 2);
    Straight(s, 0x500, 3);
  });
  // The second pass breaks off after two of three instructions, so there is no whole repeat and
  // all 8 steps must appear.
  add("left mid-body in the first repeat", 8, [](auto& s) {
    Straight(s, 0x400, 3);
    Straight(s, 0x400, 2);
    Straight(s, 0x500, 3);
  });
  add("the stream ends inside a loop, mid-body", 9, [](auto& s) {
    Straight(s, 0x600, 1);
    Loop(s, 0x700, 4, 99);
    Straight(s, 0x700, 3);
  });
  add("the stream ends inside a loop, at a pass's end", 6, [](auto& s) {
    Straight(s, 0x600, 1);
    Loop(s, 0x700, 4, 99);
  });
  add("nested loops", 4 * 8, [](auto& s) {
    for (int outer = 0; outer < 4; ++outer) {
      Straight(s, 0x800, 2);
      Loop(s, 0x900, 2, 1000);
      Straight(s, 0xA00, 3);
    }
  });
  add("an outer loop of an inner one", 10, [](auto& s) {
    for (int outer = 0; outer < 300; ++outer) {
      Straight(s, 0x800, 1);
      Loop(s, 0x900, 1, 3);
    }
  });
  add("alternating bodies", 400, [](auto& s) {
    for (int round = 0; round < 40; ++round) {
      Loop(s, 0xB00, 3, 20);
      for (int t = 0; t < 20; ++t) {
        Straight(s, 0xB00, 2);
        Straight(s, 0xC00, 1);
      }
    }
  });
  // The entry has the address the loop would run next; a folder that compared addresses alone
  // would take it for the loop's instruction.
  add("an interrupt in a loop, entered where the loop goes on", 30, [](auto& s) {
    Straight(s, 0x0FA40, 4);
    Loop(s, 0x0FA4C, 2, 300);
    Entry(s, 0x0FA4C);
    Straight(s, 0x0100, 3);
    Loop(s, 0x0FA4C, 2, 300);
    Straight(s, 0x0FA4C, 1);
    Entry(s, 0x0FA50);
    Straight(s, 0x0100, 3);
    Loop(s, 0x0FA4C, 2, 300);
  });
  add("entries at one address, again and again", 2 * 200 + 2, [](auto& s) {
    for (int t = 0; t < 200; ++t) {
      Straight(s, 0x0FA4C, 1);
      Entry(s, 0x0FA4C);
    }
  });
  // Both loops share the offset 0200h and differ in the segment alone.
  add("segments apart", 10, [](auto& s) {
    Loop(s, 0x010200, 2, 50);
    Loop(s, 0x020200, 2, 50);
  });
  add("a wait with a delay loop inside, the delay the same each time", 30, [](auto& s) {
    for (int wait = 0; wait < 1000; ++wait) {
      Straight(s, 0xC21A, 5);
      Loop(s, 0xC1F8, 3, 78);
      Straight(s, 0xC202, 3);
    }
    Straight(s, 0xC300, 2);
  });
  // The inner fold line reads 69, 70 or 71 times more in turn, so neighbouring waits differ in one
  // line and each keeps its 12 lines.
  add("a wait with a delay loop inside, the delay changing: only the delay folds", 1000 * 12, [](auto& s) {
    for (int wait = 0; wait < 1000; ++wait) {
      Straight(s, 0xC21A, 5);
      Loop(s, 0xC1F8, 3, 70 + static_cast<size_t>(wait % 3));
      Straight(s, 0xC202, 3);
    }
  });
  return cases;
}

TEST(TraceFolderTest, ExpandingTheFoldedTraceGivesTheFullTraceBack) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Folded folded = Fold(c.stream);
    EXPECT_EQ(Expand(folded.lines), FullTrace(c.stream));
    // A folder that never folded would pass the comparison above; this limit is what catches it.
    EXPECT_LE(folded.lines.size(), c.mostLines);
  }
}

// Streams from random programs: straight runs, loops of 1 to 20 lines,
// loops in loops, loops left mid-body and entries anywhere.
TEST(TraceFolderTest, RandomStreamsComeBackWhole) {
  std::mt19937 random(1234);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 200; ++round) {
    std::vector<Step> s;
    // A block: parts one after the other, a part repeated the same way.
    std::function<std::vector<Step>(int)> block = [&](int depth) {
      std::vector<Step> b;
      const int parts = pick(1, 4);
      for (int p = 0; p < parts; ++p) {
        // Seven bases 8 bytes apart, while a run can be longer than that, so separate parts often
        // share addresses.
        const uint32_t base = static_cast<uint32_t>(pick(0, 6)) * 8;
        // Below depth 2 the choice is limited to the parts without inner blocks, which ends the
        // recursion at depth 3.
        switch (pick(0, depth > 2 ? 2 : 5)) {
          case 0:
            Straight(b, base, static_cast<size_t>(pick(1, 6)));
            break;
          case 1:
            Entry(b, base + 2 * static_cast<uint32_t>(pick(0, 3)));
            break;
          case 2:
            Loop(b, base, static_cast<size_t>(pick(1, 20)), static_cast<size_t>(pick(1, 40)));
            Straight(b, base, static_cast<size_t>(pick(0, 3)));
            break;
          case 3: {
            const std::vector<Step> inner = block(depth + 1);
            const int times = pick(1, 12);
            for (int t = 0; t < times; ++t) b.insert(b.end(), inner.begin(), inner.end());
            break;
          }
          default: {
            const int times = pick(1, 6);
            for (int t = 0; t < times; ++t) {
              // Built anew for each pass, so the passes usually differ, unlike case 3, which
              // repeats one block exactly.
              const std::vector<Step> inner = block(depth + 1);
              b.insert(b.end(), inner.begin(), inner.end());
            }
          }
        }
      }
      return b;
    };
    s = block(0);
    const Folded folded = Fold(s);
    ASSERT_EQ(Expand(folded.lines), FullTrace(s)) << "round " << round;
  }
}

// The text of an instruction is made only for a line the inner loops write.
TEST(TraceFolderTest, AFoldedInstructionNeedsNoText) {
  std::vector<Step> s;
  Straight(s, 0x0FA40, 4);
  Loop(s, 0x0FA4C, 2, 100000);
  Straight(s, 0x0FA54, 1);
  // The 4 before the loop, the 2 of its first pass and the 1 after it; the other 99,999 passes
  // need no text.
  EXPECT_EQ(Fold(s).textsMade, 4u + 2u + 1u);
}

TEST(TraceFolderTest, CodeThatRunsOnceIsWrittenAsItRanAndTheRepeatsOnce) {
  std::vector<Step> s;
  Straight(s, 0x0FA40, 4);
  Loop(s, 0x0FA4C, 2, 5);
  // The sixth pass ends after one instruction, so 0FA4C is written again after the fold line.
  Straight(s, 0x0FA4C, 1);
  Straight(s, 0x0FA60, 1);
  Loop(s, 0x0FA70, 1, 3);
  EXPECT_EQ(Fold(s).lines, (std::vector<std::string>{
                               "00'FA40  OP00FA40", "00'FA42  OP00FA42", "00'FA44  OP00FA44", "00'FA46  OP00FA46",
                               "00'FA4C  OP00FA4C", "00'FA4E  OP00FA4E",
                               "  ... the 2 instructions above 4 times more", "00'FA4C  OP00FA4C",
                               "00'FA60  OP00FA60", "00'FA70  OP00FA70", "  ... the instruction above 2 times more"}));
}

TEST(TraceFolderTest, ALoopAroundALoopThatRepeatsTheSameFoldsAsLines) {
  std::vector<Step> s;
  for (int t = 0; t < 3; ++t) {
    Straight(s, 0x0100, 1);
    Loop(s, 0x0200, 1, 3);
  }
  // Twelve steps become four lines: the inner fold line counts as the third line of the outer
  // body.
  EXPECT_EQ(Fold(s).lines, (std::vector<std::string>{"00'0100  OP000100", "00'0200  OP000200",
                                                     "  ... the instruction above 2 times more",
                                                     "  ... the 3 lines above 2 times more"}));
}

}  // namespace
