/*
 * Turns the command-line words into an EcusimOptions, and builds the help text from the same
 * tables, so that an option and its help stand in one entry. ParseEcusimOptions finds each word in
 * kOptions by its exact name, takes the next word as the value where the entry names one, and
 * calls the entry's function, which checks the value and stores it. Words are applied from left to
 * right, so of two that set the same field the later one counts. Rules that join several options
 * are checked only after the last word, so they hold in whatever order the options were given.
 */
#include "sim/ecusim_options.h"

#include <cstdint>
#include <cstdlib>

namespace sim {

namespace {

// A decimal number from `low` to `high`, digits only.
bool Number(const std::string& text, long low, long high, long* value) {
  // At most nine digits keeps the sum below at 999999999 or less, which fits even a 32-bit long,
  // so the multiplication cannot overflow. It also caps what a caller can usefully pass as `high`.
  if (text.empty() || text.size() > 9) return false;
  long result = 0;
  for (char c : text) {
    // A sign is no digit, so "-1" and "+1" are refused here, whatever `low` is; blanks are refused
    // the same way.
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  // `*value` is written only once the number has passed. Callers leave their variable
  // uninitialised and must not read it after a false.
  if (result < low || result > high) return false;
  *value = result;
  return true;
}

// Number for an int field: `*into` keeps what it held when the text is refused. The cast loses
// nothing as long as `low` and `high` are themselves within an int, as their type demands.
bool IntIn(const std::string& text, long low, long high, int* into) {
  long value;
  if (!Number(text, low, high, &value)) return false;
  *into = static_cast<int>(value);
  return true;
}

// "3.2.7" into up to three numbers of 0 to 255.
bool Version(const std::string& text, size_t parts, int* numbers[]) {
  size_t start = 0;
  for (size_t i = 0; i < parts; ++i) {
    size_t dot = i + 1 < parts ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return false;
    if (!IntIn(text.substr(start, dot - start), 0, 255, numbers[i])) return false;
    // After a middle part this is the first character behind its dot. With a text that ends in a
    // dot it equals the text's length, which substr still allows: the part is then empty and
    // refused.
    start = dot + 1;
  }
  return true;
}

// Reads pairs of hex digits in either case into bytes. Blanks and colons are dropped wherever they
// stand, so "3F02", "3F 02" and "3F:02" all give the two bytes 3Fh and 02h. No digits at all or an
// odd number of them is refused with `bytes` untouched, but a wrong character is found only while
// converting, when `bytes` has been cleared and may be partly filled. On success there is always
// at least one byte.
bool Hex(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ':') digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = digits[j];
      int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (nibble < 0) return false;
      // The high digit comes first: for "3F" the value goes 0, 3, then 3 * 16 + 15 = 63. Two
      // digits give at most 255, so the cast to a byte below loses nothing.
      value = value * 16 + nibble;
    }
    bytes->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Maps the words that --mode and --power-up-mode share to the code the ECU runs. An unknown word
// leaves `*kind` alone, and case matters.
bool Kind(const std::string& text, CodeKind* kind) {
  if (text == "normal") *kind = CodeKind::kMain;
  else if (text == "safe") *kind = CodeKind::kSafe;
  else if (text == "boot") *kind = CodeKind::kBoot;
  else return false;
  return true;
}

// Like IntIn, for the unsigned fields: the lower limit is fixed at 0, so the cast cannot turn a
// negative number into a huge one. Zero is a valid time.
bool Milliseconds(const std::string& text, long high, uint32_t* into) {
  long value;
  if (!Number(text, 0, high, &value)) return false;
  *into = static_cast<uint32_t>(value);
  return true;
}

// A chance: a decimal from 0 to 1, e.g. 0.0002.
bool Rate(const std::string& text, double* into) {
  // Only digits and dots get as far as strtod, so the other forms it knows (signs, exponents, hex,
  // "inf", "nan") are refused by the loop: 0.0002 must be written out, not as 2e-4.
  if (text.empty() || text.size() > 20) return false;
  size_t dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  // A lone dot has no digit for strtod to read and would come out as 0. ".5" and "1." do have one
  // and pass.
  if (dots > 1 || text == ".") return false;
  const double value = std::strtod(text.c_str(), nullptr);
  if (value < 0 || value > 1) return false;
  *into = value;
  return true;
}

// A command's name as the firmware knows it, or "*" for every command.
bool CommandName(const std::string& text) {
  // The comparison is exact, so "fw1" is unknown while "sn" must be in lower case. "*" passes here
  // for the sake of --refuse; --answer and --ignore, which work on one command, turn it away
  // themselves.
  for (const char* name : {"FW1", "FW2", "FW3", "FW4", "Q", "sn", "*"}) {
    if (text == name) return true;
  }
  return false;
}

// The other plausible reading of an uncertain chip fact (docs/st10f269.md
// §9), the one hardest on the chip code: its name, the fact and its mark,
// and the reading taken.
struct Doubt {
  const char* name;
  const char* help;
  // A plain function pointer, which the table's lambdas convert to because they capture nothing.
  // It returns nothing since a doubt has no value that could be wrong.
  void (*apply)(EcusimOptions& options);
};

// The usage text lists the doubts in this order, and --doubt finds them by name, so a new entry
// needs no other change here. Two of them write fields that options write as well:
// flash-worst-case shares the timing with --flash-times, and bsl-id-c5 shares the identification
// byte with --bsl-id. In both pairs the one further right on the command line decides.
const Doubt kDoubts[] = {
    {"flash-worst-case", "flash times (section 2.8 [L]): the worst case, 300 us a word, 3 s to erase an 8 or "
     "16 KB block, 5 s for 32 KB, 8 s for 64 KB",
     [](EcusimOptions& o) { o.setup.chip.timing = st10::FlashTiming::WorstCase(); }},
    {"program-one-silent", "a 1 programmed over a 0 (section 2.6 [L]): the 0 stays and the program ends without the "
     "error bit",
     [](EcusimOptions& o) { o.setup.chip.doubts.programOneSilent = true; }},
    {"overrun-keeps-new", "an ASC0 overrun (section 4.2 [L]): S0RBUF takes the new byte, the unread one is lost",
     [](EcusimOptions& o) { o.setup.chip.doubts.overrunKeepsNew = true; }},
    {"s0tir-late", "when S0TIR is set (section 4.2 [H], a point not to rely on): at the end of the stop bit, "
     "not before it",
     [](EcusimOptions& o) { o.setup.chip.doubts.s0tirLate = true; }},
    {"bsl-id-c5", "the identification byte (section 1.1: D5h the family rule, its ST10F269 table unseen, [M]): the "
     "bootstrap loader and the boot code's emulation answer C5h, the C167-class byte",
     [](EcusimOptions& o) { o.setup.faults.chip.identification = 0xC5; }},
    {"framing-drop", "a byte with a framing error, stop bit 0 (section 4.2 [L]): dropped, S0RIR not set",
     [](EcusimOptions& o) { o.setup.chip.doubts.framingDrop = true; }},
    {"xram-wait-states", "the time of code in XRAM (section 3 [L]): each word fetched from XRAM takes 2 states "
     "more",
     [](EcusimOptions& o) { o.setup.chip.doubts.xramWaitStates = 2; }},
};

// One command-line option: what the parser matches, what the usage text prints, and the function
// that stores the value. Where `value` is a string it is shown in the help and in the "needs"
// error, and it is also what makes the parser take the next word.
struct Option {
  const char* name;
  const char* value;  // nullptr: a flag without a value
  const char* help;
  // Returns false for a value it refuses, which ends the parse. It may have changed `options`
  // before that, so they are not to be used after a failed parse. A flag gets an empty string and
  // ignores it.
  bool (*apply)(const std::string& value, EcusimOptions& options);
};

// In the order the usage text shows. Each name must be unique, as the parser's search runs to the
// end of the table and would keep the last match. Checks that need a second option do not belong
// in these functions: the other one may still follow on the command line.
const Option kOptions[] = {
    {"--link", "PATH", "make PATH a link to the pseudo-terminal (required); removed at the end",
     [](const std::string& v, EcusimOptions& o) { o.link = v; return !v.empty(); }},
    {"--mode", "normal|safe|boot", "the code the ECU runs: main code (mode 1), safe mode (2), boot code (3)",
     [](const std::string& v, EcusimOptions& o) { return Kind(v, &o.setup.state.powerUpCode); }},
    {"--firmware", "MAJOR.MINOR.BUILD", "the main code's version in the preloaded flash, each part 0 to 255",
     [](const std::string& v, EcusimOptions& o) {
       EcuIdentity& s = o.setup.state.identity;
       // The order of the pointers is the order of the numbers in the text: "3.2.7" puts 3 in the
       // major, 2 in the minor and 7 in the build number.
       int* parts[] = {&s.firmwareMajor, &s.firmwareMinor, &s.firmwareBuild};
       return Version(v, 3, parts);
     }},
    {"--bootcode", "MAJOR.MINOR", "the boot code's version in the preloaded flash, each part 0 to 255",
     [](const std::string& v, EcusimOptions& o) {
       int* parts[] = {&o.setup.state.identity.bootMajor, &o.setup.state.identity.bootMinor};
       return Version(v, 2, parts);
     }},
    {"--serial", "N", "the board serial number, 0 to 65535",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 0, 65535, &o.setup.state.identity.serialNumber); }},
    {"--type", "N", "the ECU type, 0 to 255",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 0, 255, &o.setup.state.identity.ecuType); }},
    {"--hwrev", "N", "the hardware revision, 0 to 255",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 0, 255, &o.setup.state.identity.hardwareRevision); }},
    {"--reload-ms", "MS", "the data reload (\"Q\") answers MS milliseconds after the command (0 to 60000; 1000)",
     [](const std::string& v, EcusimOptions& o) { return Milliseconds(v, 60000, &o.setup.state.reloadMs); }},
    {"--reload-result", "TEXT", "the reload's answer, one status byte a task: \"$\" done, \"?\" failed (default $$$)",
     [](const std::string& v, EcusimOptions& o) {
       // Stored first and judged after, which does no harm because a refusal ends the parse. Only
       // the length is checked, 1 to 64 characters; the characters themselves are taken as given.
       o.setup.state.reloadResults = v;
       return !v.empty() && v.size() <= 64;
     }},
    {"--board-info-once", nullptr, "the board information (\"sn\") can be written once; later tries get \"?\" 7",
     [](const std::string&, EcusimOptions& o) {
       o.setup.state.boardInfoOnce = true;
       return true;
     }},
    {"--board-info-locked", nullptr, "the board information was written before: \"sn\" gets \"?\" 7",
     [](const std::string&, EcusimOptions& o) {
       // Sets the flag of --board-info-once along with its own. Neither option clears anything, so
       // giving both ends in the same state in either order.
       o.setup.state.boardInfoOnce = true;
       o.setup.state.boardInfoLocked = true;
       return true;
     }},
    {"--main-code-broken", nullptr, "the main code does not start: after FW3 the ECU is back in its boot code",
     [](const std::string&, EcusimOptions& o) {
       o.setup.state.mainCodeBroken = true;
       return true;
     }},
    {"--power-off", "MS", "a power cycle leaves the ECU without power for MS milliseconds (0 to 60000; 200)",
     [](const std::string& v, EcusimOptions& o) { return Milliseconds(v, 60000, &o.setup.powerOffMs); }},
    {"--auto-power-cycle", "MS", "cycle the power by itself MS milliseconds (0 to 600000) after the ECU stopped "
     "answering and could go on only after a power cycle (see --hang-after); SIGUSR1 cycles it at any time",
     [](const std::string& v, EcusimOptions& o) {
       // Goes through a variable of its own because the field is signed: a value below 0 there
       // stands for "not given", which the check of --auto-unlink relies on. A given time of 0
       // therefore still counts as given.
       uint32_t ms;
       if (!Milliseconds(v, 600000, &ms)) return false;
       o.setup.autoPowerCycleMs = ms;
       return true;
     }},
    {"--silent", nullptr, "fault: answer nothing at all",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.silent = true;
       return true;
     }},
    {"--every-second-wakeup", nullptr, "fault: answer only the 2nd, 4th, ... wakeup byte",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.everySecondWakeup = true;
       return true;
     }},
    {"--wakeup-length", "N", "fault: answer the wakeup with N bytes (0 to 16; 1 is \"$\" alone, 2 adds the mode, normally 3)",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 0, 16, &o.setup.faults.wakeupLength); }},
    {"--mode-byte", "N", "fault: report mode byte N (0 to 255) in the wakeup reply",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 0, 255, &o.setup.faults.modeByte); }},
    {"--late", "MS", "fault: every reply starts MS milliseconds late (0 to 60000)",
     [](const std::string& v, EcusimOptions& o) {
       int ms;
       if (!IntIn(v, 0, 60000, &ms)) return false;
       o.setup.faults.lateMs = static_cast<uint32_t>(ms);
       return true;
     }},
    {"--garbage", "HEX", "fault: these bytes appear on the line after everything the host sends, e.g. 3F02",
     [](const std::string& v, EcusimOptions& o) { return Hex(v, &o.setup.faults.garbage); }},
    {"--info-fault", "checksum|17-bytes|2-bytes", "fault: the firmware information (FW1) with a wrong checksum, "
     "with one byte more (its checksum right), or cut to 2 bytes",
     [](const std::string& v, EcusimOptions& o) {
       InfoReplyFault& fault = o.setup.faults.infoReply;
       if (v == "checksum") fault = InfoReplyFault::kBadChecksum;
       else if (v == "17-bytes") fault = InfoReplyFault::kSeventeenBytes;
       else if (v == "2-bytes") fault = InfoReplyFault::kTwoBytes;
       else return false;
       return true;
     }},
    {"--refuse", "COMMAND=CODE", "fault: answer COMMAND (FW1, FW2, FW3, FW4, Q, sn, or * for all) with \"?\" and "
     "error CODE (0 to 255) instead of carrying it out; may be given again",
     [](const std::string& v, EcusimOptions& o) {
       // The first "=" splits the text: in "FW4=7" it is at 3, which leaves "FW4" as the command
       // and "7" as the code. The test for a missing "=" has to come first, before its position is
       // used. Each command has its own entry, so the option can be repeated for other commands,
       // and repeating it for the same one replaces the code.
       const size_t equals = v.find('=');
       if (equals == std::string::npos || !CommandName(v.substr(0, equals))) return false;
       int code;
       if (!IntIn(v.substr(equals + 1), 0, 255, &code)) return false;
       o.setup.faults.refuse[v.substr(0, equals)] = code;
       return true;
     }},
    {"--answer", "COMMAND=HEX", "fault: carry out COMMAND (FW1, FW2, FW3, FW4, Q or sn) but answer it with these "
     "bytes, e.g. FW4=2A; may be given again",
     [](const std::string& v, EcusimOptions& o) {
       const size_t equals = v.find('=');
       const std::string name = v.substr(0, equals);
       std::vector<uint8_t> bytes;
       // Without a "=" the position is npos, `name` is the whole text and equals + 1 would wrap
       // round to 0. The first test stops there, so Hex never reads the command itself as the
       // answer. Hex wants at least one byte, so "FW4=" is refused: an empty answer cannot be
       // asked for this way.
       if (equals == std::string::npos || name == "*" || !CommandName(name) || !Hex(v.substr(equals + 1), &bytes)) {
         return false;
       }
       o.setup.faults.answer[name] = bytes;
       return true;
     }},
    {"--ignore", "COMMAND", "fault: take COMMAND (FW1, FW2, FW3, FW4, Q or sn) but neither carry it out nor answer",
     [](const std::string& v, EcusimOptions& o) {
       // Holds one command, so a second --ignore replaces the first, unlike --refuse and --answer,
       // which collect theirs.
       o.setup.faults.ignore = v;
       return v != "*" && CommandName(v);
     }},
    {"--hang-after", "N", "fault: after N frames (1 or more, wakeups included) the ECU hangs and answers nothing "
     "until its power is cycled (once)",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 1, 1000000, &o.setup.faults.hangAfterFrames); }},
    {"--power-up-mode", "normal|safe|boot", "fault: after a power cycle the ECU comes up in this mode, whatever "
     "FW2 and FW4 made its power-up code",
     [](const std::string& v, EcusimOptions& o) {
       // Kind needs a CodeKind to write to while the field is an int, hence the detour; a bad word
       // leaves the field as it was.
       CodeKind kind;
       if (!Kind(v, &kind)) return false;
       o.setup.faults.powerUpAs = static_cast<int>(kind);
       return true;
     }},
    {"--bsl-silent", nullptr, "fault: the chip's bootstrap loader never answers the zero byte",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.chip.bootstrapSilent = true;
       return true;
     }},
    {"--bsl-id", "HEX", "fault: the bootstrap loader, or the boot code's emulation of it, answers with this "
     "identification byte (normally D5)",
     [](const std::string& v, EcusimOptions& o) {
       std::vector<uint8_t> bytes;
       // Hex takes a text of any length, so the size is checked here: "D5" passes, "D5C5" does
       // not. Since || stops at the first true, the size is looked at only after a successful
       // read.
       if (!Hex(v, &bytes) || bytes.size() != 1) return false;
       o.setup.faults.chip.identification = bytes[0];
       return true;
     }},
    {"--cpu-mhz", "N", "the chip's CPU clock in MHz, 1 to 40 (default 40): the bootstrap loader measures the "
     "host's rate against it, and the monitor must make 115200 baud from it",
     [](const std::string& v, EcusimOptions& o) {
       int mhz;
       if (!IntIn(v, 1, 40, &mhz)) return false;
       // Megahertz to hertz: 40 becomes 40,000,000. With the range checked above, the product
       // stays far inside 32 bits.
       o.setup.chip.cpuHz = static_cast<uint32_t>(mhz) * 1'000'000u;
       return true;
     }},
    {"--flash-times", "typical|fast",
     "how long the chip's flash takes: typical (default: 15 us a word, 0.5 s to erase an 8 or 16 KB block, 1 s "
     "for 32 KB, 1.5 s for 64 KB) or fast (1 us a word, 20 ms a block), for tests",
     [](const std::string& v, EcusimOptions& o) {
       if (v == "typical") {
         // A fresh FlashTiming brings back all the defaults, so this also undoes a "fast" or a
         // --doubt flash-worst-case further left.
         o.setup.chip.timing = st10::FlashTiming();
       } else if (v == "fast") {
         // The fields are in nanoseconds: 1000 is 1 us a word and 20,000,000 is 20 ms a block,
         // whatever the block's size. Only these four are written; the rest of the timing stays as
         // earlier words left it.
         st10::FlashTiming& t = o.setup.chip.timing;
         t.programWordNs = 1000;
         t.eraseSmallBlockNs = t.erase32KbBlockNs = t.erase64KbBlockNs = 20'000'000;
       } else {
         return false;
       }
       return true;
     }},
    {"--watchdog-running", nullptr, "fault: the boot code leaves the chip's watchdog running at its reset period "
     "(3.3 ms at 40 MHz), as a boot code that executed EINIT would",
     [](const std::string&, EcusimOptions& o) {
       o.setup.chip.watchdogRunning = true;
       return true;
     }},
    {"--erase-fails", nullptr, "fault: every flash erase ends with the flash controller's error bit",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.chip.eraseFails = true;
       return true;
     }},
    {"--erase-never-ends", nullptr, "fault: a flash erase keeps the flash controller busy until the chip is reset",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.chip.eraseNeverEnds = true;
       return true;
     }},
    {"--program-fails", nullptr, "fault: every flash word program ends with the flash controller's error bit",
     [](const std::string&, EcusimOptions& o) {
       o.setup.faults.chip.programFails = true;
       return true;
     }},
    {"--garble-chunk", "N", "fault: the N-th program command (from 1) arrives with one byte changed, once",
     [](const std::string& v, EcusimOptions& o) { return IntIn(v, 1, 1000000, &o.setup.faults.chip.garbleChunk); }},
    {"--power-cut-after", "BYTES",
     "fault: the power goes once BYTES bytes have been programmed (1 to 327680) and comes back 300 ms later",
     [](const std::string& v, EcusimOptions& o) {
       int bytes;
       // The upper limit is the size of the flash image that --flash-out describes: 000000h to
       // 04FFFFh is 50000h, or 327680 bytes.
       if (!IntIn(v, 1, 327680, &bytes)) return false;
       o.setup.faults.chip.powerCutAfterBytes = static_cast<uint32_t>(bytes);
       return true;
     }},
    {"--power-cut-at", "BYTES|erase:N",
     "fault: the power goes once BYTES bytes have been programmed (1 to 327680), or during the N-th block erase "
     "(from 1), and comes back 300 ms later; a block cut in its erase is left half erased",
     [](const std::string& v, EcusimOptions& o) {
       ChipFaults& chip = o.setup.faults.chip;
       // compare looks at no more than the first six characters, and a shorter text simply does
       // not match, so a plain number falls through to the byte count. "erase:2" leaves "2" for
       // IntIn.
       if (v.compare(0, 6, "erase:") == 0) {
         // The two kinds of cut exclude each other within this option: each form sets its own
         // field and zeroes the other's, so when --power-cut-at is repeated the last one alone
         // holds.
         chip.powerCutAfterBytes = 0;
         return IntIn(v.substr(6), 1, 1000, &chip.powerCutInErase);
       }
       int bytes;
       if (!IntIn(v, 1, 327680, &bytes)) return false;
       chip.powerCutAfterBytes = static_cast<uint32_t>(bytes);
       chip.powerCutInErase = 0;
       return true;
     }},
    {"--noise-rate", "P", "fault: on the flash link (while the chip's bootstrap loader, loaders or monitor hold "
     "the line) each byte, either way, has one bit flipped with chance P (0 to 1, e.g. 0.0002)",
     [](const std::string& v, EcusimOptions& o) { return Rate(v, &o.setup.faults.line.noiseRate); }},
    {"--drop-rate", "P", "fault: on the flash link each byte, either way, is lost with chance P (0 to 1)",
     [](const std::string& v, EcusimOptions& o) { return Rate(v, &o.setup.faults.line.dropRate); }},
    {"--vanish-after", "BYTES", "fault: once BYTES bytes (1 or more, both ways) have crossed the flash link, the "
     "serial device goes away, as a pulled USB adapter: the terminal closes and the link is removed; 2 s later "
     "a new terminal appears at the same link. The ECU runs on meanwhile",
     [](const std::string& v, EcusimOptions& o) {
       long bytes;
       // The lower limit matters: main takes a vanishAfterBytes of 0 to mean that the terminal
       // does not vanish at all. The upper limit has nine digits, the most that Number reads.
       if (!Number(v, 1, 100000000, &bytes)) return false;
       o.setup.faults.line.vanishAfterBytes = static_cast<uint64_t>(bytes);
       return true;
     }},
    {"--clean-load", "BYTES", "with --noise-rate or --drop-rate: the first BYTES bytes (both ways) after each "
     "entry into the bootstrap loader cross clean, e.g. the chip code's load, so that the faults strike the "
     "monitor's exchanges alone",
     [](const std::string& v, EcusimOptions& o) {
       long bytes;
       if (!Number(v, 1, 100000000, &bytes)) return false;
       o.setup.faults.line.cleanLoadBytes = static_cast<uint64_t>(bytes);
       return true;
     }},
    {"--seed", "N", "the seed of the random faults (noise, drops), 0 to 999999999 (default 1): the same seed "
     "gives the same faults at the same bytes",
     [](const std::string& v, EcusimOptions& o) {
       long seed;
       // The upper limit is the largest number nine digits can write, so here Number's limit on
       // the length and the range agree.
       if (!Number(v, 0, 999999999, &seed)) return false;
       o.setup.faults.line.seed = static_cast<uint64_t>(seed);
       return true;
     }},
    {"--entry", "boot-code|bootstrap-pin",
     "how the flash link reaches the chip. boot-code (default): the boot code, in normal mode after EINIT, emulates the loader (00h at 9600 baud, the "
     "identification byte back, 32 bytes to 00'FA40h, a jump there) and hands over with the state --roms1, "
     "--xram, --watchdog and --interrupts give; also after a watchdog reset or power cycle. bootstrap-pin: the "
     "chip's bootstrap pin is set (the ECU's boot link fitted): at every power-up the chip starts its ROM "
     "bootstrap loader and waits for the zero byte, whatever the flash holds",
     [](const std::string& v, EcusimOptions& o) {
       if (v == "boot-code") o.setup.entry = EcuSetup::Entry::kBootCode;
       else if (v == "bootstrap-pin") o.setup.entry = EcuSetup::Entry::kBootstrapPin;
       else return false;
       return true;
     }},
    {"--bootstrap-pin", nullptr, "the same as --entry bootstrap-pin. Without it, an ECU whose boot code is not "
     "whole answers nothing",
     [](const std::string&, EcusimOptions& o) {
       // Writes the same field as --entry, so if both are given the later one wins.
       // ParseEcusimOptions looks at the field and not at the word used, so --auto-unlink accepts
       // either spelling.
       o.setup.entry = EcuSetup::Entry::kBootstrapPin;
       return true;
     }},
    {"--auto-unlink", nullptr, "with --entry bootstrap-pin and --auto-power-cycle: the first power cycle after "
     "programming (any flash byte programmed since the last power-on) also removes the boot link, as the "
     "technician does when asked; the ECU then comes up in its boot code, from the flash",
     [](const std::string&, EcusimOptions& o) {
       o.setup.autoUnlink = true;
       return true;
     }},
    {"--roms1", "0|1", "with --entry boot-code: SYSCON.ROMS1 as the boot code left it, locked by EINIT. Default "
     "0: a boot code linked from 00'0000h keeps its vectors and blocks 0 to 2 in segment 0. 1 needs "
     "--interrupts off: the vectors stay at 00'0000h, which ROMS1 = 1 leaves without flash",
     [](const std::string& v, EcusimOptions& o) {
       // Compares the text and not a number, so "01" is refused. Whether 1 goes with the
       // interrupts setting is decided after the last word, since --interrupts may still follow.
       if (v != "0" && v != "1") return false;
       o.setup.bootCode.roms1 = v == "1";
       return true;
     }},
    {"--xram", "off|xram1|all", "with --entry boot-code: XPEN and XPERCON as the boot code left them, locked. "
     "off: XPEN 0; xram1 (default: a start-up that sets XPEN with XPERCON at its reset value 0005h): XRAM1 "
     "only, 2 KB at 00'E000h; all: XPERCON 000Dh, XRAM1 and XRAM2",
     [](const std::string& v, EcusimOptions& o) {
       using Xram = st10::BootCodeState::Xram;
       if (v == "off") o.setup.bootCode.xram = Xram::kOff;
       else if (v == "xram1") o.setup.bootCode.xram = Xram::kXram1;
       else if (v == "all") o.setup.bootCode.xram = Xram::kAll;
       else return false;
       return true;
     }},
    {"--watchdog", "off|HH", "with --entry boot-code: off, the boot code disabled the watchdog before EINIT; or "
     "running with the reload WDTREL = HHh and WDTIN = 0. Default 00: a boot code that runs the watchdog at its "
     "reset period (3.3 ms at 40 MHz) and serves it",
     [](const std::string& v, EcusimOptions& o) {
       if (v == "off") {
         // The field holds either a reload byte, 0 to 255, or -1 for a watchdog the boot code
         // disabled. -1 lies outside a byte's range, so no reload value can be mistaken for it.
         o.setup.bootCode.watchdogReload = -1;
         return true;
       }
       std::vector<uint8_t> bytes;
       // Needs both digits: "00" is a reload of 0, while a single "0" is refused by Hex as half a
       // byte. The value is hex, so "10" means 16.
       if (!Hex(v, &bytes) || bytes.size() != 1) return false;
       o.setup.bootCode.watchdogReload = bytes[0];
       return true;
     }},
    {"--interrupts", "on|off", "with --entry boot-code: on (default: a boot code with a timer tick and an "
     "interrupt-driven serial port): IEN = 1, ASC0's receive interrupt and a 1 ms T3 tick enabled, with the boot "
     "code's handlers behind their vectors in the flash; the receive handler takes every byte the loaded code "
     "does not stop it from taking, the tick serves the watchdog. off: IEN = 0, no source enabled",
     [](const std::string& v, EcusimOptions& o) {
       if (v != "on" && v != "off") return false;
       o.setup.bootCode.interrupts = v == "on";
       return true;
     }},
    {"--flash-in", "FILE", "the flash at the start: a file written by --flash-out (000000h to 04FFFFh), in place "
     "of firmware of the versions given",
     [](const std::string& v, EcusimOptions& o) { o.flashInPath = v; return !v.empty(); }},
    {"--flash-out", "FILE", "at the end, write the flash to FILE: 000000h to 04FFFFh, FFh where there is none",
     [](const std::string& v, EcusimOptions& o) { o.flashOutPath = v; return !v.empty(); }},
    {"--log", "FILE", "write each frame the ECU receives to FILE in hex, one a line (the wakeup byte is \"77\"), "
     "\"power off\" and \"power on\" where its power is switched, and \"boot link removed\" where "
     "--auto-unlink takes the link off",
     [](const std::string& v, EcusimOptions& o) { o.logPath = v; return !v.empty(); }},
    {"--trace", "FILE", "write every instruction the chip executes to FILE, a line each: its address and its "
     "text (\"00'FA4C  SRVWDT\"). Loops are folded: from a body's second pass on (a body of up to 32 lines), the "
     "body is written once, then \"  ... the N instructions above M times more\" (\"the instruction above\" for "
     "one), which stands for the N lines above it repeated M times; a loop around such a loop that repeats with the "
     "same counts is folded as \"  ... the N lines above M times more\", fold lines among its N lines",
     [](const std::string& v, EcusimOptions& o) { o.tracePath = v; return !v.empty(); }},
    {"--pace", nullptr, "send at the baud rate the line is set to (10 bits a byte), as a real cable does",
     [](const std::string&, EcusimOptions& o) {
       o.setup.pace = true;
       return true;
     }},
    {"--doubt", "NAME", "take the other reading of an uncertain chip fact, the one hardest on the chip code; "
     "may be given again. NAME is one of those listed below",
     [](const std::string& v, EcusimOptions& o) {
       // Each --doubt applies one entry at once, and repeating the option adds up the doubts. An
       // unknown name returns false and shows up as a bad value in the parser's error.
       for (const Doubt& doubt : kDoubts) {
         if (v == doubt.name) {
           doubt.apply(o);
           return true;
         }
       }
       return false;
     }},
    {"--help", nullptr, "show this help", [](const std::string&, EcusimOptions& o) {
       // Only sets the flag: the words after it are still parsed, and an error among them wins
       // over the help. Of the checks at the end, it lifts only the one for a missing --link.
       o.help = true;
       return true;
     }},
};

}  // namespace

// Fills `options` on top of what the caller put there; a field that no word touches keeps its
// value. It stops at the first problem, puts one sentence without a line end in `error` and
// returns false, with `options` perhaps half changed. On success `error` is left alone. The words
// must come without the program's own name, as main passes them.
bool ParseEcusimOptions(const std::vector<std::string>& words, EcusimOptions& options, std::string& error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      // The whole word must match, so there are no abbreviations, and "--link=PATH" is an unknown
      // option: a value always stands in a word of its own.
      if (words[i] == candidate.name) option = &candidate;
    }
    if (!option) {
      error = "unknown option " + words[i];
      return false;
    }
    std::string value;
    if (option->value) {
      if (i + 1 >= words.size()) {
        error = std::string(option->name) + " needs " + option->value;
        return false;
      }
      // Takes the next word whatever it looks like, and the step of `i` keeps it from being read
      // as an option. "--log --pace" thus logs to a file called "--pace" and leaves the pacing
      // off.
      value = words[++i];
    }
    if (!option->apply(value, options)) {
      error = std::string(option->name) + ": bad value " + value;
      return false;
    }
  }
  // By the help, interrupts are on by default, so --roms1 1 on its own already fails here and has
  // to come with --interrupts off. The entry is not considered: the pair is refused with
  // bootstrap-pin as well.
  if (options.setup.bootCode.roms1 && options.setup.bootCode.interrupts) {
    // Vectors are at 4·n in segment 0 (docs/c166-isa.md §1.11), and with
    // ROMS1 = 1 segment 0 below 8000h holds no flash (docs/st10f269.md
    // §2.1): a single-chip boot code that took interrupts there would fault
    // at its first one.
    error = "--roms1 1 needs --interrupts off: with ROMS1 = 1 no flash holds the vectors";
    return false;
  }
  if (options.setup.autoUnlink && options.setup.entry != EcuSetup::Entry::kBootstrapPin) {
    error = "--auto-unlink needs --entry bootstrap-pin: without it there is no boot link to remove";
    return false;
  }
  // Below 0 means that --auto-power-cycle was not given; a delay of 0 ms passes.
  if (options.setup.autoUnlink && options.setup.autoPowerCycleMs < 0) {
    error = "--auto-unlink needs --auto-power-cycle MS: it plays the technician who cycles the power when "
            "asked and takes the link off";
    return false;
  }
  // Comes last, so a clash between options is reported before a missing link. With --help no
  // terminal is opened, and no link is needed.
  if (options.link.empty() && !options.help) {
    error = "--link PATH is required";
    return false;
  }
  return true;
}

// Builds the text anew from both tables at each call, with the names on the left and the help from
// column 32 on. It does not break long help texts; they run on as one line, and the terminal wraps
// them.
std::string EcusimUsage() {
  std::string text =
      "Usage: ecusim --link PATH [options]\n"
      "A simulated ECU on a pseudo-terminal: PATH becomes a link to the terminal\n"
      "device, and the ECU answers on it until SIGTERM or SIGINT. SIGUSR1 cycles\n"
      "its power, as switching the ignition off and on does. SIGUSR2 mends the\n"
      "line: the noise, drops, power cut and vanishing given below strike no more.\n\n";
  for (const Option& option : kOptions) {
    std::string left = std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : "");
    // Shorter names are padded to the column: "  --link PATH" has 13 characters and gets 19
    // blanks. A longer one, such as "  --info-fault checksum|17-bytes|2-bytes" with 40, keeps its
    // line, and its help starts on the next one, behind 32 blanks.
    if (left.size() < 32) left.resize(32, ' ');
    else left += "\n" + std::string(32, ' ');
    text += left + option.help + "\n";
  }
  text += "\nDoubts (--doubt NAME): the fact, its section of docs/st10f269.md and\n"
          "how sure that is of it, the reading taken\n";
  for (const Doubt& doubt : kDoubts) {
    std::string left = std::string("  ") + doubt.name;
    // There is no line break for long names here, as there is for the options. The longest,
    // program-one-silent, takes 20 characters with its indent; a name of 30 or more would run
    // straight into its help.
    if (left.size() < 32) left.resize(32, ' ');
    text += left + doubt.help + "\n";
  }
  return text;
}

}  // namespace sim
