// tfmtool: makes and checks the firmware package files of tavoupdate.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "package/package.h"
#include "platform/plain_backend.h"
#include "platform/platform.h"
#include "tools/firmware_image.h"
#include "tools/tfm.h"

namespace {

constexpr int kExitDone = 0;
// This status is kept for what Info and Unpack find out about a package, an unreadable one
// included. Failures to read or write other files leave through Usage and so give kExitUsage.
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

const char kHelp[] =
    "tfmtool: makes and checks the firmware package files of tavoupdate\n"
    "(Tavo.TFM holds the main code, TavoBoot.TFM the boot code).\n"
    "\n"
    "Usage:\n"
    "  tfmtool pack --major N --minor N --build N --date TEXT [--checksum N]\n"
    "               [--numbytes N] [--key KEY] IN.hex OUT.TFM\n"
    "  tfmtool info [--key KEY] PACKAGE.TFM\n"
    "  tfmtool unpack [--force] [--key KEY] PACKAGE.TFM OUT.hex\n"
    "  tfmtool crypt [--key KEY] IN OUT\n"
    "  tfmtool hex [--major N --minor N --build N] [--size N] [--bootcode N.N]\n"
    "              [--boot-size N] [--seed N] [--blank PERCENT] OUT.hex\n"
    "  tfmtool --help\n"
    "\n"
    "Commands:\n"
    "  pack    Makes an enciphered package of the bytes of IN.hex, an Intel HEX\n"
    "          file whose bytes are taken as they stand, with the version\n"
    "          MAJOR.MINOR.BUILD (decimal, 32-bit signed) and the date stamp TEXT\n"
    "          (at most 39 printable ASCII characters, no \";\", shown by\n"
    "          tavoupdate as \"Creation date\" exactly as given). \"checksum=\" is\n"
    "          the frame checksum of the data and \"numbytes=\" the count of data\n"
    "          bytes, unless --checksum or --numbytes give other values (to make\n"
    "          damaged packages for tests). IN.hex must not be empty; a warning\n"
    "          is printed when it holds no end-of-file record \":00000001FF\".\n"
    "  info    Deciphers a package and shows its length, its header values, its\n"
    "          data length, whether the checksum holds and where the data's\n"
    "          Intel HEX end-of-file record lies. Exits with 0 when tavoupdate\n"
    "          accepts the package and its data has the record; otherwise names\n"
    "          every fault found and exits with 1.\n"
    "  unpack  Writes the data bytes of a package, its Intel HEX text, to\n"
    "          OUT.hex. A package that tavoupdate would refuse is refused too\n"
    "          (exit 1, nothing written), unless --force is given: then whatever\n"
    "          its data array yields is written.\n"
    "  crypt   Enciphers or deciphers a whole file with the package cipher (RC4;\n"
    "          the same operation both ways), to read or hand-edit the text of a\n"
    "          package and encipher it again.\n"
    "  hex     Makes a test firmware image, Intel HEX, for pack: made-up code\n"
    "          with the identity records that the ECU reads its versions from.\n"
    "          --major, --minor and --build (0 to 255) ask for main code:\n"
    "          --size bytes (default 4096, at most 253936) from 000000h, passing\n"
    "          over the boot-code block 006000h-007FFFh, and its record at\n"
    "          04FFF0h. --bootcode MAJOR.MINOR asks for boot code: --boot-size\n"
    "          bytes (default 1024, at most 8176) from 006000h and its record at\n"
    "          007FF0h. Both together make a full image. The code comes from\n"
    "          --seed (default 1); --blank makes that share of every 256 bytes\n"
    "          FFh, the erased state.\n"
    "\n"
    "The key:\n"
    "  --key KEY   the package key, the PackageKey setting of tavoupdate (24\n"
    "              lower-case letters and digits). Without --key the PackageKey\n"
    "              line of TavoUpdate.ini in the working folder is used.\n"
    "\n"
    "Options may stand anywhere after the command, also as --name=VALUE; \"--\"\n"
    "ends them. Files written (packages, unpacked data) get mode 0600 on Linux.\n"
    "\n"
    "Exit status: 0 done; 1 a damaged package (info, unpack); 2 wrong usage, no\n"
    "key, or a file that cannot be read or written.\n";

// The words after the command, sorted by SplitWords. Names in `values` and `flags` stand without
// their dashes, and `files` keeps the order of the command line, which tells input from output.
// Ask Has before values.at, which throws for an option that was not given.
struct CommandLine {
  std::string command;
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> files;
  bool Has(const char* name) const { return values.count(name) != 0; }
  bool Flag(const char* name) const {
    for (const std::string& flag : flags) {
      if (flag == name) return true;
    }
    return false;
  }
};

// Also reports files that cannot be read or written, as those share the exit status. Returning the
// status lets each command end with "return Usage(...)".
int Usage(const std::string& problem) {
  std::fprintf(stderr, "tfmtool: %s\nRun \"tfmtool --help\" for the usage.\n", problem.c_str());
  return kExitUsage;
}

// Splits the words after the command; false (after a message) on a word
// that is no option of `valueOptions` or `flagOptions`.
bool SplitWords(const std::vector<std::string>& words, const std::vector<std::string>& valueOptions,
                const std::vector<std::string>& flagOptions, CommandLine* line, std::string* problem) {
  // Once "--" has been seen, every later word is a file name, even one that begins with dashes.
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only a double dash marks an option, so "-x" and a lone "-" are taken as file names.
    if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      line->files.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = word.substr(2);
    std::string value;
    // The first "=" splits the word, so a value may hold more of them: "--date=a=b" gives the name
    // "date" and the value "a=b".
    size_t equals = name.find('=');
    bool hasValue = equals != std::string::npos;
    if (hasValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    bool takesValue = false;
    for (const std::string& option : valueOptions) takesValue = takesValue || option == name;
    bool isFlag = false;
    for (const std::string& option : flagOptions) isFlag = isFlag || option == name;
    // A flag with a value, such as "--force=1", does not match here and ends as an unknown option.
    if (isFlag && !hasValue) {
      line->flags.push_back(name);
    } else if (takesValue) {
      if (!hasValue) {
        if (i + 1 == words.size()) {
          *problem = "--" + name + " needs a value";
          return false;
        }
        // The next word is the value even when it begins with dashes, so "--checksum -5" works and
        // needs no "=".
        value = words[++i];
      }
      // A repeated value is refused instead of letting the last one win. "--date=" counts as
      // given, with an empty value. Repeated flags are accepted, since they change nothing.
      if (line->values.count(name)) {
        *problem = "--" + name + " is given twice";
        return false;
      }
      line->values[name] = value;
    } else {
      *problem = "unknown option " + word + " for " + line->command;
      return false;
    }
  }
  return true;
}

// Takes a whole decimal number that fits int32_t, with an optional sign. `*number` is written only
// on success, so a default in it survives a refusal.
bool ParseNumber(const std::string& text, int32_t* number) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The test of *end refuses both "12x" and "abc", where nothing was converted and end still
  // points at the first letter. The range is tested on the long long, before the cast could cut
  // it: 2147483648 is refused.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX || text[0] == ' ') return false;
  *number = static_cast<int32_t>(value);
  return true;
}

// The key from --key, else from TavoUpdate.ini in the working folder.
bool FindKey(const CommandLine& line, std::string* problem) {
  // A key on the command line wins, and the settings file is then not read at all. An empty one is
  // an error and does not fall back to the file.
  if (line.Has("key")) {
    if (line.values.at("key").empty()) {
      *problem = "--key is empty";
      return false;
    }
    // The key is left in the settings, where the cipher and PackageKey() look for it. Each command
    // that enciphers or deciphers therefore calls FindKey first.
    SetSetting("PackageKey", line.values.at("key"));
    return true;
  }
  if (!LoadSettings(kSettingsFileName)) {
    *problem = std::string("no key: give --key, or run where ") + kSettingsFileName + " has a PackageKey line";
    return false;
  }
  if (PackageKey().empty()) {
    *problem = std::string("no key: ") + kSettingsFileName + " has no PackageKey, and no --key was given";
    return false;
  }
  return true;
}

// Checks all options and finds the key before it touches a file, and writes the output only once
// the whole package stands in memory. A refused call thus leaves an existing OUT.TFM as it was.
int Pack(const CommandLine& line) {
  if (line.files.size() != 2) return Usage("pack needs IN.hex and OUT.TFM");
  PackageValues values;
  // Each entry pairs an option with the field that receives its number, so the three required
  // version parts share one check.
  struct {
    const char* name;
    int32_t* field;
  } numbers[] = {{"major", &values.firmMajor}, {"minor", &values.firmMinor}, {"build", &values.firmBuild}};
  for (auto& number : numbers) {
    if (!line.Has(number.name)) return Usage(std::string("pack needs --") + number.name);
    if (!ParseNumber(line.values.at(number.name), number.field)) {
      return Usage(std::string("--") + number.name + " is not a decimal 32-bit number");
    }
  }
  // These two are optional. When one is absent its field stays without a value, and
  // MakePackageText computes it from the data.
  for (const char* name : {"checksum", "numbytes"}) {
    int32_t number = 0;
    if (!line.Has(name)) continue;
    if (!ParseNumber(line.values.at(name), &number)) {
      return Usage(std::string("--") + name + " is not a decimal 32-bit number");
    }
    (std::strcmp(name, "checksum") == 0 ? values.checksum : values.numbytes) = number;
  }
  if (!line.Has("date")) return Usage("pack needs --date");
  values.dateStamp = line.values.at("date");
  // The stamp is checked before packing because MakePackageText inserts it unchanged: a ";" inside
  // it would end the header value early.
  std::string problem = DateStampProblem(values.dateStamp);
  if (!problem.empty()) return Usage("the date stamp is " + problem);
  if (!FindKey(line, &problem)) return Usage(problem);

  const std::string& in = line.files[0];
  const std::string& out = line.files[1];
  std::string data;
  if (!ReadWholeFile(in.c_str(), &data)) return Usage("cannot read " + in);
  if (data.empty()) return Usage(in + " is empty: a package needs at least one data byte");
  // The text is longer than the data: 16 bytes make a line of 82 characters, a little over 5 for
  // each byte. Allowing 8 for each byte leaves room for the header too and keeps the text length
  // within int32_t.
  if (data.size() > INT32_MAX / 8) return Usage(in + " is too large for a package");
  // A missing end-of-file record only brings a warning, and the package is still made. Info later
  // counts the same lack as a fault.
  if (FindPattern(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), 0,
                  kEndOfFileRecord, MatchEnd::kFirst) < 0) {
    std::fprintf(stderr, "tfmtool: warning: %s holds no end-of-file record %s\n", in.c_str(), kEndOfFileRecord);
  }
  std::string package = CipherPackage(MakePackageText(values, data), PackageKey());
  if (!WriteWholeFile(out.c_str(), package)) return Usage("cannot write " + out);
  return kExitDone;
}

// What the loader's steps make of one package, and every fault among them.
struct Inspection {
  // Inspect fills these fields from the top down and may stop early, so the defaults below stand
  // for steps that were not reached.
  int32_t fileLength = 0;
  // The length up to the first zero byte, which can be shorter than the file.
  int32_t textLength = 0;
  FirmwarePackage record;
  // Zero means that no data could be taken out; Unpack then writes nothing, even with --force.
  int32_t dataCount = 0;
  int32_t dataChecksum = 0;
  int32_t endOfFileAt = -1;
  bool verbose = false;  // each finding printed as it is made
  // Faults and refusal are kept apart: data without an end-of-file record is a fault, yet does not
  // set `refused`. The other faults come with a refusal.
  std::vector<std::string> faults;
  bool refused = false;  // tavoupdate would not load it
};

// Lets one Inspect serve both commands: Info sets `verbose` and prints the findings, Unpack leaves
// it off and reports only the faults.
void Show(Inspection* inspection, const std::string& line) {
  if (inspection->verbose) Print("%s\n", line.c_str());
}

std::string Number(long long value) { return std::to_string(value); }

// Follows the loader's steps: read, decipher, header, data, checksum. It returns false only when
// there are no bytes to look at. A damaged package still gives true, with the damage in `faults`
// and `refused`, and the walk goes on after a bad header so that one run names as much as it can.
bool Inspect(const std::string& file, Inspection* inspection) {
  std::unique_ptr<uint8_t[]> buffer;
  int32_t length = ReadPackageFile(file.c_str(), &buffer);
  if (length <= 0) return false;
  inspection->fileLength = length;
  // Deciphers in place, so this must come before `text` is searched; from here on the buffer holds
  // plain text.
  DecipherPackage(buffer.get(), length);
  const char* text = reinterpret_cast<const char*>(buffer.get());
  const uint8_t* bytes = buffer.get();
  // strlen relies on a zero byte behind the file's bytes. The searches for keys and for the array
  // below use this length, so they do not look past a zero byte inside the text.
  inspection->textLength = static_cast<int32_t>(std::strlen(text));

  Show(inspection, "file: " + file);
  Show(inspection, "length: " + Number(length) + " bytes");
  if (inspection->textLength < length) {
    Show(inspection, "text: " + Number(inspection->textLength) + " bytes; a zero byte there hides the rest");
  }

  // Counts the keys that are present, even with an unusable value. If it is still 0 and there is
  // no data array either, the fault list adds that the key may be wrong.
  int keysFound = 0;
  bool headerComplete = true;
  for (const char* key : {"numbytes=", "checksum=", "firmMajor=", "firmMinor=", "firmBuild=", "dateStamp[]="}) {
    char value[kHeaderValueSize];
    if (ReadHeaderValue(text, key, ';', value)) {
      Show(inspection, std::string(key) + " " + value);
      ++keysFound;
      continue;
    }
    headerComplete = false;
    // ReadHeaderValue fails for a missing key as well as for an overlong value, so a search for
    // the key alone tells the two apart.
    if (FindPattern(bytes, inspection->textLength, 0, key, MatchEnd::kLast) >= 0) {
      ++keysFound;
      Show(inspection, std::string(key) + " (value longer than 39 characters)");
      inspection->faults.push_back(std::string("the value of ") + key + " is longer than 39 characters");
    } else {
      Show(inspection, std::string(key) + " (missing)");
      inspection->faults.push_back(std::string("the header key ") + key + " is missing");
    }
  }
  // `headerParsed` guards the later uses of the record: without it there is no version to show and
  // no checksum to compare with.
  bool headerParsed = ParsePackageHeader(text, inspection->record);
  inspection->refused = !headerComplete || !headerParsed;
  if (headerParsed) {
    const FirmwarePackage& record = inspection->record;
    Show(inspection, "version: " + Number(record.firmMajor) + "." + Number(record.firmMinor) + "." +
                         Number(record.firmBuild));
  }

  // `brace` is the index of the "{" itself, the last character of the pattern; the test for an
  // empty array below counts on from there.
  int32_t brace = FindPattern(bytes, inspection->textLength, 0, "data[]={", MatchEnd::kLast);
  if (brace < 0) {
    Show(inspection, "data: (no \"data[]={\" array)");
    inspection->faults.push_back("there is no \"data[]={\" array");
    inspection->refused = true;
    if (keysFound == 0) inspection->faults.push_back("nothing of a package's text was found: a wrong key, or no package");
    return true;
  }
  inspection->dataCount = ParsePackageData(text, length, inspection->record);
  if (inspection->dataCount == 0) {
    // MakePackageText writes an empty array as "{", CR, LF, "0x}", which puts the "}" five places
    // after the "{". The sum is made in 64 bits so that it cannot overflow, and is compared with
    // the text length before the character is read.
    bool empty = static_cast<int64_t>(brace) + 5 < inspection->textLength && text[brace + 5] == '}';
    Show(inspection, "data: (unreadable)");
    inspection->faults.push_back(empty ? "the data array is empty"
                                       : "the data array overruns: a separator other than \",\" or \"}\", "
                                         "or an array cut off before its \"}\"");
    inspection->refused = true;
    return true;
  }
  const uint8_t* data = inspection->record.data.get();
  inspection->dataChecksum = FrameChecksum(data, inspection->dataCount);
  Show(inspection, "data: " + Number(inspection->dataCount) + " bytes");
  // The checksum of the data is computed in any case, but judged only against a header that was
  // parsed.
  if (headerParsed) {
    bool holds = inspection->dataChecksum == inspection->record.checksum;
    Show(inspection, "data checksum: " + Number(inspection->dataChecksum) +
                         (holds ? ", holds" : ", does not hold (checksum= says " + Number(inspection->record.checksum) + ")"));
    if (!holds) {
      inspection->faults.push_back("the checksum does not hold");
      inspection->refused = true;
    }
  } else {
    Show(inspection, "data checksum: " + Number(inspection->dataChecksum));
  }
  // Searches the unpacked data bytes, not the package text, so the position shown counts from the
  // first byte of the HEX file.
  inspection->endOfFileAt = FindPattern(data, inspection->dataCount, 0, kEndOfFileRecord, MatchEnd::kFirst);
  if (inspection->endOfFileAt >= 0) {
    Show(inspection, "end-of-file record: at data byte " + Number(inspection->endOfFileAt));
  } else {
    Show(inspection, "end-of-file record: none");
    // `refused` stays as it is here, so Unpack still writes such data without --force, while Info
    // exits with 1.
    inspection->faults.push_back(std::string("the data holds no end-of-file record ") + kEndOfFileRecord);
  }
  return true;
}

int Info(const CommandLine& line) {
  if (line.files.size() != 1) return Usage("info needs one PACKAGE.TFM");
  std::string problem;
  if (!FindKey(line, &problem)) return Usage(problem);
  Inspection inspection;
  inspection.verbose = true;
  // The key was found before this, so a failure here concerns the package file itself and gives
  // the status for damage, not for usage.
  if (!Inspect(line.files[0], &inspection)) {
    Print("file: %s\nresult: damaged; the file is missing, empty or cannot be read\n", line.files[0].c_str());
    return kExitDamaged;
  }
  // The verdict rests on `faults`, not on `refused`: a package that would load but has a fault is
  // still reported as damaged.
  if (inspection.faults.empty()) {
    Print("result: good\n");
    return kExitDone;
  }
  Print("result: damaged%s\n", inspection.refused ? "; tavoupdate refuses it" : "");
  for (const std::string& fault : inspection.faults) Print("fault: %s\n", fault.c_str());
  return kExitDamaged;
}

int Unpack(const CommandLine& line) {
  if (line.files.size() != 2) return Usage("unpack needs PACKAGE.TFM and OUT.hex");
  std::string problem;
  if (!FindKey(line, &problem)) return Usage(problem);
  const std::string& out = line.files[1];
  Inspection inspection;
  if (!Inspect(line.files[0], &inspection)) {
    std::fprintf(stderr, "tfmtool: %s is missing, empty or cannot be read\n", line.files[0].c_str());
    return kExitDamaged;
  }
  // --force overrides a refusal, for example a checksum that does not hold, but cannot help when
  // no data came out. With a count of 0 the hint about --force is therefore left out of the
  // message.
  if (inspection.dataCount == 0 || (inspection.refused && !line.Flag("force"))) {
    std::fprintf(stderr, "tfmtool: %s is damaged; nothing written%s\n", line.files[0].c_str(),
                 inspection.dataCount == 0 ? "" : " (--force writes its data all the same)");
    for (const std::string& fault : inspection.faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
    return kExitDamaged;
  }
  // The count is passed along because the data may hold zero bytes, at which a plain C string
  // would end.
  std::string data(reinterpret_cast<const char*>(inspection.record.data.get()),
                   static_cast<size_t>(inspection.dataCount));
  if (!WriteWholeFile(out.c_str(), data)) return Usage("cannot write " + out);
  return kExitDone;
}

// RC4 combines the bytes with a key stream by XOR, so running the command twice under one key
// gives the first file back. The contents are not examined, and the input is read and closed
// before the output is opened, so both names may be the same file.
int Crypt(const CommandLine& line) {
  if (line.files.size() != 2) return Usage("crypt needs IN and OUT");
  std::string problem;
  if (!FindKey(line, &problem)) return Usage(problem);
  std::string bytes;
  if (!ReadWholeFile(line.files[0].c_str(), &bytes)) return Usage("cannot read " + line.files[0]);
  if (!WriteWholeFile(line.files[1].c_str(), CipherPackage(bytes, PackageKey()))) {
    return Usage("cannot write " + line.files[1]);
  }
  return kExitDone;
}

// Used for version parts, which take one byte each in an identity record.
bool ParseByteNumber(const std::string& text, int* number) {
  int32_t value = 0;
  if (!ParseNumber(text, &value) || value < 0 || value > 255) return false;
  *number = value;
  return true;
}

// Turns the options into a FirmwareImageOptions, has the image built and writes it as HEX text. It
// needs no key, as nothing is enciphered. Options that are not given keep the defaults of that
// struct.
int Hex(const CommandLine& line) {
  if (line.files.size() != 1) return Usage("hex needs OUT.hex");
  FirmwareImageOptions choice;
  // Has gives 0 or 1, so the sum counts the version parts given: 0 asks for no main code, 3 asks
  // for it, and 1 or 2 is an incomplete version.
  const int mainParts = line.Has("major") + line.Has("minor") + line.Has("build");
  if (mainParts != 0 && mainParts != 3) return Usage("main code needs all of --major, --minor and --build");
  choice.main = mainParts == 3;
  if (choice.main && (!ParseByteNumber(line.values.at("major"), &choice.major) ||
                    !ParseByteNumber(line.values.at("minor"), &choice.minor) ||
                    !ParseByteNumber(line.values.at("build"), &choice.build))) {
    return Usage("--major, --minor and --build are numbers from 0 to 255");
  }
  if (line.Has("bootcode")) {
    const std::string& version = line.values.at("bootcode");
    // The split is at the first dot. "1.2.3" leaves "2.3" as the minor part, which is no number,
    // and "1." leaves an empty one; both are refused.
    const size_t dot = version.find('.');
    if (dot == std::string::npos || !ParseByteNumber(version.substr(0, dot), &choice.bootMajor) ||
        !ParseByteNumber(version.substr(dot + 1), &choice.bootMinor)) {
      return Usage("--bootcode is MAJOR.MINOR, each from 0 to 255");
    }
    choice.boot = true;
  }
  struct {
    const char* name;
    uint32_t* field;
  } counts[] = {{"size", &choice.mainSize}, {"boot-size", &choice.bootSize}, {"seed", &choice.seed}};
  for (auto& count : counts) {
    int32_t value = 0;
    if (!line.Has(count.name)) continue;
    // Negative numbers are refused before the cast to unsigned, which would turn -1 into
    // 4294967295. The upper limits of the two sizes are checked by MakeFirmwareImage.
    if (!ParseNumber(line.values.at(count.name), &value) || value < 0) {
      return Usage(std::string("--") + count.name + " is a number from 0 up");
    }
    *count.field = static_cast<uint32_t>(value);
  }
  // A size for code that was not asked for would have no effect, so it is an error. --seed and
  // --blank apply to either kind of code and need no such test.
  if (line.Has("size") && !choice.main) return Usage("--size is for main code: give --major, --minor and --build");
  if (line.Has("boot-size") && !choice.boot) return Usage("--boot-size is for boot code: give --bootcode");
  if (line.Has("blank")) {
    int32_t percent = 0;
    if (!ParseNumber(line.values.at("blank"), &percent)) return Usage("--blank is a percentage, 0 to 100");
    // The range 0 to 100 is checked by MakeFirmwareImage, whose message then reaches the user
    // through Usage.
    choice.blankPercent = percent;
  }
  std::vector<ImageSegment> segments;
  std::string problem;
  // This also refuses a call that asks for neither main nor boot code. The file is opened only
  // after the image has been built.
  if (!MakeFirmwareImage(choice, &segments, &problem)) return Usage(problem);
  if (!WriteWholeFile(line.files[0].c_str(), IntelHexText(segments))) return Usage("cannot write " + line.files[0]);
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  PlainBackend backend;  // whatever the package code prints goes out as it is
  InstallPlatformBackend(&backend);
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return Usage("no command given");
  // Help is looked for before the command is read, so it works with any command or none. It also
  // wins when it stands as an option's value: "--date --help" prints the help.
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "--help" || word == "-h") {
      PrintText(kHelp);
      return kExitDone;
    }
  }

  CommandLine line;
  // The first word is the command even if it looks like an option, so options cannot stand before
  // it.
  line.command = words[0];
  std::vector<std::string> rest(words.begin() + 1, words.end());
  std::string problem;
  int status = kExitUsage;
  if (line.command == "pack") {
    // Each command passes its own list of options to SplitWords, so one that belongs to another
    // command is refused as unknown. A new option has to be added to the list here as well as read
    // in the command.
    if (!SplitWords(rest, {"key", "major", "minor", "build", "date", "checksum", "numbytes"}, {}, &line, &problem)) {
      return Usage(problem);
    }
    status = Pack(line);
  } else if (line.command == "info" || line.command == "crypt") {
    if (!SplitWords(rest, {"key"}, {}, &line, &problem)) return Usage(problem);
    status = line.command == "info" ? Info(line) : Crypt(line);
  } else if (line.command == "hex") {
    if (!SplitWords(rest, {"major", "minor", "build", "size", "bootcode", "boot-size", "seed", "blank"}, {}, &line,
                    &problem)) {
      return Usage(problem);
    }
    status = Hex(line);
  } else if (line.command == "unpack") {
    // "force" stands in the list of flags, so it takes no value and the word after it remains a
    // file name.
    if (!SplitWords(rest, {"key"}, {"force"}, &line, &problem)) return Usage(problem);
    status = Unpack(line);
  } else {
    return Usage("unknown command " + line.command);
  }
  InstallPlatformBackend(nullptr);
  return status;
}
