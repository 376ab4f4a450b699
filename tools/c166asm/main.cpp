// c166asm: assembles one C166/ST10 source file into a flat binary image.
//   c166asm SOURCE.a66 -o OUT.bin [--list OUT.lst]
// Exit status 0 on success, 1 on assembly errors, 2 on wrong usage or a file
// that cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/c166asm/assembler.h"

namespace {

// Returns the status itself, so a caller can leave main with "return Usage(...)".
int Usage(const std::string& why) {
  std::cerr << "c166asm: " << why << "\n"
            << "usage: c166asm SOURCE.a66 -o OUT.bin [--list OUT.lst]\n";
  return 2;
}

// Writes the data as it stands, zero bytes included, and replaces an existing file. The stream is
// closed before its state is read, so a failure while the last buffered bytes are flushed also
// gives false.
bool WriteFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, output, listing;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" || arg == "--list") {
      if (i + 1 >= argc) return Usage(arg + " needs a file name");
      std::string& target = arg == "-o" ? output : listing;
      if (!target.empty()) return Usage(arg + " given twice");
      // The next word is taken whatever it looks like, so "-o --list" names an output file
      // "--list".
      target = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option '" + arg + "'");
    } else if (!source.empty()) {
      return Usage("more than one source file");
    } else {
      source = arg;
    }
  }
  if (source.empty()) return Usage("no source file");
  if (output.empty()) return Usage("no output file (-o)");

  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << "c166asm: cannot read '" << source << "'\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::cerr << "c166asm: cannot read '" << source << "'\n";
    return 2;
  }

  c166asm::AsmResult result = c166asm::Assemble(text.str(), source);
  // Errors end the run before either file is opened for writing, so an earlier image survives a
  // source that fails to assemble.
  if (!result.errors.empty()) {
    for (const c166asm::AsmError& e : result.errors) std::cerr << e.text << "\n";
    std::cerr << result.errors.size() << " error" << (result.errors.size() == 1 ? "" : "s") << "\n";
    return 1;
  }
  std::string image(result.bytes.begin(), result.bytes.end());
  if (!WriteFile(output, image)) {
    std::cerr << "c166asm: cannot write '" << output << "'\n";
    return 2;
  }
  // The image is already on disk here: when only the listing fails, the status is 2 but the new
  // image stays.
  if (!listing.empty() && !WriteFile(listing, result.listing)) {
    std::cerr << "c166asm: cannot write '" << listing << "'\n";
    return 2;
  }
  return 0;
}
