/*
 * Passes argv on as strings, program name first, and exits with RunTavoUpdate's status.
 */
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  return RunTavoUpdate(words);
}
