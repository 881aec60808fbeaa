// Writes the page's TypeScript contract (app/page_contract.hpp) to the file named, or
// to standard output.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/page_contract.hpp"

int main(int argc, char** argv) {
  std::string text = korvane::page_contract_text(korvane::command_table());
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "page_contract: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
